// The 100-pin TM4C123GH6PZ build: its pin map on the package's GPIO model, the console after it,
// and the model's bus faults for a port the package lacks or one without its clock.
#include "pin_map_check.h"

namespace {

using pincheck::Is;
constexpr uint32_t PB = GPIO_PORTB_BASE, PF = GPIO_PORTF_BASE, PH = GPIO_PORTH_BASE, PK = GPIO_PORTK_BASE;

constexpr pincheck::Gpio kGpios[] = {
    {PB, 2, Is::kOutHigh}, {PB, 3, Is::kOutHigh},   // I2C0 lines idle
    {PH, 4, Is::kOutLow},  {PH, 5, Is::kOutLow},  {PH, 6, Is::kIn}, {PH, 7, Is::kOutLow},
    {PK, 0, Is::kOutLow},  {PK, 1, Is::kOutLow},  {PK, 2, Is::kIn}, {PK, 3, Is::kOutLow},
    {PF, 0, Is::kOutHigh}, {PF, 1, Is::kOutLow},    // external watchdog enable and pet
    {PF, 2, Is::kOutLow},  {PF, 3, Is::kOutHigh},   // red LED off, green (power) LED on
};
constexpr pincheck::Alt kAlts[] = {{0x1}, {0x401}};   // UART0 on PA0, PA1

class Pz100 : public pincheck::PinMapBoard {
 protected:
  sim::Package package() const override { return sim::Package::TM4C123GH6PZ; }
};

TEST_F(Pz100, PinsEndUpAsTheMapSets) {
  run_map_and_type();
  for (const auto& g : kGpios) pincheck::expect_gpio(g);
  for (const auto& a : kAlts) pincheck::expect_alt(a);
  for (uint32_t base : {GPIO_PORTG_BASE, GPIO_PORTJ_BASE}) EXPECT_TRUE(sim::gpio_pin_state(base, 0).clocked);
  // Pins the map leaves alone keep their reset state.
  EXPECT_FALSE(sim::gpio_pin_state(GPIO_PORTE_BASE, 2).digital);
}

TEST_F(Pz100, ConsoleAnswersAt115200WithEcho) {
  run_map_and_type();
  EXPECT_EQ(sim::uart_baud(0), 115200u);
  EXPECT_NE(output().find("ab1"), std::string::npos) << output();
}

TEST_F(Pz100, AbsentOrUnclockedPortIsABusFault) {
  EXPECT_EQ(run_boot([] { (void)GPIOPinRead(GPIO_PORTH_BASE, 0xFF); }), sim::kBootFault);
  EXPECT_EQ(run_boot([] {
              SysCtlPeripheralEnable(SYSCTL_PERIPH_GPIOL);   // not on this package
              (void)GPIOPinRead(GPIO_PORTL_BASE, 0xFF);
            }),
            sim::kBootFault);
  EXPECT_EQ(run_boot([] {
              SysCtlPeripheralEnable(SYSCTL_PERIPH_GPIOH);
              (void)GPIOPinRead(GPIO_PORTH_BASE, 0xFF);
            }),
            sim::kBootReturned);
}

}  // namespace
