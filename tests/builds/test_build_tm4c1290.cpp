// The 128-pin TM4C1290NCPDT build: its pin map on the package's GPIO model (every alternate
// function by the pin-configure code the map assigns), the console after it, and the
// instrument ports where that map routes them.
#include "pin_map_check.h"
#include "board/drivers/serial.h"

namespace {

using pincheck::Is;
constexpr uint32_t PD = GPIO_PORTD_BASE, PF = GPIO_PORTF_BASE, PG = GPIO_PORTG_BASE, PH = GPIO_PORTH_BASE,
                   PK = GPIO_PORTK_BASE, PM = GPIO_PORTM_BASE, PP = GPIO_PORTP_BASE, PQ = GPIO_PORTQ_BASE;

constexpr pincheck::Gpio kGpios[] = {
    {PH, 0, Is::kOut},     {PH, 1, Is::kIn},     {PH, 3, Is::kInPullUp},
    {PG, 2, Is::kOutHigh}, {PG, 3, Is::kOutHigh},
    {PQ, 0, Is::kOut},     {PK, 5, Is::kOut},    {PK, 4, Is::kOut},  {PM, 7, Is::kOut},
    {PM, 6, Is::kIn},      {PM, 5, Is::kOut},    {PM, 4, Is::kOut},  {PP, 0, Is::kOut},
    {PP, 1, Is::kIn},      {PD, 6, Is::kOut},    {PD, 7, Is::kOut},
    // Kept for the board's own functions: watchdog enable and pet, the LEDs.
    {PF, 0, Is::kOutHigh}, {PF, 1, Is::kOutLow}, {PF, 2, Is::kOutLow}, {PF, 3, Is::kOutHigh},
};
constexpr pincheck::Alt kAlts[] = {
    {0x91C05, false, 8},                                           // PK7 real-time-clock output
    {0x10802}, {0x10C02, true},                                    // I2C0 clock, data
    {0x60002}, {0x60402, true},                                    // I2C1
    {0x3040F}, {0x3000F}, {0x3080F}, {0x30C0F},                    // SSI2
    {0x4100F}, {0x4140F}, {0x1100F}, {0x1140F},                    // SSI1
    {0x90001}, {0x90401}, {0x21801}, {0x21C01}, {0x21001}, {0x21401},   // UART4, 5, 7
    {0x1}, {0x401}, {0xE1001}, {0xE1401}, {0x80001}, {0x80401},     // UART0, 1, 3
    {0x1801}, {0x1C01},                                            // UART2
};

class Ncpdt128 : public pincheck::PinMapBoard {
 protected:
  sim::Package package() const override { return sim::Package::TM4C1290NCPDT; }
};

TEST_F(Ncpdt128, PinsEndUpAsTheMapSets) {
  run_map_and_type();
  for (const auto& g : kGpios) pincheck::expect_gpio(g);
  for (const auto& a : kAlts) pincheck::expect_alt(a);
  EXPECT_TRUE(sim::gpio_pin_state(PD, 7).committed) << "PD7 is a locked pin: the map unlocks it";
  EXPECT_FALSE(sim::gpio_pin_state(GPIO_PORTE_BASE, 7).committed) << "PE7 stays locked";
}

TEST_F(Ncpdt128, ConsoleAnswersAt115200WithEcho) {
  run_map_and_type();
  EXPECT_EQ(sim::uart_baud(0), 115200u);
  EXPECT_NE(output().find("ab1"), std::string::npos) << output();
}

TEST_F(Ncpdt128, InstrumentPortsUseThePinsTheMapRoutes) {
  ASSERT_EQ(run_boot([] {
              init_pin_map();
              uart3_init();   // auxiliary port: PJ0, PJ1 on this board
              uart4_init();   // CTD port: PK0, PK1
              uart6_init();   // not routed: no pins touched
            }),
            sim::kBootReturned);
  EXPECT_TRUE(sim::gpio_pin_state(GPIO_PORTJ_BASE, 0).alternate);
  EXPECT_TRUE(sim::gpio_pin_state(GPIO_PORTK_BASE, 1).alternate);
  EXPECT_EQ(sim::gpio_pin_state(GPIO_PORTC_BASE, 6).function, 1) << "PC6 stays UART5's";
  EXPECT_FALSE(sim::gpio_pin_state(GPIO_PORTD_BASE, 4).alternate);
}

}  // namespace
