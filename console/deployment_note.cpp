// Timed prompt for the deployment note, which the metadata header carries into the data file.
#include "board/console_io/user_io.h"
#include "board/records/system.h"
#include "console/menus.h"

namespace {
constexpr int kNoteBufSize = 76;   // 75 characters of the 80-byte field
}

int enter_deployment_note(uint32_t seconds) {
  set_text(sys_data.deploy_note, " ");
  uprintf("\r\nEnter Deployment Note [ ]: ");
  char note[kNoteBufSize];
  const int n = getUserInputTimeLimit(note, kNoteBufSize, static_cast<int>(seconds));
  if (n == 0) return 0;
  if (n > 0) set_text(sys_data.deploy_note, note);
  uprintf("\r\n%.*s\r\n", TEXT_ARG(sys_data.deploy_note));
  return n;
}
