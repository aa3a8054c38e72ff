// The developer menu: driver bring-up and soak tests.
#include "board/console_io/user_io.h"
#include "board/drivers/bme280.h"
#include "board/drivers/board_util.h"
#include "board/drivers/fram.h"
#include "board/drivers/i2c0.h"
#include "board/records/fram_images.h"
#include "console/menus.h"
#include "sampling/menu_engine.h"
#include "console/lamp_test.h"
#include "sampling/spectrometer.h"

namespace {

void i2c_probe() { i2c0_probe(); }
void bake_10() { qem_bake(10); }
void spi_flash() { spi_flash_test(0); }

// The soak test stores the float record with its own DataStdDev and checksum; the live values
// go back into the record and FRAM afterwards (it changes nothing else).
void fram_soak() {
  const auto std_dev = apf.DataStdDev;
  const auto sum = apf.chkSum;
  fram_soak_test();
  apf.DataStdDev = std_dev;
  apf.chkSum = sum;
  fram_apf_vars_store();
}

void draw() {
  static constexpr const char* kLines[] = {
      "Test Menu:",
      "1 -- qem_OrvoLampTest - orvo driver dev, z on commandline",
      "2 -- i2c0 probe",
      "3 -- pcal6416 test",
      "4 -- qem dev test",
      "5 -- qem bake 10 sec",
      "6 -- spi flash test",
      "7 -- fram soak test",
      "8 -- bme280 soak test",
      "A -- ina260 soak test",
      "9 -- Exit to Main Menu",
  };
  prn_nls(2);
  for (const char* line : kLines) {
    uprintf("%s", line);
    prn_nl();
  }
  prn_nl();
  uprintf("Enter Selection [9]: ");
}

constexpr MenuRow kRows[] = {
    {'1', KeyCase::Exact, qem_OrvoLampTest}, {'2', KeyCase::Exact, i2c_probe},
    {'3', KeyCase::Exact, pcal6416_test_menu}, {'4', KeyCase::Exact, qem_test_menu},
    {'5', KeyCase::Exact, bake_10},          {'6', KeyCase::Exact, spi_flash},
    {'7', KeyCase::Exact, fram_soak},        {'8', KeyCase::Exact, bme280_soak_test},
    {'A', KeyCase::Any, ina260_soak_test},
};
constexpr Menu kMenu = make_menu(draw, kMenuIdleTestS, kRows);

}  // namespace

void yarl_zone_menu(void) {
  run_menu(kMenu);
  prn_nl();
  uprintf("Press enter to bring up main menu");
  prn_nl();
}
