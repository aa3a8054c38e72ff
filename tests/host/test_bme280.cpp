// Environment sensor driver against the BME280 / BMP280 model on I2C0.
#include <cmath>
#include <cstdint>
#include <string>

#include "bme280_model.h"
#include "board_setup.h"
#include "driverlib.h"
#include "sim_fixture.h"
#include "board/console_io/uartstdio.h"
#include "board/drivers/bme280.h"
#include "board/drivers/board_util.h"
#include "board/drivers/i2c0.h"
#include "board/records/system.h"

namespace {

class Bme280 : public simtest::BroughtUpBoard {
 protected:
  // Clearing the record comes last, so that a chip id or calibration left by the bring-up or by an
  // earlier test in the same process cannot satisfy a check. Each test therefore has to call
  // bme280_init() itself.
  void bring_up() override {
    simtest::bring_up_as_startup();
    bme280_data = {};   // as after a reset
  }
};

}  // namespace

TEST_F(Bme280, InitReadsIdentityCalibrationAndSetsUp) {
  int rc = -1;
  run([&] { rc = bme280_init(); });
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(bme280_data.chip_id, 0x60);
  // The expected coefficients come from the model, so these checks cover how the driver reads the
  // registers and puts their bytes together, signs included.
  const sim::Bme280Calibration& c = sim::bme280_calibration();
  EXPECT_EQ(bme280_data.dig_t1, c.t1);
  EXPECT_EQ(bme280_data.dig_t2, c.t2);
  EXPECT_EQ(bme280_data.dig_t3, c.t3);
  EXPECT_EQ(bme280_data.dig_p1, c.p1);
  EXPECT_EQ(bme280_data.dig_p5, c.p5);
  EXPECT_EQ(bme280_data.dig_p9, c.p9);
  EXPECT_EQ(bme280_data.dig_h1, c.h1);
  EXPECT_EQ(bme280_data.dig_h2, c.h2);
  EXPECT_EQ(bme280_data.dig_h3, c.h3);
  EXPECT_EQ(bme280_data.dig_h4, c.h4);
  EXPECT_EQ(bme280_data.dig_h5, c.h5);
  EXPECT_EQ(bme280_data.dig_h6, c.h6);
  const sim::Bme280View v = sim::bme280_view();
  EXPECT_EQ(v.ctrl_hum, 0x01);
  // The mask drops the two mode bits, leaving the oversampling fields: 0x24 is 001 for temperature
  // and 001 for pressure.
  EXPECT_EQ(v.ctrl_meas & 0xFC, 0x24);
  EXPECT_EQ(v.config, 0x00);
  // Nothing measured into the record yet.
  EXPECT_EQ(bme280_get_fTemperature(), 0.0f);
  EXPECT_EQ(bme280_get_uiHumidity(), 0u);
  EXPECT_EQ(bme280_get_fPressure(), 0.0f);
}

TEST_F(Bme280, CompensationRoundTrip) {
  struct Row {
    double t, h, p;
  };
  // Humidities inside the range end in .5, which keeps the truncated whole percent away from an
  // edge: 35.5 give or take 0.02 is still 35. The rows with 0 and 100 percent try both ends.
  const Row rows[] = {{16.0, 35.5, 1008.0}, {-10.25, 5.5, 800.0},  {25.0, 50.5, 1013.25},
                      {40.5, 90.5, 1100.0}, {0.0, 100.0, 950.0},   {-39.5, 0.0, 300.0},
                      {84.75, 60.5, 1050.5}};
  run([&] {
    ASSERT_EQ(bme280_init(), 0);
    for (const Row& r : rows) {
      sim::set_env_conditions(r.t, r.h, r.p);
      ASSERT_EQ(bme280_read_data(), 0);
      // The integer results are scaled: hundredths of a degree, 1/1024 percent and 1/256 Pa. For
      // the 25.0, 50.5, 1013.25 row that is 2500, 51712 and 25939200. The f and ui getters give
      // degrees, whole percent and hPa.
      EXPECT_NEAR(bme280_get_temperature(&bme280_data), r.t * 100.0, 1.0) << r.t;
      EXPECT_NEAR(bme280_get_humidity(&bme280_data) / 1024.0, r.h, 0.02) << r.h;
      EXPECT_NEAR(bme280_get_pressure(&bme280_data) / 256.0, r.p * 100.0, 1.0) << r.p;
      EXPECT_NEAR(bme280_get_fTemperature(), r.t, 0.011) << r.t;
      EXPECT_EQ(bme280_get_uiHumidity(), uint32_t(r.h)) << r.h;
      EXPECT_NEAR(bme280_get_fPressure(), r.p, 0.011) << r.p;
    }
  });
}

TEST_F(Bme280, DatasheetExampleValues) {
  // The datasheet's worked example of the temperature and pressure formulas.
  run([&] {
    // A failed ASSERT leaves only this lambda; the checks after run() are still carried out.
    ASSERT_EQ(bme280_init(), 0);
    sim::set_env_raw(519888, 415148, 0x8000);
    bme280_read_data();
  });
  // The two results belong together: (128422 * 5 + 128) >> 8 = 2508, which is 25.08 degrees.
  EXPECT_EQ(bme280_data.comp_temp, 2508);
  EXPECT_EQ(bme280_data.t_fine, 128422);
  EXPECT_NEAR(bme280_data.comp_press / 256.0, 100653.27, 0.05);   // the floating-point form's value
  // The round trip relies on the model to turn air values into raw readings, so an error shared by
  // model and driver would cancel out there. Here both must give identical integers for raw values
  // with known results.
  const sim::Bme280Compensated m = sim::bme280_compensate(519888, 415148, 0x8000);
  EXPECT_EQ(m.temp, bme280_data.comp_temp);
  EXPECT_EQ(m.press, bme280_data.comp_press);
  EXPECT_EQ(m.humidity, bme280_data.comp_humidity);
  EXPECT_EQ(m.t_fine, bme280_data.t_fine);
}

TEST_F(Bme280, ForcedMeasurementTakesHalfASecond) {
  double took = 0;
  uint64_t before = 0, after = 0;
  run([&] {
    bme280_init();
    before = sim::bme280_view().measurements;
    const double t0 = sim::now_seconds();
    bme280_read_data();
    took = sim::now_seconds() - t0;
    after = sim::bme280_view().measurements;
  });
  // The time is simulated. The lower bound shows that bme280_read_data() itself waits out the half
  // second, and the counter below that it triggers exactly one measurement.
  EXPECT_GE(took, 0.5);
  EXPECT_LT(took, 0.51);
  EXPECT_EQ(after, before + 1);
}

// Starting and reading are separate calls here, so a caller can do other work in between.
// bme280_read_forced() returns 0 once it has taken the values and 1 if the measurement is not
// finished within the given milliseconds.
TEST_F(Bme280, SplitMeasurementWaitsBoundedly) {
  int early = -1, ready = -1, stuck = -1, late = -1;
  double t_ready = 0, t_stuck = 0;
  float temp_before_stuck = 0, temp_after_stuck = 1;
  run([&] {
    ASSERT_EQ(bme280_init(), 0);
    delay_msec(20);
    sim::set_env_conditions(12.5, 40.5, 1001.0);
    ASSERT_EQ(bme280_start_forced(), 0);
    early = bme280_read_forced(0);   // 8 ms of measuring left
    double t0 = sim::now_seconds();
    // Picks up the measurement that the zero-wait call found unfinished, and returns as soon as it
    // ends, in under 10 ms.
    ready = bme280_read_forced(kBme280StatusWaitMs);
    t_ready = sim::now_seconds() - t0;
    temp_before_stuck = bme280_get_fTemperature();

    // The air changes before the sensor sticks, so a failed read that still updated the record
    // would show up as a temperature other than 12.5.
    sim::set_env_conditions(30.0, 10.5, 900.0);
    sim::set_env_stuck(true);
    bme280_start_forced();
    t0 = sim::now_seconds();
    // The sensor stays busy, so the whole 20 ms is used up; the check below allows about 21 ms,
    // give or take 3.
    stuck = bme280_read_forced(20);
    t_stuck = sim::now_seconds() - t0;
    temp_after_stuck = bme280_get_fTemperature();

    sim::set_env_stuck(false);
    bme280_start_forced();
    delay_msec(200);   // the rest of a sample
    t0 = sim::now_seconds();
    // The measurement ended during the delay, so this read has nothing to wait for and must return
    // within 3 ms.
    late = bme280_read_forced(kBme280StatusWaitMs);
    EXPECT_LT(sim::now_seconds() - t0, 0.003);
  });
  EXPECT_EQ(early, 1);
  EXPECT_EQ(ready, 0);
  EXPECT_LT(t_ready, 0.010);
  EXPECT_NEAR(temp_before_stuck, 12.5f, 0.011f);
  EXPECT_EQ(stuck, 1);
  EXPECT_NEAR(t_stuck, 0.021, 0.003);
  EXPECT_EQ(temp_after_stuck, temp_before_stuck);   // a failed read keeps the values
  EXPECT_EQ(late, 0);
  EXPECT_NEAR(bme280_get_fTemperature(), 30.0f, 0.011f);
  EXPECT_EQ(bme280_get_uiHumidity(), 10u);
}

TEST_F(Bme280, RangeLimitsAndDewPoint) {
  float t1 = 0, h1 = 0, t2 = 0, h2 = 0, t3 = 0, h3 = 0;
  run([&] {
    bme280_init();
    sim::set_env_conditions(22.5, 40.5, 1000.0);
    // Humidity comes back as whole percent even though it is a float: 40.5 is expected as 40.
    bme280_ReadTempHumidity(&t1, &h1);
    sim::set_env_conditions(-20.0, 100.0, 1000.0);
    // Out-of-range values are replaced by markers: -100 for the temperature and -1 for the
    // humidity.
    EXPECT_EQ(bme280_ReadTempHumidity(&t2, &h2), 1);
    // Each value is judged on its own: 125 degrees gives the marker, while 99.5 percent is still
    // delivered as 99.
    sim::set_env_conditions(125.0, 99.5, 1000.0);
    bme280_ReadTempHumidity(&t3, &h3);
  });
  EXPECT_NEAR(t1, 22.5f, 0.011f);
  EXPECT_EQ(h1, 40.0f);
  EXPECT_EQ(t2, -100.0f);
  EXPECT_EQ(h2, -1.0f);
  EXPECT_EQ(t3, -100.0f);
  EXPECT_EQ(h3, 99.0f);
  // In saturated air the dew point equals the air temperature, which gives an exact expectation on
  // both sides of zero.
  for (float t : {-5.0f, 0.0f, 12.5f, 30.0f}) EXPECT_NEAR(bme280_calc_dewpoint(t, 100.0f), t, 1e-4f) << t;
  EXPECT_NEAR(bme280_calc_dewpoint(25.0f, 50.0f), 13.86f, 0.05f);
}

TEST_F(Bme280, ConsoleTestPrintsUntilAKey) {
  run([&] {
    bme280_init();
    sim::set_env_conditions(21.25, 45.5, 1012.5);
    // The key has to be scheduled beforehand, because bme280_test() keeps running until it
    // arrives.
    console.send_at(sim::now_seconds() + 2.2, "x\r");
    bme280_test();
  });
  const std::string& out = output();
  EXPECT_NE(out.find("bme280 temperature:     21.25  C\r\n"), std::string::npos);
  EXPECT_NE(out.find("bme280 humidity:        45       percent RH\r\n"), std::string::npos);
  EXPECT_NE(out.find("bme280 pressure:      1012.50  hPa\r\n"), std::string::npos);
  size_t n = 0;
  // Counts the printed rounds by their pressure line; searching on from at + 1 steps past the
  // match just found. Two or three rounds are accepted before the key at 2.2 s.
  for (size_t at = out.find("bme280 pressure:"); at != std::string::npos; at = out.find("bme280 pressure:", at + 1)) ++n;
  EXPECT_GE(n, 2u);
  EXPECT_LE(n, 3u);
}

class Bmp280 : public Bme280 {
 protected:
  void configure(sim::BoardConfig& c) override {
    c.world.env_chip_id = 0x58;
    c.world.env_temp_c = 18.5;
    // Not zero, so the humidity of 0 expected from this chip cannot simply be the air's own value.
    c.world.env_humidity = 55.0;
    c.world.env_pressure_hpa = 990.0;
  }
};

TEST_F(Bmp280, MeasuresTemperatureAndPressureOnly) {
  int rc = -1;
  // Starts at 7 so that the 0 checked below must have been written by bme280_getValues().
  uint32_t h = 7;
  float t = 0, p = 0;
  run([&] {
    rc = bme280_init();
    // No separate read is needed: bme280_init() leaves the record without measured values, so the
    // 18.5 degrees and 990 hPa must come from a measurement made by this call.
    bme280_getValues(&h, &t, &p);
  });
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(bme280_data.chip_id, 0x58);
  EXPECT_EQ(sim::bme280_view().ctrl_hum, 0x00);
  EXPECT_NEAR(t, 18.5f, 0.011f);
  EXPECT_NEAR(p, 990.0f, 0.011f);
  EXPECT_EQ(h, 0u);
  EXPECT_EQ(bme280_data.comp_humidity, 0u);
}

class NoEnvSensor : public Bme280 {
 protected:
  void configure(sim::BoardConfig& c) override { c.world.env_chip_id = 0; }
};

// With no chip found, the calls must return without waiting: a normal bme280_read_data() alone
// takes half a second, while all four timed calls together get 10 ms. The outputs start at 1 to
// show that zeros are really written.
TEST_F(NoEnvSensor, EverythingAnswersAtOnceAndReadsZero) {
  int rc = -1, start = -1, read = -1;
  double took = 0;
  float t = 1, h = 1;
  run([&] {
    rc = bme280_init();
    const double t0 = sim::now_seconds();
    bme280_read_data();
    start = bme280_start_forced();
    read = bme280_read_forced(kBme280StatusWaitMs);
    bme280_ReadTempHumidity(&t, &h);
    took = sim::now_seconds() - t0;
  });
  EXPECT_EQ(rc, 1);
  EXPECT_EQ(start, 1);
  EXPECT_EQ(read, 1);
  EXPECT_LT(took, 0.01);
  EXPECT_EQ(bme280_get_fTemperature(), 0.0f);
  EXPECT_EQ(bme280_get_uiHumidity(), 0u);
  EXPECT_EQ(t, 0.0f);
  EXPECT_EQ(h, 0.0f);
}

TEST_F(Bme280, SensorLostAfterStartUpDoesNotHang) {
  int read = -1;
  double took = 0;
  run([&] {
    ASSERT_EQ(bme280_init(), 0);
    // Removed only after a successful init, so the record still holds a valid chip id and
    // calibration, unlike in the NoEnvSensor case.
    sim::set_env_sensor(0);   // the address stops answering; the bus reads back garbage
    const double t0 = sim::now_seconds();
    bme280_read_data();
    bme280_start_forced();
    read = bme280_read_forced(10);
    took = sim::now_seconds() - t0;
  });
  EXPECT_EQ(read, 1);
  // 0.5 s is the measuring time of bme280_read_data(); the rest is an allowance for status waits
  // and bus traffic.
  EXPECT_LT(took, 0.5 + 0.2 + 0.02);
}

TEST(Bme280Options, VariantAndAirFromTheCommandLine) {
  sim::BoardConfig::SensorWorld w;
  EXPECT_EQ(w.env_chip_id, 0x60);
  EXPECT_EQ(sim::parse_env_sensor_option("bmp280", w), "");
  EXPECT_EQ(w.env_chip_id, 0x58);
  EXPECT_EQ(sim::parse_env_sensor_option("none", w), "");
  EXPECT_EQ(w.env_chip_id, 0);
  EXPECT_EQ(sim::parse_env_sensor_option("bme280", w), "");
  EXPECT_EQ(w.env_chip_id, 0x60);
  EXPECT_NE(sim::parse_env_sensor_option("bme680", w), "");
  EXPECT_EQ(sim::parse_housing_option("22.5,40,1013.25", w), "");
  EXPECT_EQ(w.env_temp_c, 22.5);
  EXPECT_EQ(w.env_humidity, 40.0);
  EXPECT_EQ(w.env_pressure_hpa, 1013.25);
  // The list covers too few and too many fields, humidity above 100 percent, a pressure that is
  // too low, and text that is not a number.
  for (const char* bad : {"22", "22,40", "22,40,1013,1", "22,140,1013", "22,40,50", "a,b,c"})
    EXPECT_NE(sim::parse_housing_option(bad, w), "") << bad;
  // Rejected input must leave the earlier values alone. All but the last bad string begin with 22,
  // so a partial write would show as 22 instead of 22.5.
  EXPECT_EQ(w.env_temp_c, 22.5);
}
