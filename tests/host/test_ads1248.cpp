// 24-bit converter of the isolated front end: driver against the converter model on SSI3.
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "ads1248_model.h"
#include "board_setup.h"
#include "driverlib.h"
#include "sim_fixture.h"
#include "board/console_io/uartstdio.h"
#include "board/drivers/ads1248.h"
#include "board/drivers/board_util.h"
#include "board/records/system.h"

namespace {

// The order every user follows: open, 100 ms, pins set up.
void open_front_end() {
  openADS1248_iso();
  delay_msec(100);
  ADS1248_gpio_init();
}

// One chip-selected exchange on SSI3, bytes read back.
std::vector<uint8_t> spi(std::initializer_list<uint8_t> out) {
  // Port D pin 1 is the chip select, low for the whole exchange so that the converter takes the
  // bytes as one command.
  GPIOPinWrite(GPIO_PORTD_BASE, GPIO_PIN_1, 0);
  uint32_t v = 0;
  // Bytes left in the receive FIFO by earlier traffic would be returned as the first replies and
  // shift the rest, so they are drained first.
  while (SSIDataGetNonBlocking(SSI3_BASE, &v)) {
  }
  std::vector<uint8_t> in;
  for (uint8_t b : out) {
    // One byte out, then one in, keeps reply and command aligned: in[k] was clocked in while the
    // k-th byte of `out` went out. The answer to a two-byte register command therefore starts at
    // in[2].
    SSIDataPut(SSI3_BASE, b);
    SSIDataGet(SSI3_BASE, &v);
    in.push_back(uint8_t(v));
  }
  // The select may rise only after the last bit has left the shifter, or the final byte would be
  // cut short.
  while (SSIBusy(SSI3_BASE)) {
  }
  GPIOPinWrite(GPIO_PORTD_BASE, GPIO_PIN_1, GPIO_PIN_1);
  return in;
}

bool drdy_high() { return sim::gpio_level(GPIO_PORTE_BASE, GPIO_PIN_1) != 0; }

// The firmware's equations (thermistor polynomial with the factory coefficients, Nernst slope,
// internal and external reference), as a reference for the model's water.
double temp_of(double v) {
  // The thermistor sits in a divider with 20 kOhm from 3.3 V: at v = 1.0 this gives 20000 / 2.3,
  // about 8696 Ohm. The polynomial below works on this resistance and its base-10 logarithm.
  const double r = 20000.0 / (3.3 / v - 1.0);
  const double l = std::log10(r);
  return 340.9819863 + -9.10257e-05 * r + -95.08806667 * l + 0.965370274 * l * l * l;
}
// Volts per pH unit at t degrees Celsius, R*T/F*ln(10): about 0.0592 V at 25 C and 0.0572 V at 15
// C.
double slope(double t) { return (t + 273.15) * 8.31451 / 96487.0 * 2.302585; }
// The reference potential is -0.4 V at 25 C and moves with temperature. At 25 C, e = 0.0733 V
// gives 0.4733 / 0.0592, about pH 8.0.
double ph_int(double e, double t) { return (e - (-0.4 + (t - 25.0) * -0.0011012)) / slope(t); }
// The external reference responds to chloride, so salinity enters here: z is ionic strength, so4
// and mcl are total sulfate and chloride, and k is the bisulfate dissociation constant. The
// voltage first gives pH on the free scale, and the last line moves it to the total scale.
double ph_ext(double e, double t, double s) {
  const double tk = t + 273.15;
  const double z = 19.924 * s / (1000.0 - 1.005 * s);
  const double so4 = (s / 1.80655) * 0.001457392100934813;
  const double mcl = s * 0.028175048655967053 / 1.80655;
  const double sz = std::sqrt(z), lt = std::log(tk);
  const double k = std::exp(-4276.1 / tk + 141.328 - 23.093 * lt + (-13856.0 / tk + 324.57 - 47.986 * lt) * sz +
                            (35474.0 / tk - 771.54 + 114.723 * lt) * z - (2698.0 / tk) * sz * sz * sz +
                            (1776.0 / tk) * z * z + std::log(1.0 - 0.001005 * s));
  const double dh = 3.43e-06 * t * t + 0.00067524 * t + 0.49172143;
  const double lg = 2.0 * (-dh * sz / (1.0 + 1.394 * sz) + (0.08885 - 0.000111 * t) * z);
  const double free_ph = (e - (-1.3 + (t - 25.0) * -0.0010482)) / slope(t) + std::log10(mcl) + lg;
  return free_ph - std::log10(1.0 + so4 / k);
}

class Ads1248 : public simtest::BroughtUpBoard {
 protected:
  void bring_up() override {
    simtest::bring_up_as_startup(/*with_i2c=*/false);
    // No standard deviation is negative, so a later 0.0 in this field shows that a poll really
    // stored it.
    sys_samp.AD24_std = -1.0f;
  }
};

}  // namespace

TEST_F(Ads1248, SetUpAndMultiplexerWritesReachTheConverter) {
  run([&] {
    open_front_end();
    sim::Ads1248View v = sim::ads1248_view();
    EXPECT_TRUE(v.powered);
    EXPECT_FALSE(v.in_reset);
    EXPECT_TRUE(v.start_high);
    EXPECT_EQ(v.regs[ADS1248_REG_GPIOCFG], 0x0F);
    EXPECT_EQ(v.regs[ADS1248_REG_GPIODIR], 0x00);
    EXPECT_EQ(v.regs[ADS1248_REG_GPIODAT], 0x00);
    // With all GPIO data bits at 0 the multiplexer is disabled, so the model reports -1, no
    // channel.
    EXPECT_EQ(v.mux, -1);

    struct Row {
      uint32_t chan;
      uint8_t dat;
      int mux;
    };
    // The data bits are not the channel number: channel 0 needs 0x07 and channel 3 needs 0x04. The
    // last row asks for channel 7, which is out of range and lands on channel 3, with the message
    // looked for after the run.
    for (const Row& r : {Row{0, 0x07, 0}, Row{1, 0x02, 1}, Row{2, 0x01, 2}, Row{3, 0x04, 3}, Row{7, 0x04, 3}}) {
      // The bias line is raised before each selection so that the check for bit 3 has something to
      // see cleared.
      ADS1248_gpio3(1);
      ADS1248_gpio_ADG1609_mux(r.chan);
      v = sim::ads1248_view();
      EXPECT_EQ(v.regs[ADS1248_REG_GPIODAT], r.dat) << r.chan;
      EXPECT_EQ(v.gpio_levels & 0x08, 0) << "a selection clears the bias line";
      EXPECT_EQ(v.mux, r.mux) << r.chan;
    }
    ADS1248_gpio3(1);
    EXPECT_EQ(sim::ads1248_view().gpio_levels, 0x08);
    EXPECT_EQ(sim::ads1248_view().mux, -1);
    ADS1248_gpio3(0);
    EXPECT_EQ(sim::ads1248_view().gpio_levels, 0x00);
    ADS1248_gpio2(1);
    EXPECT_EQ(sim::ads1248_view().gpio_levels, 0x04);

    // The pair 4/6 packs into MUX0 as 4 * 8 + 6. In SYS0 the upper digit is the power of two of
    // the gain (8 is 2^3) and the lower one the index of the rate (640 SPS is 7, counting from 5
    // SPS as 0).
    pollADS1248_iso(4, 6, 1, 8, 640);
    v = sim::ads1248_view();
    EXPECT_EQ(v.regs[ADS1248_REG_MUX0], 4 * 8 + 6);
    EXPECT_EQ(v.regs[ADS1248_REG_VBIAS], 0x00);
    EXPECT_EQ(v.regs[ADS1248_REG_MUX1], 0x30);
    EXPECT_EQ(v.regs[ADS1248_REG_SYS0], 3 * 16 + 7);

    closeADS1248_iso();
    v = sim::ads1248_view();
    EXPECT_FALSE(v.powered);
    EXPECT_EQ(sim::gpio_level(GPIO_PORTD_BASE, GPIO_PIN_0 | GPIO_PIN_1 | GPIO_PIN_3), 0);
    // The data-ready line reads high when the converter has no power, so closing it looks the same
    // as having no result.
    EXPECT_TRUE(drdy_high());
  });
  EXPECT_NE(output().find("Mux channels are 0 to 3 in ADS1248_iso, error in arg for ADS1248_gpio_ADG1609_mux\r\n"),
            std::string::npos);
}

TEST_F(Ads1248, RegistersReadBackAfterStoppingContinuousOutput) {
  run([&] {
    open_front_end();
    ADS1248_gpio_ADG1609_mux(1);
    // This poll and the multiplexer selection before it leave the values that the register dump
    // below expects.
    pollADS1248_iso(1, 5, 1, 2, 20);
    // Continuous-output mode ignores RREG; SDATAC first.
    std::vector<uint8_t> in = spi({0x20, 0x03, 0xFF, 0xFF, 0xFF, 0xFF});
    EXPECT_TRUE(sim::ads1248_view().continuous);
    spi({0x16});
    EXPECT_FALSE(sim::ads1248_view().continuous);
    in = spi({0x20, 0x0E, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    // The first two replies were clocked in during the command bytes, so the register contents
    // begin at the third.
    const std::vector<uint8_t> regs(in.begin() + 2, in.end());
    // In register order from MUX0: 0x0D is the pair 1/5 (1 * 8 + 5), 0x12 is gain 2 with 20 SPS,
    // 0x00 0x00 0x40 is the full-scale register at 1.0, low byte first, and the final 0x02 is
    // GPIODAT with channel 1 selected.
    const std::vector<uint8_t> want = {0x0D, 0x00, 0x30, 0x12, 0x00, 0x00, 0x00, 0x00,
                                       0x00, 0x40, 0x90, 0xFF, 0x0F, 0x00, 0x02};
    EXPECT_EQ(regs, want);
    // A write of GPIODAT alone reads back; RDATA gives the last result.
    spi({0x4E, 0x00, 0x07});
    in = spi({0x2E, 0x00, 0xFF});
    EXPECT_EQ(in[2], 0x07);
    spi({0x14});
    EXPECT_TRUE(sim::ads1248_view().continuous);
  });
}

TEST_F(Ads1248, ConversionTimeFollowsTheDataRate) {
  struct Row {
    int sps;
    int trials;
  };
  const Row rows[] = {{5, 2}, {10, 3}, {20, 5}, {40, 5}, {80, 10}, {160, 10}, {320, 20}, {640, 20}, {1000, 40}, {2000, 40}};
  run([&] {
    open_front_end();
    for (const Row& r : rows) {
      const uint64_t before = sim::ads1248_view().conversions;
      const double t0 = sim::now_seconds();
      pollADS1248_iso(0, 6, r.trials, 1, r.sps);
      const double took = sim::now_seconds() - t0;
      // The first result takes one period plus a fixed extra time in seconds, hence the
      // multiplication by the rate; each further one takes a single period. Two trials at 5 SPS
      // need 0.4 s plus that extra.
      const double want = (1.0 + sim::kFirstConversionExtra * r.sps + (r.trials - 1)) / r.sps;
      // The allowance grows with the trials because each result also costs some time to be noticed
      // and read out.
      EXPECT_NEAR(took, want, 2e-4 + 60e-6 * r.trials) << r.sps << " SPS";
      // The count must equal the trials exactly: a result missed between two reads would show as
      // an additional conversion.
      EXPECT_EQ(sim::ads1248_view().conversions - before, uint64_t(r.trials)) << r.sps;
      // The rows stand in the order of the converter's rate codes, so a row's index is its code.
      EXPECT_NEAR(sim::ads1248_conversion_seconds(int(&r - rows), false), 1.0 / r.sps, 1e-12);
    }
  });
}

TEST_F(Ads1248, ChannelVoltagesGiveTheirCodes) {
  struct Row {
    const char* what;
    int input;       // quantity set
    int mux;         // -1: none, 8: bias line high
    int pos, neg, gain;
    double volts;
    int32_t code;
  };
  // A code is volts * gain * 2^23 / 2.048, or 4096000 per volt at gain 1. The ib row gives 0.25 *
  // 4 * 4096000 = 4096000, and 1 microvolt on ik gives 4.096, cut to 4. Values beyond 2.048 V stop
  // at the ends of the 24-bit range, and swapping the inputs changes the sign.
  const Row rows[] = {
      {"vtherm", sim::kFeVtherm, -1, 0, 6, 1, 1.0, 4096000},
      {"vrsi", sim::kFeVrsi, 3, 1, 6, 1, 0.0685, 280576},
      {"vrsi biased", sim::kFeVrsiB, 3, 1, 5, 1, -0.125, -512000},
      {"vrse", sim::kFeVrse, 0, 1, 6, 1, -0.5, -2048000},
      {"vrse biased", sim::kFeVrseB, 0, 1, 5, 1, -0.8, -3276800},
      {"vk", sim::kFeVk, 1, 1, 6, 1, -0.85, -3481600},
      {"ik", sim::kFeIk, 1, 1, 5, 1, 1.0e-6, 4},
      {"ib", sim::kFeIb, 2, 1, 6, 4, 0.25, 4096000},
      {"bias neg", sim::kFeBiasNeg, -1, 7, 6, 1, -1.6, -6553600},
      {"bias pos", sim::kFeBiasPos, 8, 7, 6, 1, 1.6, 6553600},
      {"vrse direct", sim::kFeVrse, -1, 4, 6, 1, -0.5, -2048000},
      {"full scale", sim::kFeVtherm, -1, 0, 6, 1, 2.5, 8388607},
      {"negative full scale", sim::kFeVtherm, -1, 0, 6, 1, -2.5, -8388608},
      {"gain 128", sim::kFeVtherm, -1, 0, 6, 128, 0.004, 2097152},
      {"reversed pair", sim::kFeVtherm, -1, 6, 0, 1, 1.0, -4096000},
  };
  run([&] {
    sim::set_front_end_noise(0.0);
    open_front_end();
    for (const Row& r : rows) {
      sim::set_front_end_volts(r.input, r.volts);
      if (r.mux == 8) ADS1248_gpio3(1);
      else if (r.mux >= 0) ADS1248_gpio_ADG1609_mux(uint32_t(r.mux));
      else ADS1248_gpio3(0);
      // The new voltage and multiplexer path get 10 ms before the poll starts.
      delay_msec(10);
      const float v = pollADS1248_iso(r.pos, r.neg, 3, r.gain, 20);
      EXPECT_EQ(sim::ads1248_view().last_code, r.code) << r.what;
      // The expected value is the code brought back to gain 1. The division is an integer one, but
      // the codes in the table divide exactly, such as 2097152 / 128 = 16384.
      const float want = static_cast<float>(r.code / r.gain) * kAds1248VoltsPerCode;
      EXPECT_FLOAT_EQ(v, want) << r.what;
      // Without noise the three results are identical, so their spread is exactly zero.
      EXPECT_EQ(sys_samp.AD24_std, 0.0f) << r.what;
      sim::set_front_end_volts(r.input, NAN);
    }
  });
}

TEST_F(Ads1248, TrialsGainAndRateLimits) {
  float one = 0, none = 0, gain3 = 0;
  float std_one = -1, std_none = -1;
  uint64_t many = 0;
  uint8_t sys0_bad = 0xFF;
  run([&] {
    sim::set_front_end_noise(0.0);
    sim::set_front_end_volts(sim::kFeVtherm, 0.5);
    open_front_end();
    const uint64_t before = sim::ads1248_view().conversions;
    // One trial over the maximum: the poll must print its notice and take 120 results, as counted
    // on the next line.
    pollADS1248_iso(0, 6, 121, 1, 2000);
    many = sim::ads1248_view().conversions - before;
    one = pollADS1248_iso(0, 6, 1, 1, 1000);
    std_one = sys_samp.AD24_std;
    // Back to the marker value, so that the poll with zero trials has to store its own 0.0 instead
    // of leaving the one from the poll before.
    sys_samp.AD24_std = -1;
    none = pollADS1248_iso(0, 6, 0, 1, 1000);
    std_none = sys_samp.AD24_std;
    gain3 = pollADS1248_iso(0, 6, 2, 3, 1000);
    // Gain 3 is not supported and falls back to gain code 0, while the rate keeps its code 8 for
    // 1000 SPS, giving 0x08.
    EXPECT_EQ(sim::ads1248_view().regs[ADS1248_REG_SYS0], 0x08);
    // Here the gain is valid and the rate is not: gain 2 is code 1 in the upper digit and the rate
    // falls back to code 0, 5 SPS, giving 0x10.
    sys0_bad = ADS1248_gain_sps(2, 7);
  });
  EXPECT_EQ(many, 120u);
  EXPECT_FLOAT_EQ(one, 2048000 * kAds1248VoltsPerCode);
  EXPECT_EQ(std_one, 0.0f);
  EXPECT_EQ(none, 0.0f);
  EXPECT_EQ(std_none, 0.0f);
  EXPECT_FLOAT_EQ(gain3, one);   // measured and scaled at gain 1
  EXPECT_EQ(sys0_bad, 0x10);
  const std::string& out = output();
  EXPECT_NE(out.find("MAX TRIALS is 120 in ADS1248_iso, more trials (avg) than 120 was requested, edit "
                     "pollADS1248_iso() and recompile\r\n"),
            std::string::npos);
  EXPECT_NE(out.find("\r\n\r\nUnrecognized PGA gain. Setting to 1."), std::string::npos);
  EXPECT_NE(out.find("\r\n\r\nUnrecognized data rate. Setting to 5 sps."), std::string::npos);
}

TEST_F(Ads1248, DataReadyFollowsConversionsReadsAndRestarts) {
  run([&] {
    // Taken before the open, because the power-up time counts from there. The 100 ms wait inside
    // open_front_end() ends before the first result is due at about 216 ms, so the line is still
    // high afterwards.
    const double t_open = sim::now_seconds();
    open_front_end();
    // Reset defaults: 5 SPS; power-up takes 16 ms, the first result one period later.
    EXPECT_TRUE(drdy_high());
    while (drdy_high()) CPUPoll();
    EXPECT_NEAR(sim::now_seconds() - t_open, 0.016 + 0.2 + sim::kFirstConversionExtra, 1e-3);
    // The first clock of a read takes it high; an unread result is replaced by the next.
    spi({0xFF});
    EXPECT_TRUE(drdy_high());
    const double t1 = sim::now_seconds();
    while (drdy_high()) CPUPoll();
    EXPECT_NEAR(sim::now_seconds() - t1, 0.2, 1e-3);
    const uint64_t n = sim::ads1248_view().conversions;
    // A result has just arrived, so at 200 ms per conversion 450 ms holds exactly two more. Nobody
    // reads them, yet the line stays low and the count goes on.
    delay_msec(450);
    EXPECT_FALSE(drdy_high());
    EXPECT_EQ(sim::ads1248_view().conversions, n + 2);
    // A write to the rate register restarts: no result until one new period has passed.
    spi({0x43, 0x00, 0x09});
    EXPECT_TRUE(drdy_high());
    const double t2 = sim::now_seconds();
    while (drdy_high()) CPUPoll();
    // The write to register 3 chose rate code 9, 2000 SPS, so the new period is 0.5 ms.
    EXPECT_NEAR(sim::now_seconds() - t2, 0.0005 + sim::kFirstConversionExtra, 1e-4);
    // START low: the conversion under way ends, then no more.
    GPIOPinWrite(GPIO_PORTE_BASE, GPIO_PIN_2, 0);
    const uint64_t m = sim::ads1248_view().conversions;
    delay_msec(20);
    // At 2000 SPS these 20 ms would bring about 40 results if START did not hold the converter;
    // only the one already under way may still be counted.
    EXPECT_LE(sim::ads1248_view().conversions, m + 1);
    GPIOPinWrite(GPIO_PORTE_BASE, GPIO_PIN_2, GPIO_PIN_2);
    delay_msec(20);
    // About 40 conversions fit in 20 ms; asking for 30 leaves room for the restart.
    EXPECT_GE(sim::ads1248_view().conversions, m + 30);
    closeADS1248_iso();
    EXPECT_TRUE(drdy_high());
  });
}

TEST_F(Ads1248, ReadingOfASilentFrontEndEnds) {
  // Starting at 1 lets the 0.0 checks after the run tell a returned zero from a poll that never
  // ran.
  float v_off = 1, v_gone = 1;
  double t_off = 0, t_gone = 0;
  run([&] {
    // Never powered: the data-ready line stays high.
    double t0 = sim::now_seconds();
    v_off = pollADS1248_iso(0, 6, 5, 1, 20);
    t_off = sim::now_seconds() - t0;
    EXPECT_EQ(sys_samp.AD24_std, 0.0f);
    // Converter gone while open.
    open_front_end();
    // The converter vanishes after a normal set-up, so the poll has to end by its own time limit
    // and not by any state noted at opening.
    sim::set_ads1248_present(false);
    t0 = sim::now_seconds();
    v_gone = pollADS1248_iso(0, 6, 10, 1, 40);
    t_gone = sim::now_seconds() - t0;
    sim::set_ads1248_present(true);
    closeADS1248_iso();
  });
  EXPECT_EQ(v_off, 0.0f);
  EXPECT_EQ(v_gone, 0.0f);
  // The whole poll lasts one ready limit, not one per trial: the first result that fails to come
  // ends it, although five were asked for.
  EXPECT_NEAR(t_off, ADS1248_ready_limit_ms(20) / 1000.0, 0.01);
  EXPECT_NEAR(t_gone, ADS1248_ready_limit_ms(40) / 1000.0, 0.01);
  EXPECT_EQ(ADS1248_ready_limit_ms(5), 900u);
  // A rate that is not in the table gets the same limit as the slowest one, 5 SPS.
  EXPECT_EQ(ADS1248_ready_limit_ms(3), 900u);
}

TEST_F(Ads1248, DefaultWaterReadsAsPlausibleSeawater) {
  double vt = 0, vi = 0, ve = 0;
  float sd = 0;
  run([&] {
    open_front_end();
    vt = pollADS1248_iso(0, 6, 10, 1, 20);
    ADS1248_gpio_ADG1609_mux(3);
    delay_msec(10);
    // Multiplexer channel 3 carries the internal-reference voltage and channel 0 the external one;
    // both are measured on the pair 1/6.
    vi = pollADS1248_iso(1, 6, 10, 1, 20);
    sd = sys_samp.AD24_std;
    ADS1248_gpio_ADG1609_mux(0);
    delay_msec(10);
    ve = pollADS1248_iso(1, 6, 10, 1, 20);
    closeADS1248_iso();
  });
  const sim::WaterVolts w = sim::water_volts(15.0, 35.0, 8.0);
  EXPECT_NEAR(vt, w.vtherm, 10e-6);
  EXPECT_NEAR(vi, w.vrsi, 10e-6);
  EXPECT_NEAR(ve, w.vrse, 10e-6);
  EXPECT_GT(sd, 0.0f);   // a little noise
  EXPECT_LT(sd, 10e-6f);
  // The measured temperature, not the nominal 15 C, goes into both pH equations, so the whole
  // chain is checked. An error of 10 microvolts at 0.0572 V per unit is only about 0.0002 pH, well
  // inside the 0.002 allowed.
  const double t = temp_of(vt);
  EXPECT_NEAR(t, 15.0, 0.01);
  EXPECT_NEAR(ph_int(vi, t), 8.0, 0.002);
  EXPECT_NEAR(ph_ext(ve, t, 35.0), 8.0, 0.002);
}

class Ads1248Water : public Ads1248 {
 protected:
  void configure(sim::BoardConfig& c) override {
    c.world.water_temp_c = 4.0;
    c.world.water_salinity = 33.0;
    c.world.water_ph = 7.6;
    c.world.noise_volts = 0.0;
    // Each bit of volts_set marks one input whose voltage is taken from volts[] instead of being
    // derived from the water; the bit number is the input's index.
    c.world.volts_set = 1u << sim::kFeBiasPos;
    c.world.volts[sim::kFeBiasPos] = 1.25;
  }
};

TEST_F(Ads1248Water, ChosenWaterAndChannelRoundTrip) {
  struct Case {
    double t, s, ph;
  };
  // This part needs no board: the voltages the model computes for a given water must come back as
  // that water through the equations at the top, cold and warm alike.
  for (const Case& c : {Case{4.0, 33.0, 7.6}, Case{28.0, 36.5, 8.2}, Case{-1.5, 34.0, 7.9}}) {
    const sim::WaterVolts w = sim::water_volts(c.t, c.s, c.ph);
    const double t = temp_of(w.vtherm);
    EXPECT_NEAR(t, c.t, 1e-6);
    EXPECT_NEAR(ph_int(w.vrsi, t), c.ph, 1e-9);
    EXPECT_NEAR(ph_ext(w.vrse, t, c.s), c.ph, 1e-9);
  }
  double vt = 0, bias = 0;
  run([&] {
    open_front_end();
    vt = pollADS1248_iso(0, 6, 2, 1, 40);
    ADS1248_gpio3(1);
    delay_msec(10);
    bias = pollADS1248_iso(7, 6, 1, 1, 40);
  });
  // One code is 2.048 / 2^23, about 0.24 microvolts, so the tolerance is roughly two codes. It can
  // be that tight because this fixture turns the noise off.
  EXPECT_NEAR(vt, sim::water_volts(4.0, 33.0, 7.6).vtherm, 0.5e-6);
  EXPECT_NEAR(bias, 1.25, 0.5e-6);
  EXPECT_EQ(sim::front_end_input("bias_pos"), sim::kFeBiasPos);
  EXPECT_EQ(sim::front_end_input("vrse_b"), sim::kFeVrseB);
  EXPECT_EQ(sim::front_end_input("nope"), -1);
}

TEST(Ads1248Options, WaterAndChannelsFromTheCommandLine) {
  sim::BoardConfig::SensorWorld w;
  EXPECT_EQ(sim::parse_water_option("4.5,33,7.75", w), "");
  EXPECT_EQ(w.water_temp_c, 4.5);
  EXPECT_EQ(w.water_salinity, 33.0);
  EXPECT_EQ(w.water_ph, 7.75);
  EXPECT_EQ(w.water_nitrate, 0.0);
  EXPECT_EQ(sim::parse_water_option("4.5,33,7.75,25", w), "");   // with the water's nitrate
  EXPECT_EQ(w.water_nitrate, 25.0);
  EXPECT_EQ(sim::parse_front_end_option("vtherm=1.2,bias_neg=-1.5,noise=0", w), "");
  // Only the named inputs get a bit; the noise setting is kept apart and gets none.
  EXPECT_EQ(w.volts_set, (1u << sim::kFeVtherm) | (1u << sim::kFeBiasNeg));
  EXPECT_EQ(w.volts[sim::kFeVtherm], 1.2);
  EXPECT_EQ(w.volts[sim::kFeBiasNeg], -1.5);
  EXPECT_EQ(w.noise_volts, 0.0);
  EXPECT_TRUE(w.ads1248_present);
  EXPECT_EQ(sim::parse_front_end_option("absent", w), "");
  EXPECT_FALSE(w.ads1248_present);
  // Kept to show that the rejected options below leave the temperature alone, including those such
  // as "50,35,8" whose first number would parse.
  const sim::BoardConfig::SensorWorld before = w;
  // These cover too few and too many fields, a negative nitrate, text in place of a number, values
  // out of range and an empty option.
  for (const char* bad : {"15,35", "15,35,8,1,2", "15,35,8,-1", "15,35,8,x", "x,35,8", "15,35,15", "15,1000,8", "50,35,8", ""})
    EXPECT_NE(sim::parse_water_option(bad, w), "") << bad;
  for (const char* bad : {"vtherm", "vtherm=", "vtherm=3", "foo=1", "noise=1", "vrsi=0.1,,"})
    EXPECT_NE(sim::parse_front_end_option(bad, w), "") << bad;
  EXPECT_EQ(w.water_temp_c, before.water_temp_c);
}

// Water colder than the divider's full-scale point clips at the converter's full scale: the
// board reads the clip temperature, and the program is told so.
class Ads1248ColdWater : public Ads1248 {
 protected:
  void configure(sim::BoardConfig& c) override {
    c.world.water_temp_c = -4.0;
    c.world.noise_volts = 0.0;
  }
};

TEST_F(Ads1248ColdWater, ThermistorClipsAtFullScaleAndTheNoticeSaysWhere) {
  // The clip is where the divider reaches 2.048 V: 20000 / (3.3 / 2.048 - 1) is about 32716 Ohm,
  // which the polynomial turns into -2.46 C.
  const double clip = sim::thermistor_clip_celsius();
  EXPECT_NEAR(clip, -2.458, 0.01);
  EXPECT_NEAR(sim::water_volts(clip, 35.0, 8.0).vtherm, sim::kFrontEndFullScale, 1e-6);
  double vt = 0;
  run([&] {
    open_front_end();
    vt = pollADS1248_iso(0, 6, 2, 1, 40);
  });
  EXPECT_NEAR(vt, sim::kFrontEndFullScale, 1e-6);
  // The water is at -4 C, but the reading stops at the clip temperature.
  EXPECT_NEAR(temp_of(vt), clip, 0.001);

  const std::string n = sim::front_end_range_notice(cfg.world);
  EXPECT_NE(n.find("water at -4.00 C"), std::string::npos) << n;
  EXPECT_NE(n.find("below -2.46 C"), std::string::npos) << n;
  // The option's help names the same temperature.
  EXPECT_NE(std::string(sim::kWaterOptionHelp).find("Below -2.46 C"), std::string::npos);

  sim::BoardConfig::SensorWorld w;
  EXPECT_EQ(sim::front_end_range_notice(w), "");   // 15 C seawater is in range
  w.water_temp_c = -2.0;
  EXPECT_EQ(sim::front_end_range_notice(w), "");
  // Only vk is out of range: vrsi at 2.0 V is still below 2.048 V, so the notice must hold a
  // single line.
  ASSERT_EQ(sim::parse_front_end_option("vk=-2.2,vrsi=2.0", w), "");
  EXPECT_EQ(sim::front_end_range_notice(w),
            "vk at -2.200 V is past the converter's full scale of +-2.048 V; it reads as -2.048 V\n");
  // With no converter fitted nothing can clip, so the same voltages give no notice.
  w.ads1248_present = false;
  EXPECT_EQ(sim::front_end_range_notice(w), "");
}

TEST_F(Ads1248, ReferenceCalibrationAndMonitorSelections) {
  struct Row {
    const char* what;
    std::initializer_list<uint8_t> wreg;   // written from MUX0 on
    int32_t code;
  };
  // In each command the low digit of the first byte is the starting register and the second byte
  // the count less one. With 0.5 V applied the plain code is 2048000. The offset bytes E8 03 00
  // are 1000, low byte first, and are subtracted; the full-scale value 0x200000 is half of the
  // normal 0x400000 and halves the code. Without a working reference the code sits at its maximum.
  const Row rows[] = {
      {"internal reference", {0x40, 0x03, 0x06, 0x00, 0x30, 0x00}, 2048000},
      {"internal reference off", {0x40, 0x03, 0x06, 0x00, 0x10, 0x00}, 8388607},
      {"external REF0 selected", {0x40, 0x03, 0x06, 0x00, 0x20, 0x00}, 8388607},
      {"inputs shorted", {0x40, 0x03, 0x06, 0x00, 0x31, 0x00}, 0},
      {"gain calibration at PGA 16", {0x40, 0x03, 0x06, 0x00, 0x32, 0x40}, 8388607},
      {"offset register", {0x40, 0x06, 0x06, 0x00, 0x30, 0x00, 0xE8, 0x03, 0x00}, 2048000 - 1000},
      {"full-scale register", {0x40, 0x09, 0x06, 0x00, 0x30, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x20}, 1024000},
  };
  run([&] {
    sim::set_front_end_noise(0.0);
    sim::set_front_end_volts(sim::kFeVtherm, 0.5);
    open_front_end();
    for (const Row& r : rows) {
      // The calibration registers keep their values from row to row, so without these two writes
      // the offset of 1000 would also lower the full-scale row's code.
      spi({0x44, 0x02, 0x00, 0x00, 0x00});   // offset back to 0
      spi({0x47, 0x02, 0x00, 0x00, 0x40});   // full scale back to 1.0
      spi(r.wreg);
      while (drdy_high()) CPUPoll();
      // In continuous-output mode the result comes out without a command, highest byte first,
      // while 0xFF is clocked in.
      const std::vector<uint8_t> b = spi({0xFF, 0xFF, 0xFF});
      int32_t code = int32_t(uint32_t(b[0]) << 16 | uint32_t(b[1]) << 8 | b[2]);
      // Extends the sign from 24 to 32 bits: 0xFFFFFF becomes -1.
      if (code & 0x800000) code -= 0x1000000;
      EXPECT_EQ(code, r.code) << r.what;
    }
  });
}
