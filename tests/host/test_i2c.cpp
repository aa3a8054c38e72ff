// I2C0 bus helpers, bus scan, PCAL6416 expander and INA260 monitor.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "board_setup.h"
#include "driverlib.h"
#include "i2c_spy.h"
#include "sim_fixture.h"
#include "board/console_io/uartstdio.h"
#include "board/console_io/user_io.h"
#include "board/drivers/board_util.h"
#include "board/drivers/i2c0.h"
#include "board/records/system.h"

namespace {

using simtest::SpyDevice;
using I2c = simtest::BroughtUpBoard;

}  // namespace

TEST_F(I2c, SecondInitChangesNothing) {
  double slow = 0, after = 0;
  run([&] {
    double t0 = sim::now_seconds();
    i2c0_read8(PCAL6416_I2C_ADDR, PCAL6416_CONFIG_PORT0);
    slow = sim::now_seconds() - t0;
    i2c0_init(1);   // 400 kHz asked, 100 kHz kept
    t0 = sim::now_seconds();
    i2c0_read8(PCAL6416_I2C_ADDR, PCAL6416_CONFIG_PORT0);
    after = sim::now_seconds() - t0;
  });
  EXPECT_EQ(i2c0_initFlg, 1);
  // A register read moves four bytes: address, register, address again and data. That is 36 bit
  // times, or 360 us at 100 kHz against 90 us at 400 kHz, so the 270 us limit separates the two
  // speeds.
  EXPECT_GT(slow, 30e-6 * 9);   // about 30 bit times at 100 kHz
  EXPECT_NEAR(after, slow, slow * 0.2);
}

TEST_F(I2c, RegisterHelpersAndTheEightBitAddressForm) {
  SpyDevice spy;
  uint8_t got = 0;
  std::vector<uint8_t> burst(3, 0);
  run([&] {
    sim::attach_i2c_device(0x50, &spy);
    i2c0_write_reg_byte(0xA0, 0x12, 0x34);   // 8-bit form of 0x50
    const uint8_t three[3] = {7, 8, 9};
    i2c0_write(0x50, 0x20, three, 3);
    i2c0_write16(0x50, 0x21, 0xBEEF);
    spy.fill = 0x6C;
    got = i2c0_read8(0xA0, 0x05);
    i2c0_read(0x50, 0x06, burst.data(), 3);
    const int starts_before = spy.starts;
    i2c0_read(0x50, 0x07, burst.data(), 0);   // register write only
    // With length 0 the register number is still sent, after a single START and with no read
    // phase. i2c0_fram_read differs: a zero count there causes no traffic at all.
    EXPECT_EQ(spy.starts, starts_before + 1);
    sim::attach_i2c_device(0x50, nullptr);
  });
  // The 16-bit value 0xBEEF goes out low byte first, as EF BE. Each read adds only its register
  // number, here 05, 06 and 07.
  EXPECT_EQ(spy.written, (std::vector<uint8_t>{0x12, 0x34, 0x20, 7, 8, 9, 0x21, 0xEF, 0xBE, 0x05, 0x06, 0x07}));
  EXPECT_EQ(got, 0x6C);
  EXPECT_EQ(burst, (std::vector<uint8_t>{0x6C, 0x6C, 0x6C}));
}

TEST_F(I2c, BusScanLabelsKnownAddresses) {
  SpyDevice extra;
  run([&] {
    sim::attach_i2c_device(0x76, &extra);
    // The return value is 1 although at least four addresses answer, so it is not the number of
    // devices found.
    EXPECT_EQ(i2c0_busScan(), 1u);
    sim::attach_i2c_device(0x76, nullptr);
  });
  const std::string& out = output();
  EXPECT_NE(out.find("\r\nI2C0 Bus-Scan start...\r\n"), std::string::npos);
  // The value in brackets is the address shifted right by one: 0x20 gives 0x10, and 0x4f gives
  // 0x27.
  EXPECT_NE(out.find("Address found:     0x20 -  32   (0x10)  PCAL6416 I/O expander on baseboard \r\n"),
            std::string::npos);
  EXPECT_NE(out.find("Address found:     0x4f -  79   (0x27)  INA260 on baseboard \r\n"), std::string::npos);
  EXPECT_NE(out.find("Address found:     0x50 -  80   (0x28)  FRAM on Tiva Module \r\n"), std::string::npos);
  // No label for an address outside the table, just the line end.
  EXPECT_NE(out.find("Address found:     0x76 - 118   (0x3b)\r\n"), std::string::npos);
  EXPECT_NE(out.find("\r\nI2C0 Bus-Scan done...\r\n"), std::string::npos);
  EXPECT_EQ(out.find("0x21 -"), std::string::npos);
}

TEST_F(I2c, ExpanderInitMakesPort0OutputsAndOff) {
  run([] {
    // A stale shadow value, so the check for 0 below proves that the init clears it.
    pcal6416_shadow_port0 = 0x55;
    EXPECT_EQ(pcal6416_init(), 0);
  });
  // In the configuration registers 6 and 7 a 1 bit means input, so port 0 becomes all outputs
  // while port 1 stays all inputs. Register 2 holds the output levels of port 0.
  EXPECT_EQ(sim::pcal6416_reg(6), 0x00);
  EXPECT_EQ(sim::pcal6416_reg(7), 0xFF);
  EXPECT_EQ(sim::pcal6416_reg(2), 0x00);
  EXPECT_EQ(pcal6416_shadow_port0, 0);
  EXPECT_EQ(output().find("not found"), std::string::npos);
}

TEST_F(I2c, AbsentExpanderIsReported) {
  run([] {
    sim::set_i2c_present(PCAL6416_I2C_ADDR, false);
    EXPECT_EQ(pcal6416_probe(PCAL6416_I2C_ADDR), 0);
    // The init returns 0 for an absent expander too, as it does for a present one, so only the
    // console message tells them apart.
    EXPECT_EQ(pcal6416_init(), 0);
  });
  EXPECT_NE(output().find("PCAL6416 not found at 0x20\r\n"), std::string::npos);
}

TEST_F(I2c, WritePortBit) {
  struct Case {
    uint8_t reg, mask, state;
    int result;
    uint8_t reg2;
  };
  const Case cases[] = {
      {4, 0x80, 1, -2, 0x11},   // no such register: nothing written
      {2, 0x80, 2, -2, 0x11},   // no such state
      {2, 0x80, 1, 1, 0x81},    // shadow 0x01 with bit 7 set
      {2, 0x01, 0, 1, 0x00},
  };
  for (const Case& c : cases) {
    run([&] {
      pcal6416_init();
      pcal6416_write_byte(PCAL6416_OUTPUT_PORT0, 0x11);
      // The shadow differs from the register on purpose. Setting bit 7 gives 0x81 from the shadow
      // 0x01, where a read-back of 0x11 would give 0x91. The call does not update the shadow,
      // which is why it is still 0x01 at the end.
      pcal6416_shadow_port0 = 0x01;
      EXPECT_EQ(pcal6416_write_port_bit(c.reg, c.mask, c.state), c.result);
    });
    EXPECT_EQ(sim::pcal6416_reg(2), c.reg2) << int(c.reg) << " " << int(c.state);
    EXPECT_EQ(pcal6416_shadow_port0, 0x01);
  }
}

TEST_F(I2c, ExpanderMenuKeys) {
  console.reply_on("Enter Selection [9]: ", "A\r");
  console.reply_on("Enter Selection [9]: ", "H\r");
  console.reply_on("Enter Selection [9]: ", "a\r");
  console.reply_on("Enter Selection [9]: ", "t\r");
  // The test started by "t" runs until a key arrives; this one comes 0.05 s after the start
  // message.
  console.reply_on("pcal6416_test start", "x", 0.05);
  console.reply_on("Enter Selection [9]: ", "9\r");
  run([] {
    pcal6416_init();
    pcal6416_test_menu();
  });
  // The "a" takes back what "A" set, so only bit 7 from "H" remains. The register reads 0xFF
  // instead because the pin test writes it without touching the shadow.
  EXPECT_EQ(pcal6416_shadow_port0, 0x80);
  EXPECT_EQ(sim::pcal6416_reg(2), 0xFF);   // the square wave's last level
  const std::string& out = output();
  EXPECT_NE(out.find("H/h -- Spare pin 2T   -- PCAL6416 dev test\r\n"), std::string::npos);
  EXPECT_NE(out.find("\r\n wrote 0x00, read 0x00\r\n"), std::string::npos);
  EXPECT_NE(out.find("\r\n wrote 0xFF, read 0xff\r\n"), std::string::npos);
  // As the CR LF newline mode sends them.
  EXPECT_NE(out.find("\r\npcal6416_test end\r\n"), std::string::npos);
  EXPECT_NE(out.find("\r\n\r\nPress enter to bring up main menu\r\r\n"), std::string::npos);
}

TEST_F(I2c, PowerMonitor) {
  float v = 0, a = 0;
  // These calls are made outside run() and use no bus; the values are fixed numbers, not
  // measurements.
  EXPECT_EQ(ina260_system_voltageCurrent(&v, &a), 0);
  EXPECT_FLOAT_EQ(v, 14.3f);
  EXPECT_FLOAT_EQ(a, 0.037f);
  EXPECT_EQ(ina260_lamp_voltageCurrent(&v, &a), 0);
  EXPECT_FLOAT_EQ(v, 28.543f);
  EXPECT_FLOAT_EQ(a, 456.257f);
  // For a raw value of 1000 the three conversions give 131.072, 163.84 and 0.65536.
  EXPECT_FLOAT_EQ(ina260_calc_voltage(1000), static_cast<float>(1000 * 32.768 * 0.004));
  EXPECT_FLOAT_EQ(ina260_calc_current(1000), static_cast<float>(1000 * 32.768 * 0.005));
  EXPECT_FLOAT_EQ(ina260_calc_power(1000), static_cast<float>(1000 * 32.768 * 0.00002));
  uint16_t raw_v = 0;
  run([&] {
    sim::set_ina260_reading(12.0, 0.5);
    raw_v = ina260_read_register(INA260_I2C_ADDR, 2);   // high byte first
    ina260_dev_test(0);
  });
  // 12.0 V in steps of 1.25 mV is 9600, or 0x2580. Swapped bytes would read 0x8025.
  EXPECT_EQ(raw_v, 9600);
  EXPECT_FLOAT_EQ(qal_sys_fVoltage, ina260_calc_voltage(9600));
}
