// I2C0 bus, bus scan, PCAL6416 I/O expander and INA260 power monitor.
#include "board/drivers/i2c0.h"

#include "driverlib.h"
#include "board/console_io/uartstdio.h"
#include "board/console_io/user_io.h"
#include "board/drivers/board_util.h"

// Runs the I2C0 master by polling: a byte is loaded, a controller command issued, and the code
// spins until that step is done. Register reads and writes are built from such steps, the expander
// and power-monitor routines from those, and i2c0_receive also serves the FRAM reads. i2c0_init
// has to come before any transfer, because it clocks and configures the controller. Port 0 of the
// expander is mirrored in a RAM shadow, so single bits can be changed without reading the chip.
// Several expander and power-monitor entry points do nothing on the bus and return fixed values.
int i2c0_initFlg = 0;
// Goes up by one with each real bring-up. fram_image_store compares it with the count saved in a
// record's image and sends the whole record again when they differ.
uint32_t i2c0_bringups = 0;
// Port 0's output byte as the test menu last set it. Changes are made here first and the whole
// byte is then sent, since the chip takes eight outputs per write.
uint8_t pcal6416_shadow_port0 = 0;
uint8_t pcal6416_shadow_port1 = 0;
uint8_t pcal6408_shadow_port0 = 0;
// ina260_dev_test fills these three; they stay 0 until it has run.
float qal_sys_fVoltage = 0.0f;
float qal_sys_fCurrent = 0.0f;
float qal_sys_fPower = 0.0f;

namespace {

constexpr uint32_t kBase = I2C0_BASE;
// Compared with the hibernation RTC's seconds count: 30000 s is 8 h 20 min without a key.
constexpr uint32_t kMenuIdleSeconds = 30000;

// Sends the address with one zero byte; true when the address was acknowledged.
bool address_acks(uint8_t a) {
  I2CMasterSlaveAddrSet(kBase, a, false);
  I2CMasterDataPut(kBase, 0);
  I2CMasterControl(kBase, I2C_MASTER_CMD_SINGLE_SEND);
  i2c0_wait_master();
  // Only the address phase counts: a device that acknowledges its address but refuses the zero
  // byte is still reported as present.
  return (I2CMasterErr(kBase) & I2C_MASTER_ERR_ADDR_ACK) == 0;
}

// The label carries its own line end, because the scan adds one only for addresses that have no
// label.
struct ScanLabel {
  uint8_t addr;
  const char* label;
};
constexpr ScanLabel kScanLabels[] = {
    {0x20, "  PCAL6416 I/O expander on baseboard \r\n"},
    {0x21, "  PCA6408A I/O expander on Tiva Module \r\n"},
    {0x40, "  INA260 on Tiva 1290 'Plimso' Module \r\n"},
    {0x4C, "  INA260 on baseboard \r\n"},
    {0x4F, "  INA260 on baseboard \r\n"},
    {0x50, "  FRAM on Tiva Module \r\n"},
    {0x51, "  FRAM on Tiva Module \r\n"},
    {0x68, "  DS3231 RTC on baseboard \r\n"},
    {0x6B, "  DS1683 Event Timer on baseboard \r\n"},
    {0x77, "  BME280 on baseboard \r\n"},
};

const char* scan_label(uint8_t a) {
  for (const ScanLabel& l : kScanLabels) {
    if (l.addr == a) return l.label;
  }
  return nullptr;
}

// The port bit is worked out from the typed letter in pcal6416_test_menu, not from the table, so
// the texts must keep to A for bit 0 up to H for bit 7.
struct MenuBit {
  char key;
  const char* line;
};
// The H entry has no line end of its own, so T follows on the same line.
constexpr MenuBit kMenuBits[8] = {
    {'A', "A/a -- Spec Pwr\r\n"},   {'B', "B/b -- Pump Pwr\r\n"},   {'C', "C/c -- Lamp Pwr\r\n"},
    {'D', "D/d -- Lamp D\r\n"},     {'E', "E/e -- Lamp W\r\n"},     {'F', "F/f -- Lamp Shutter\r\n"},
    {'G', kPcalBit6MenuLine}, {'H', "H/h -- Spare pin 2"},
};

void print_pcal_menu() {
  prn_nl();
  prn_nl();
  uprintf("PCAL6416 Menu:\r\n");
  for (const MenuBit& m : kMenuBits) uprintf("%s", m.line);
  uprintf("T   -- PCAL6416 dev test\r\n");
  uprintf("9 -- Exit to Main Menu\r\r\n");
  uprintf("\r\r\nEnter Selection [9]: ");
}

}  // namespace

// ---- Bus ------------------------------------------------------------------------------------------

void i2c0_wait_master(void) {
  // Data and error status are valid only once the controller is idle, so each command is followed
  // by this wait before either is read or the next byte is loaded.
  while (I2CMasterBusy(kBase)) {
  }
}

// Receive half of a read; the caller has already sent the register or memory address. After a
// burst left open, as in the FRAM reads, the start issued here is a repeated start; after
// i2c0_read's finished send it opens a new transfer.
void i2c0_receive(uint8_t dev, uint8_t* data, uint32_t length) {
  if (length == 0) return;
  I2CMasterSlaveAddrSet(kBase, dev, true);
  // A lone byte needs its own command: the burst start acknowledges the byte it receives, which
  // tells the device to send another.
  if (length == 1) {
    I2CMasterControl(kBase, I2C_MASTER_CMD_SINGLE_RECEIVE);
    i2c0_wait_master();
    data[0] = static_cast<uint8_t>(I2CMasterDataGet(kBase));
    return;
  }
  I2CMasterControl(kBase, I2C_MASTER_CMD_BURST_RECEIVE_START);
  i2c0_wait_master();
  data[0] = static_cast<uint8_t>(I2CMasterDataGet(kBase));
  // Handles only the middle bytes. With length 4, the start fetches data[0], the loop data[1] and
  // data[2], and the finish data[3]; with length 2 the loop does not run.
  for (uint32_t i = 1; i + 1 < length; ++i) {
    I2CMasterControl(kBase, I2C_MASTER_CMD_BURST_RECEIVE_CONT);
    i2c0_wait_master();
    data[i] = static_cast<uint8_t>(I2CMasterDataGet(kBase));
  }
  // The finish command leaves the last byte unacknowledged and sends the stop, so the device
  // releases the data line.
  I2CMasterControl(kBase, I2C_MASTER_CMD_BURST_RECEIVE_FINISH);
  i2c0_wait_master();
  data[length - 1] = static_cast<uint8_t>(I2CMasterDataGet(kBase));
}

void i2c0_init(uint32_t bFast) {
  // A repeated call changes nothing, not even the speed: the first caller's bFast stays in force.
  if (i2c0_initFlg) return;
  SysCtlPeripheralEnable(SYSCTL_PERIPH_I2C0);
  SysCtlPeripheralEnable(SYSCTL_PERIPH_GPIOB);
  GPIOPinConfigure(GPIO_PB2_I2C0SCL);
  GPIOPinConfigure(GPIO_PB3_I2C0SDA);
  GPIOPinTypeI2CSCL(GPIO_PORTB_BASE, GPIO_PIN_2);
  GPIOPinTypeI2C(GPIO_PORTB_BASE, GPIO_PIN_3);
  // The clock pad is push-pull, as the master drives it; the data pad must be open drain, since
  // the devices pull that line low too.
  GPIOPadConfigSet(GPIO_PORTB_BASE, GPIO_PIN_2, GPIO_STRENGTH_2MA, GPIO_PIN_TYPE_STD);
  GPIOPadConfigSet(GPIO_PORTB_BASE, GPIO_PIN_3, GPIO_STRENGTH_2MA, GPIO_PIN_TYPE_OD);
  // The bus divider is computed from the system clock at this moment, so the clock must be set
  // before. Nonzero bFast selects 400 kHz, zero 100 kHz.
  I2CMasterInitExpClk(kBase, SysCtlClockGet(), bFast != 0);
  I2CMasterEnable(kBase);
  i2c0_initFlg = 1;
  ++i2c0_bringups;
}

uint32_t i2c0_write_reg_byte(uint8_t i2c_addr, uint8_t reg_addr, uint8_t data) {
  I2CMasterSlaveAddrSet(kBase, i2c0_addr7(i2c_addr), false);
  I2CMasterDataPut(kBase, reg_addr);
  I2CMasterControl(kBase, I2C_MASTER_CMD_BURST_SEND_START);
  i2c0_wait_master();
  I2CMasterDataPut(kBase, data);
  I2CMasterControl(kBase, I2C_MASTER_CMD_BURST_SEND_FINISH);
  i2c0_wait_master();
  return 1;
}

// Sends the register address and then length bytes in one transfer. The result is 1 whatever the
// bus did, so it does not show that the device answered.
uint32_t i2c0_write(uint8_t i2c_addr, uint8_t reg_addr, const uint8_t* data, uint32_t length) {
  // Interrupts stay as they are (no handler touches the bus; see the FRAM transfers).
  I2CMasterSlaveAddrSet(kBase, i2c0_addr7(i2c_addr), false);
  I2CMasterDataPut(kBase, reg_addr);
  // With no data the register address goes out alone, start to stop in one command; a burst start
  // would leave the bus held with no finish to follow.
  if (length == 0) {
    I2CMasterControl(kBase, I2C_MASTER_CMD_SINGLE_SEND);
    i2c0_wait_master();
  } else {
    I2CMasterControl(kBase, I2C_MASTER_CMD_BURST_SEND_START);
    i2c0_wait_master();
    for (uint32_t i = 0; i < length; ++i) {
      I2CMasterDataPut(kBase, data[i]);
      I2CMasterControl(kBase, (i + 1 == length) ? I2C_MASTER_CMD_BURST_SEND_FINISH : I2C_MASTER_CMD_BURST_SEND_CONT);
      i2c0_wait_master();
    }
  }
  return 1;
}

// Low byte first: 0x1234 goes out as 0x34, 0x12. ina260_write_register sends the opposite order,
// so the two are not interchangeable.
uint32_t i2c0_write16(uint8_t i2c_addr, uint8_t reg_addr, uint16_t data16) {
  const uint8_t bytes[2] = {static_cast<uint8_t>(data16 & 0xFF), static_cast<uint8_t>(data16 >> 8)};
  return i2c0_write(i2c_addr, reg_addr, bytes, 2);
}

uint32_t i2c0_read(uint8_t i2c_addr, uint8_t reg_addr, uint8_t* data, uint32_t length) {
  const uint8_t dev = i2c0_addr7(i2c_addr);
  I2CMasterSlaveAddrSet(kBase, dev, false);
  I2CMasterDataPut(kBase, reg_addr);
  I2CMasterControl(kBase, I2C_MASTER_CMD_SINGLE_SEND);
  i2c0_wait_master();
  i2c0_receive(dev, data, length);
  return 1;
}

uint8_t i2c0_read8(uint8_t i2c_addr, uint8_t reg_addr) {
  uint8_t v = 0;
  i2c0_read(i2c_addr, reg_addr, &v, 1);
  return v;
}

uint32_t i2c0_probe(void) { return i2c0_busScan(); }

uint32_t i2c0_busScan(void) {
  while (I2CMasterBusBusy(kBase)) uprintf("\r\nI2C0 Bus busy");
  uprintf("\r\nI2C0 Bus-Scan start...\r\n");
  // Covers 0x00 to 0x7E, taken as bus addresses and matched directly against kScanLabels.
  for (uint32_t a = 0; a < 127; ++a) {
    if (!address_acks(static_cast<uint8_t>(a))) continue;
    uprintf("Address found:     0x%2x - %3d   (0x%02x)", static_cast<unsigned>(a), static_cast<int>(a),
            static_cast<unsigned>(a >> 1));
    const char* label = scan_label(static_cast<uint8_t>(a));
    if (label != nullptr) {
      uprintf("%s", label);
    } else {
      prn_nl();
    }
    wait_consoleTx();
  }
  uprintf("\r\nI2C0 Bus-Scan done...\r\n");
  return 1;
}

void i2c_reset(void) { pcal6416_reset(); }

// ---- PCAL6416 -------------------------------------------------------------------------------------

int pcal6416_probe(uint8_t i2cAddr) {
  while (I2CMasterBusBusy(kBase)) uprintf("\r\nI2C0 Bus busy, pcal6416_probe\r\n");
  return address_acks(i2c0_addr7(i2cAddr)) ? 1 : 0;
}

int pcal6416_init(void) {
  if (!pcal6416_probe(PCAL6416_I2C_ADDR)) {
    uprintf("PCAL6416 not found at 0x%02x\r\n", static_cast<unsigned>(PCAL6416_I2C_ADDR));
  }
  static constexpr uint8_t kConfig[2] = {0x00, 0xFF};   // port 0 outputs, port 1 inputs
  // Two bytes in one transfer: the first goes to the port 0 configuration register, the second to
  // port 1's, which follows it.
  i2c0_write(PCAL6416_I2C_ADDR, PCAL6416_CONFIG_PORT0, kConfig, 2);
  // Cleared together with the output register written next; otherwise the next bit change would
  // bring old outputs back.
  pcal6416_shadow_port0 = 0;
  pcal6416_shadow_port1 = 0;
  i2c0_write_reg_byte(PCAL6416_I2C_ADDR, PCAL6416_OUTPUT_PORT0, 0);
  return 0;
}

int pcal6416_write_byte(uint8_t reg_addr, uint8_t device_data) {
  i2c0_write_reg_byte(PCAL6416_I2C_ADDR, reg_addr, device_data);
  return 0;
}

uint32_t pcal6416_write(uint8_t reg_addr, const uint8_t* data, uint32_t length) {
  return i2c0_write(PCAL6416_I2C_ADDR, reg_addr, data, length);
}

int pcal6416_read_byte(uint8_t reg_addr, uint8_t* data) {
  *data = i2c0_read8(PCAL6416_I2C_ADDR, reg_addr);
  return 0;
}

int pcal6416_read(uint8_t reg_addr, uint8_t* data, uint32_t byteCnt) {
  i2c0_read(PCAL6416_I2C_ADDR, reg_addr, data, byteCnt);
  return 0;
}

int pcal6416_write_port_bit(uint8_t regNum, uint8_t bitMask, uint8_t state) {
  // Refuses registers other than the two output ports, and states above 1, with -2 before anything
  // is sent.
  if ((regNum != PCAL6416_OUTPUT_PORT0 && regNum != PCAL6416_OUTPUT_PORT1) || state > 1) return -2;
  uint8_t v = (regNum == PCAL6416_OUTPUT_PORT0) ? pcal6416_shadow_port0 : pcal6416_shadow_port1;
  // bitMask is a mask, not a bit number. From a shadow of 0x05, mask 0x02 with state 1 gives 0x07,
  // and mask 0x04 with state 0 gives 0x01.
  v = state ? static_cast<uint8_t>(v | bitMask) : static_cast<uint8_t>(v & ~bitMask);
  pcal6416_write_byte(regNum, v);
  return 1;
}

void pcal6416_test(int testNum) {
  uprintf("\r\npcal6416_test start\r\n");
  if (pcal6416_probe(PCAL6416_I2C_ADDR)) {
    uprintf("PCAL6416 found at 0x%02x\r\n", static_cast<unsigned>(PCAL6416_I2C_ADDR));
  } else {
    uprintf("PCAL6416 not found at 0x%02x\r\n", static_cast<unsigned>(PCAL6416_I2C_ADDR));
  }
  static constexpr uint8_t kConfig[2] = {0x00, 0xFF};
  i2c0_write(PCAL6416_I2C_ADDR, PCAL6416_CONFIG_PORT0, kConfig, 2);
  uint8_t v = 0;
  // Reads both configuration registers back, so the console shows whether the two-byte write
  // reached each port.
  pcal6416_read_byte(PCAL6416_CONFIG_PORT0, &v);
  uprintf("\r\n wrote 0x00, read 0x%02x\r\n", static_cast<unsigned>(v));
  pcal6416_read_byte(PCAL6416_CONFIG_PORT1, &v);
  uprintf("\r\n wrote 0xFF, read 0x%02x\r\n", static_cast<unsigned>(v));
  wait_consoleTx();
  // Square wave on every port-0 output until a key arrives.
  while (UARTRxBytesAvail() == 0) {
    pcal6416_write_byte(PCAL6416_OUTPUT_PORT0, 0x00);
    delay_usec(100);
    pcal6416_write_byte(PCAL6416_OUTPUT_PORT0, 0xFF);
    delay_usec(100);
  }
  // Drops the key that ended the wave, so it is not taken as a menu choice.
  UARTFlushRx();
  uprintf("\rpcal6416_test end\r\n");
}

void pcal6416_test_menu(void) {
  for (;;) {
    print_pcal_menu();
    // Discards keys typed before the menu was shown, so a leftover letter cannot switch an output.
    UARTFlushRx();
    const uint32_t start = HibernateRTCGet();
    while (UARTRxBytesAvail() == 0) {
      // The unsigned difference stays right across a wrap of the counter: from 0xFFFFFFF0 to 0x10
      // is 32 s.
      if (HibernateRTCGet() - start > kMenuIdleSeconds) sleep(IDLE, 0);
    }
    const unsigned char key = get_key();
    if (key >= 'A' && key <= 'H') {
      // An upper-case letter sets its bit and the lower-case one clears it: 'C' ORs in 0x04, 'c'
      // ANDs with 0xFB, and the other seven outputs keep their state.
      pcal6416_shadow_port0 = static_cast<uint8_t>(pcal6416_shadow_port0 | (1u << (key - 'A')));
      pcal6416_write_byte(PCAL6416_OUTPUT_PORT0, pcal6416_shadow_port0);
    } else if (key >= 'a' && key <= 'h') {
      pcal6416_shadow_port0 = static_cast<uint8_t>(pcal6416_shadow_port0 & ~(1u << (key - 'a')));
      pcal6416_write_byte(PCAL6416_OUTPUT_PORT0, pcal6416_shadow_port0);
    } else if (key == 'T' || key == 't') {
      pcal6416_test(0);
    } else {
      // Any other key leaves the menu, 9 and Enter among them.
      uprintf("\r\r\nPress enter to bring up main menu\r\r\n");
      return;
    }
  }
}

// Pulses PA7 high for 1 ms and returns it low, the level the 64-pin map gives it at start-up.
void pcal6416_reset(void) {
  GPIOPinTypeGPIOOutput(GPIO_PORTA_BASE, GPIO_PIN_7);
  GPIOPinWrite(GPIO_PORTA_BASE, GPIO_PIN_7, GPIO_PIN_7);
  delay_msec(1);
  GPIOPinWrite(GPIO_PORTA_BASE, GPIO_PIN_7, 0);
}

// These touch neither the bus nor the shadows, and the reads return 0 whatever the pins carry.
void pcal6416_write_port_byte(uint8_t port, uint8_t value) {}
void pcal6416_write_default(void) {}
void pcal6416_start(void) {}
void pcal6416_stop(void) {}
uint8_t pcal6416_read_port_byte(uint8_t port) { return 0; }
uint16_t pcal6416_read_port_16bit(void) { return 0; }

int pcal6408_init(void) { return 0; }
void pcal6408_reset(void) {}
void pcal6408_write_default(void) {}
void pcal6408_start(void) {}
void pcal6408_stop(void) {}
uint8_t pcal6408_read8_port(void) { return 0; }
void pcal6408_write8_port(uint8_t value) {}
void pcal6408_write1_port(uint8_t bitMask, uint8_t state) {}

// ---- INA260 -----------------------------------------------------------------------------------------

int ina260_system_voltageCurrent(float* sysVolts, float* sysAmps) {
  *sysVolts = 14.3f;
  *sysAmps = 0.037f;
  return 0;
}

int ina260_lamp_voltageCurrent(float* lampVolts, float* lampAmps) {
  *lampVolts = 28.543f;
  *lampAmps = 456.257f;
  return 0;
}

void ina260_soak_test(void) {
  uprintf("Imp es nada ina260_soak_test in i2c_ina260");
  prn_nl();
}

// Sends the 16-bit value high byte first in one three-byte transfer: 0x4000 goes out as 0x40, 0x00
// after the register number.
void ina260_write_register(uint8_t i2cAddr, uint8_t reg, uint16_t data) {
  I2CMasterSlaveAddrSet(kBase, i2c0_addr7(i2cAddr), false);
  I2CMasterDataPut(kBase, reg);
  I2CMasterControl(kBase, I2C_MASTER_CMD_BURST_SEND_START);
  i2c0_wait_master();
  I2CMasterDataPut(kBase, static_cast<uint8_t>(data >> 8));
  I2CMasterControl(kBase, I2C_MASTER_CMD_BURST_SEND_CONT);
  i2c0_wait_master();
  I2CMasterDataPut(kBase, static_cast<uint8_t>(data & 0xFF));
  I2CMasterControl(kBase, I2C_MASTER_CMD_BURST_SEND_FINISH);
  i2c0_wait_master();
}

uint16_t ina260_read_register(uint8_t i2cAddr, uint8_t regAddr) {
  uint8_t b[2] = {0, 0};
  i2c0_read(i2cAddr, regAddr, b, 2);
  // The first byte received is the high one: 0x12 then 0x34 gives 0x1234.
  return static_cast<uint16_t>((b[0] << 8) | b[1]);
}

void ina260_init(uint8_t i2cAddr) { ina260_write_register(i2cAddr, 0, 0x4000); }

void ina260_dev_test(uint8_t i2cAddr) {
  ina260_init(INA260_I2C_ADDR);
  qal_sys_fVoltage = ina260_calc_voltage(ina260_read_register(INA260_I2C_ADDR, 2));
  qal_sys_fCurrent = ina260_calc_current(ina260_read_register(INA260_I2C_ADDR, 4));
  qal_sys_fPower = ina260_calc_power(ina260_read_register(INA260_I2C_ADDR, 3));
}

float ina260_calc_voltage(uint16_t rawData) { return static_cast<float>(rawData * 32.768 * 0.004); }
float ina260_calc_current(uint16_t rawData) { return static_cast<float>(rawData * 32.768 * 0.005); }
float ina260_calc_power(uint16_t rawData) { return static_cast<float>(rawData * 32.768 * 0.00002); }

// No bus traffic here: the 0 from ina260_probe is a constant, not a finding about the chip.
int ina260_test(void) { return 0; }
void ina260_setup(uint8_t i2cAddr) {}
int ina260_probe(uint8_t i2cAddr) { return 0; }
int ina260_system_read_data(void) { return 0; }
int ina260_lamp_read_data(void) { return 0; }
