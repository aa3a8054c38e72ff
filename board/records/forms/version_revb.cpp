// Version text of the revB board builds.
#include "board/records/system.h"

const char kFirmwareVersion[] = "Davlo v5.0.3 QAL3 123g revB";
const uint32_t kFirmwareVersionSize = sizeof kFirmwareVersion;
static_assert(sizeof kFirmwareVersion == 28);
static_assert(sizeof kFirmwareVersion <= sizeof systemData{}.firmware_version);
