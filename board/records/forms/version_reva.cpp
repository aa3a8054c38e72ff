// Version text of the revA board builds.
#include "board/records/system.h"

const char kFirmwareVersion[] = "v5.0.3 QAL3 revA";
const uint32_t kFirmwareVersionSize = sizeof kFirmwareVersion;
static_assert(sizeof kFirmwareVersion == 17);
static_assert(sizeof kFirmwareVersion <= sizeof systemData{}.firmware_version);
