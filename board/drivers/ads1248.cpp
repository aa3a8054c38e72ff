// 24-bit converter of the isolated pH front end: power sequencing, SSI3, input pair, gain and
// rate, averaged readings, and the multiplexer lines on the converter's GPIO pins.
#include "board/drivers/ads1248.h"

#include <cmath>

#include "driverlib.h"
#include "board/console_io/user_io.h"
#include "board/drivers/board_util.h"
#include "board/records/system.h"

namespace {

constexpr uint32_t kSsi = SSI3_BASE;
constexpr uint32_t kBitRate = 1000000;

// Front-end lines.
constexpr uint32_t kPortE = GPIO_PORTE_BASE;
constexpr uint8_t kSupply = GPIO_PIN_0;   // high = on
constexpr uint8_t kReady = GPIO_PIN_1;    // low = conversion ready
constexpr uint8_t kStart = GPIO_PIN_2;
constexpr uint8_t kReset = GPIO_PIN_3;    // active low
constexpr uint32_t kPortD = GPIO_PORTD_BASE;
constexpr uint8_t kClk = GPIO_PIN_0;
constexpr uint8_t kCs = GPIO_PIN_1;       // software chip select, low = selected
constexpr uint8_t kRx = GPIO_PIN_2;
constexpr uint8_t kTx = GPIO_PIN_3;

// Pairs a setting as callers give it with the code the converter's register takes.
struct CodeOf {
  int value;
  uint8_t code;
};
// The code is the base-2 logarithm of the gain: 8 is 2^3, so its code is 3.
constexpr CodeOf kGains[] = {{1, 0}, {2, 1}, {4, 2}, {8, 3}, {16, 4}, {32, 5}, {64, 6}, {128, 7}};
constexpr CodeOf kRates[] = {{5, 0},   {10, 1},  {20, 2},  {40, 3},   {80, 4},
                             {160, 5}, {320, 6}, {640, 7}, {1000, 8}, {2000, 9}};

// Multiplexer channel 0..3 as GPIODAT levels of GPIO2..GPIO0.
constexpr uint8_t kMuxDat[4] = {0x07, 0x02, 0x01, 0x04};

// Leaves code untouched when the value is not in the table; callers set their fallback themselves.
bool find_code(const CodeOf* table, int n, int value, uint8_t& code) {
  for (int i = 0; i < n; ++i) {
    if (table[i].value == value) {
      code = table[i].code;
      return true;
    }
  }
  return false;
}

// Searches the same table as ADS1248_gain_sps, so the gain used to scale a reading agrees with the
// gain that was programmed.
bool gain_known(int gain) {
  uint8_t c = 0;
  return find_code(kGains, static_cast<int>(sizeof kGains / sizeof kGains[0]), gain, c);
}

void select() { GPIOPinWrite(kPortD, kCs, 0); }
void deselect() { GPIOPinWrite(kPortD, kCs, kCs); }

// SSI receives one byte for every byte it sends, so a register write leaves unwanted bytes in the
// receive FIFO. They must go before a result is read, or they would be taken for conversion data.
void flush_rx() {
  uint32_t junk = 0;
  while (SSIDataGetNonBlocking(kSsi, &junk)) {
  }
}

// SSIDataPut returns once a byte is queued, not once it is sent. Raising chip select before the
// port is idle would cut the transfer short.
void wait_idle() {
  while (SSIBusy(kSsi)) {
  }
}

// Register write: one command, chip selected around it.
void write_command(const uint8_t* bytes, uint32_t n) {
  select();
  flush_rx();
  for (uint32_t i = 0; i < n; ++i) SSIDataPut(kSsi, bytes[i]);
  wait_idle();
  deselect();
}

void write_gpiodat(uint8_t value) {
  // The second byte is the number of registers minus one, so 0x00 writes one register. The write
  // replaces the whole of GPIODAT, so every call sets all four pins.
  const uint8_t cmd[] = {static_cast<uint8_t>(ADS1248_CMD_WREG | ADS1248_REG_GPIODAT), 0x00, value};
  write_command(cmd, sizeof cmd);
}

// Data-ready wait of one conversion, bounded by the free-running millisecond count.
bool wait_ready(uint32_t limit_ms) {
  const uint32_t start = uptime_ms();
  while (GPIOPinRead(kPortE, kReady) & kReady) {
    // The unsigned difference stays right when the millisecond count wraps during the wait.
    if (uptime_ms() - start > limit_ms) return false;
  }
  return true;
}

// One conversion result (continuous-output mode: three NOPs clock it out).
int32_t read_code() {
  flush_rx();
  select();
  for (int i = 0; i < 3; ++i) SSIDataPut(kSsi, ADS1248_CMD_NOP);
  wait_idle();
  uint32_t b[3] = {0, 0, 0};
  // Three bytes were sent, so exactly three are waiting, most significant first.
  for (uint32_t& v : b) SSIDataGet(kSsi, &v);
  deselect();
  uint32_t raw = ((b[0] & 0xFFu) << 16) | ((b[1] & 0xFFu) << 8) | (b[2] & 0xFFu);
  // Extends the sign of the 24-bit two's complement result: 0xFFFFFF becomes -1 and 0x800000
  // becomes -8388608.
  if (raw & 0x800000u) raw |= 0xFF000000u;
  return static_cast<int32_t>(raw);
}

uint32_t g_unanswered = 0;   // readings without a conversion since the last open

}  // namespace

uint32_t ADS1248_unanswered_readings(void) { return g_unanswered; }

void openADS1248_iso(void) {
  g_unanswered = 0;
  // The lines are set up here too, so the driver does not depend on the start-up pin map.
  GPIOPinTypeGPIOOutput(kPortE, kSupply | kStart | kReset);
  GPIOPinTypeGPIOInput(kPortE, kReady);
  GPIOPinTypeGPIOOutput(kPortD, kCs);

  // The supply comes on before the reset pulse, and the 2 ms delay gives it time to settle. The
  // pulse then holds reset low for about 10 microseconds, so the converter starts from its default
  // registers.
  GPIOPinWrite(kPortE, kSupply, kSupply);
  GPIOPinWrite(kPortE, kReset, kReset);
  GPIOPinWrite(kPortE, kStart, kStart);
  GPIOPinWrite(kPortD, kCs, kCs);

  SysCtlDelay(2 * kSysctlDelay1ms);
  GPIOPinWrite(kPortE, kReset, 0);
  SysCtlDelay(10 * kSysctlDelay1us);
  GPIOPinWrite(kPortE, kReset, kReset);

  SysCtlPeripheralEnable(SYSCTL_PERIPH_SSI3);
  GPIOPinConfigure(GPIO_PD0_SSI3CLK);
  GPIOPinConfigure(GPIO_PD2_SSI3RX);
  GPIOPinConfigure(GPIO_PD3_SSI3TX);
  // Chip select is left out and stays an ordinary output, because it must remain low across all
  // the bytes of a command.
  GPIOPinTypeSSI(kPortD, kClk | kRx | kTx);
  SSIConfigSetExpClk(kSsi, SysCtlClockGet(), SSI_FRF_MOTO_MODE_1, SSI_MODE_MASTER, kBitRate, 8);
  SSIEnable(kSsi);

  SysCtlDelay(20 * kSysctlDelay1ms);
}

void closeADS1248_iso(void) {
  GPIOPinWrite(kPortE, kStart, kStart);
  GPIOPinWrite(kPortE, kReset, kReset);

  SSIDisable(kSsi);
  SysCtlPeripheralDisable(SYSCTL_PERIPH_SSI3);

  // SSI is already off at this point; the pins have to become ordinary outputs before they can be
  // held low.
  GPIOPinTypeGPIOOutput(kPortD, kClk | kTx);
  GPIOPinWrite(kPortD, kClk | kTx, 0);
  GPIOPinTypeGPIOInput(kPortD, kRx);
  GPIOPinWrite(kPortD, kCs, 0);

  GPIOPinWrite(kPortE, kSupply, 0);
}

void ADS1248_gpio_init(void) {
  // Starts at GPIOCFG and writes three registers (0x02 + 1): 0x0F makes the four pins general
  // purpose, then zeros in GPIODIR and GPIODAT make them outputs and low.
  const uint8_t cmd[] = {static_cast<uint8_t>(ADS1248_CMD_WREG | ADS1248_REG_GPIOCFG), 0x02, 0x0F, 0x00,
                         0x00};
  write_command(cmd, sizeof cmd);
}

void ADS1248_gpio_ADG1609_mux(uint32_t chan) {
  // The table has four entries, so the channel must be brought into range before it is used as an
  // index.
  if (chan > 3) {
    uprintf("Mux channels are 0 to 3 in ADS1248_iso, error in arg for ADS1248_gpio_ADG1609_mux");
    prn_nl();
    chan = 3;
  }
  write_gpiodat(kMuxDat[chan]);
}

// Shares GPIODAT with the multiplexer lines, so it also clears GPIO0..2, and a later multiplexer
// call clears GPIO3 again. The last write decides all four pins.
void ADS1248_gpio3(uint32_t state) { write_gpiodat(state == 1 ? 0x08 : 0x00); }

void ADS1248_gpio2(uint32_t state) { write_gpiodat(state == 1 ? 0x04 : 0x00); }

void ADS1248_gpio0(uint32_t state) {}

uint8_t ADS1248_gain_sps(int gain, int sps) {
  uint8_t g = 0;
  uint8_t r = 0;
  if (!find_code(kGains, static_cast<int>(sizeof kGains / sizeof kGains[0]), gain, g)) {
    prn_nl();
    prn_nl();
    uprintf("Unrecognized PGA gain. Setting to 1.");
    g = 0;
  }
  if (!find_code(kRates, static_cast<int>(sizeof kRates / sizeof kRates[0]), sps, r)) {
    prn_nl();
    prn_nl();
    uprintf("Unrecognized data rate. Setting to 5 sps.");
    r = 0;
  }
  // The gain code fills the upper four bits and the rate code the lower four: gain 64 at 20 SPS
  // gives 6 * 16 + 2 = 98, or 0x62.
  return static_cast<uint8_t>(g * 16 + r);
}

uint32_t ADS1248_ready_limit_ms(int sps) {
  // Four conversion periods of the rate in use (5 SPS when unknown) and 100 ms of slack.
  uint8_t code = 0;
  const int rate = find_code(kRates, static_cast<int>(sizeof kRates / sizeof kRates[0]), sps, code) ? sps : 5;
  // At 5 SPS the limit is 4000 / 5 + 100 = 900 ms, at 2000 SPS it is 102 ms.
  return static_cast<uint32_t>(4000 / rate + 100);
}

// Programs input pair, reference, gain and rate in one command, then collects conversions one at a
// time as the ready line falls. Every call writes the full setup, so nothing carries over from the
// previous reading's inputs or gain.
float pollADS1248_iso(int pos_chan, int neg_chan, int trials, int gain, int sps) {
  if (trials > kAds1248MaxTrials) {
    uprintf("MAX TRIALS is %u in ADS1248_iso, more trials (avg) than %u was requested, edit "
            "pollADS1248_iso() and recompile",
            static_cast<unsigned>(kAds1248MaxTrials), static_cast<unsigned>(kAds1248MaxTrials));
    prn_nl();
    trials = kAds1248MaxTrials;
  }
  // With no trials the setup is still written, but the reading is 0 and does not count as
  // unanswered.
  if (trials < 0) trials = 0;

  select();
  const uint8_t sys0 = ADS1248_gain_sps(gain, sps);
  const int32_t pga = gain_known(gain) ? gain : 1;
  // Positive input in bits 5..3, negative input in bits 2..0: inputs 2 and 3 give 0x13.
  const uint8_t mux0 = static_cast<uint8_t>(((pos_chan & 7) << 3) | (neg_chan & 7));
  flush_rx();
  // 0x03 announces four registers in a row: MUX0, VBIAS (cleared), MUX1 and SYS0.
  const uint8_t cmd[] = {static_cast<uint8_t>(ADS1248_CMD_WREG | ADS1248_REG_MUX0), 0x03, mux0, 0x00,
                         ADS1248_MUX1_INTREF, sys0};
  for (uint8_t b : cmd) SSIDataPut(kSsi, b);
  wait_idle();
  deselect();

  // Per-conversion voltages for the deviation pass; the mean comes from the integer sum.
  float volts[kAds1248MaxTrials];
  // 32 bits are enough: 120 conversions of at most 2^23 codes add up to about 1.007e9, below the
  // limit of 2.147e9. Raising kAds1248MaxTrials beyond 255 would break this.
  int32_t sum = 0;
  int taken = 0;
  const uint32_t limit = ADS1248_ready_limit_ms(sps);
  for (int i = 0; i < trials; ++i) {
    // The first timeout ends the loop, so volts[0] to volts[taken - 1] are filled without gaps,
    // and a dead front end costs one wait instead of one per trial.
    if (!wait_ready(limit)) break;   // the front end stopped answering: keep what came in
    const int32_t code = read_code();
    volts[i] = static_cast<float>(code) * kAds1248VoltsPerCode / static_cast<float>(pga);
    sum += code;
    ++taken;
  }

  if (taken == 0) {
    if (trials > 0) ++g_unanswered;
    sys_samp.AD24_std = 0.0f;
    return 0.0f;
  }
  const float mean = static_cast<float>(sum / taken / pga) * kAds1248VoltsPerCode;
  if (taken < 2) {
    sys_samp.AD24_std = 0.0f;
  } else {
    float acc = 0.0f;
    for (int i = 0; i < taken; ++i) {
      const float d = volts[i] - mean;
      // Dividing each term by the count gives the population variance: 1 V and 3 V around a mean
      // of 2 V add 0.5 + 0.5 = 1, a deviation of 1 V.
      acc += d * d / static_cast<float>(taken);
    }
    sys_samp.AD24_std = static_cast<float>(std::sqrt(static_cast<double>(acc)));
  }
  return mean;
}

void ADS1248_gpio_test(void) {
  openADS1248_iso();
  delay_msec(100);
  ADS1248_gpio_init();
  // Each write replaces all four pins, so one 4 ms round shows both pins low for 2 ms, GPIO2 alone
  // high for 1 ms, then GPIO3 alone high for 1 ms.
  for (;;) {
    ADS1248_gpio2(0);
    delay_msec(1);
    ADS1248_gpio3(0);
    delay_msec(1);
    ADS1248_gpio2(1);
    delay_msec(1);
    ADS1248_gpio3(1);
    delay_msec(1);
  }
}

float pollADS1248_noniso(int channel1, int channel2, int trials) { return 0.0f; }
void openADS1248_noniso(void) {}
void closeADS1248_noniso(void) {}
void ADS1248_noniso_set_mode_SDATAC(void) {}
int32_t ADS1248GetValue_noniso(void) { return 0; }
void ADS1248ChangeChannel_noniso(int channel1, int channel2) {}
