// Board bring-up for in-process firmware tests: what start-up would have done before the code a
// test calls (call these inside run_boot()).
#pragma once
#include <cstdint>
#include <functional>

#include "driverlib.h"
#include "sim_fixture.h"
#include "board/console_io/uartstdio.h"
#include "board/drivers/board_util.h"
#include "board/drivers/i2c0.h"
#include "board/records/system.h"

namespace simtest {

// Clock, pin map with the console and the 1 ms tick as start-up brings them up, the I2C bus
// when asked (re-opened: its statics outlive in-process boots), bare newlines.
inline void bring_up_as_startup(bool with_i2c = true) {
  SysCtlClockSet(SYSCTL_SYSDIV_4 | SYSCTL_USE_PLL | SYSCTL_XTAL_16MHZ | SYSCTL_OSC_MAIN);
  init_pin_map();
  SysTickPeriodSet(SysCtlClockGet() / 1000);
  SysTickEnable();
  SysTickIntEnable();
  if (with_i2c) {
    i2c0_initFlg = 0;
    i2c0_init(0);
  }
  sys_data.app_cfg[APPCFG_NEWLINE_MODE] = 0;
}

// Waits until the console's last byte has left UART0.
inline void drain_console() {
  wait_consoleTx();
  while (UARTBusy(UART0_BASE)) {
  }
}

// A fixture whose run(fn) runs fn as firmware code after bring_up() and drains the console.
class BroughtUpBoard : public SimFixture {
 protected:
  virtual void bring_up() { bring_up_as_startup(); }
  void run(const std::function<void()>& fn) {
    ASSERT_EQ(run_boot([&] {
                bring_up();
                fn();
                drain_console();
              }),
              sim::kBootReturned);
  }
};

// What start_board() brings up besides the 50 MHz clock and the interrupts, in this order.
struct BoardStart {
  bool pet_line = true;     // the watchdog pet line (PF1) an output
  bool console = true;      // UART0 through the console driver, from the 16 MHz PIOSC
  uint32_t baud = 115200;
  int echo = 1;             // UARTEchoSet()'s argument; -1 leaves the echo as it is
  bool tick = true;         // SysTick every 1 ms
  bool rtc = false;         // the hibernation clock running, as after wake_handler
};

// The 50 MHz clock, then what `s` asks for, with the interrupts on before the console.
inline void start_board(const BoardStart& s = {}) {
  SysCtlClockSet(SYSCTL_SYSDIV_4 | SYSCTL_USE_PLL | SYSCTL_XTAL_16MHZ | SYSCTL_OSC_MAIN);
  // The pin map's first step: the GPIO ports' clocks (a port without its clock is a bus fault).
  for (uint32_t p = SYSCTL_PERIPH_GPIOA; p <= SYSCTL_PERIPH_GPIOF; ++p) SysCtlPeripheralEnable(p);
  if (s.pet_line) GPIOPinTypeGPIOOutput(GPIO_PORTF_BASE, GPIO_PIN_1);
  IntMasterEnable();
  if (s.console) {
    UARTClockSourceSet(UART0_BASE, UART_CLOCK_PIOSC);
    UARTStdioConfig(0, s.baud, 16000000);
    if (s.echo >= 0) UARTEchoSet(s.echo);
  }
  if (s.tick) {
    SysTickPeriodSet(50000);
    SysTickIntEnable();
    SysTickEnable();
  }
  if (s.rtc) {
    SysCtlPeripheralEnable(SYSCTL_PERIPH_HIBERNATE);
    HibernateEnableExpClk(50000000);
    HibernateRTCEnable();
  }
}

}  // namespace simtest
