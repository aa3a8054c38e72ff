// Start-up: the vector table, the pin map of the 64-pin board and the fault handlers.
#include <string>
#include <string_view>

#include "driverlib.h"
#include "runtime.h"
#include "sim_fixture.h"
#include "board/console_io/uartstdio.h"
#include "board/console_io/user_io.h"
#include "board/drivers/board_util.h"
#include "board/records/system.h"

// Checks start-up in two ways: by reading the vector table as plain data, and by running short
// boots on the simulated board. Each boot sets the clock and turns interrupts on before the pin
// map runs, then the test inspects what the boot left behind: pin levels, console text and how the
// boot ended. The console object and sys_data outlive a boot, so a test that runs several boots or
// changes a setting has to tidy up after itself.
extern "C" void (*const g_pfnVectors[155])(void);

namespace {

class Startup : public simtest::SimFixture {
 protected:
  // Bytes on the console line from virtual second t; the line is re-armed so the UART looks
  // for them even when it had nothing pending.
  void type_at(double t, std::string_view bytes) {
    console.send_at(t, bytes);
    sim::attach_serial_peer(0, &console);
  }
};

TEST(VectorTable, StackPointerAndHandlers) {
  // Slot 0 holds the initial stack pointer, not a handler. The 512 is added after the cast to an
  // integer, so it counts bytes, not array elements.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(g_pfnVectors[0]), reinterpret_cast<uintptr_t>(g_pui32Stack) + 512);
  EXPECT_EQ(sizeof(g_pui32Stack), 4096u);

  struct Slot {
    int n;
    void (*handler)(void);
  };
  const Slot slots[] = {
      {1, ResetISR},  {2, NmiSR},          {3, FaultISR}, {4, IntDefaultHandler},
      {11, IntDefaultHandler}, {14, IntDefaultHandler}, {15, SysTickHandler},
      {21, UARTStdioIntHandler}, {22, IntDefaultHandler}, {59, IntDefaultHandler},
      {154, IntDefaultHandler},
  };
  for (const Slot& s : slots) EXPECT_EQ(g_pfnVectors[s.n], s.handler) << s.n;

  // The instrument and velocimeter ports have handlers of their own.
  for (int n : {49, 75, 76, 77, 78, 79}) {
    EXPECT_NE(g_pfnVectors[n], nullptr) << n;
    EXPECT_NE(g_pfnVectors[n], IntDefaultHandler) << n;
  }

  // The comparison below works both ways: a listed slot must be null and an unlisted one must not
  // be. That makes 16 single slots plus 88 to 107, 36 nulls in all; slot 0 is left out because it
  // is the stack pointer.
  bool reserved[155] = {};
  for (int n : {7, 8, 9, 10, 13, 58, 68, 69, 80, 81, 82, 83, 123, 124, 130, 131}) reserved[n] = true;
  for (int n = 88; n <= 107; ++n) reserved[n] = true;
  for (int n = 1; n < 155; ++n) {
    EXPECT_EQ(g_pfnVectors[n] == nullptr, reserved[n]) << n;
  }
}

TEST_F(Startup, PinMapLeavesTheBoardLinesAtTheirLevels) {
  run_boot([] {
    SysCtlClockSet(SYSCTL_SYSDIV_4 | SYSCTL_USE_PLL | SYSCTL_XTAL_16MHZ | SYSCTL_OSC_MAIN);
    IntMasterEnable();
    init_TM4C123GH6PM_64pin();
    uprintf("console up\r");
    wait_consoleTx();
    // At 115200 baud a 10-bit character takes about 87 us, so 3 ms outlasts the 17 characters a
    // UART can hold (about 1.5 ms).
    delay_msec(3);
  });
  struct Line {
    uint32_t port;
    uint8_t pin;
    bool high;
  };
  const Line lines[] = {
      {GPIO_PORTF_BASE, GPIO_PIN_3, true},  {GPIO_PORTF_BASE, GPIO_PIN_2, false},
      {GPIO_PORTE_BASE, GPIO_PIN_2, true},  {GPIO_PORTE_BASE, GPIO_PIN_3, true},
      {GPIO_PORTE_BASE, GPIO_PIN_0, false}, {GPIO_PORTB_BASE, GPIO_PIN_2, true},
      {GPIO_PORTB_BASE, GPIO_PIN_3, true},  {GPIO_PORTD_BASE, GPIO_PIN_7, true},
      {GPIO_PORTC_BASE, GPIO_PIN_5, true},  {GPIO_PORTF_BASE, GPIO_PIN_0, true},
      {GPIO_PORTF_BASE, GPIO_PIN_1, false}, {GPIO_PORTE_BASE, GPIO_PIN_4, true},
      {GPIO_PORTE_BASE, GPIO_PIN_5, true},  {GPIO_PORTA_BASE, GPIO_PIN_7, false},
      {GPIO_PORTD_BASE, GPIO_PIN_0, false}, {GPIO_PORTD_BASE, GPIO_PIN_1, true},
      {GPIO_PORTD_BASE, GPIO_PIN_3, false}, {GPIO_PORTB_BASE, GPIO_PIN_4, false},
      {GPIO_PORTB_BASE, GPIO_PIN_5, true},  {GPIO_PORTB_BASE, GPIO_PIN_7, false},
      {GPIO_PORTA_BASE, GPIO_PIN_2, false}, {GPIO_PORTA_BASE, GPIO_PIN_3, true},
      {GPIO_PORTA_BASE, GPIO_PIN_5, false},
  };
  for (const Line& l : lines) {
    // The pin is a bit mask, cast to int so that it prints as a number; std::hex still applies, so
    // GPIO_PIN_7 shows as 80.
    EXPECT_EQ(sim::gpio_level(l.port, l.pin) != 0, l.high) << std::hex << l.port << " pin " << int(l.pin);
  }
  EXPECT_EQ(sim::uart_baud(0), 115200u);
  EXPECT_EQ(output(), "console up\r\n");
}

TEST_F(Startup, PinMapTurnsEchoOn) {
  type_at(0.05, "k");
  run_boot([] {
    SysCtlClockSet(SYSCTL_SYSDIV_4 | SYSCTL_USE_PLL | SYSCTL_XTAL_16MHZ | SYSCTL_OSC_MAIN);
    IntMasterEnable();
    // Echo is switched off first, so the "k" can only come back if the pin map turns echo on. The
    // 100 ms delay leaves room for the key due at 0.05 s.
    UARTEchoSet(0);
    init_TM4C123GH6PM_64pin();
    delay_msec(100);
    wait_consoleTx();
    delay_msec(3);
  });
  EXPECT_EQ(output(), "k");
}

TEST_F(Startup, FaultMessageGoesOutWithInterruptsMasked) {
  struct Case {
    int mode;
    const char* nl;
  };
  for (const Case& c : {Case{kNewlineModeCrlf, "\r\n"}, Case{kNewlineModeCr, "\n"}}) {
    const int mode = c.mode;
    const sim::BootEnd how = run_boot([mode] {
      SysCtlClockSet(SYSCTL_SYSDIV_4 | SYSCTL_USE_PLL | SYSCTL_XTAL_16MHZ | SYSCTL_OSC_MAIN);
      IntMasterEnable();
      init_TM4C123GH6PM_64pin();
      sys_data.app_cfg[APPCFG_NEWLINE_MODE] = static_cast<uint8_t>(mode);
      // More than the UART's FIFO takes: the rest waits in the ring, whose interrupt cannot run.
      uprintf("%s", std::string(100, 'w').c_str());
      // With at most 17 of the 100 characters in the UART, the remainder can't leave by interrupt
      // from here on. The exact match below therefore requires the fault handler to send the
      // backlog itself, ahead of its own message.
      IntMasterDisable();
      faultISR_handler();
    });
    EXPECT_EQ(how, sim::kBootReturned);
    const std::string nl2 = std::string(c.nl) + c.nl;
    EXPECT_EQ(output(), std::string(100, 'w') + nl2 +
                            "Trelvaan Crash!!!, entering FaultISR infinte loop.  Hit Reset and report problem" + nl2)
        << mode;
    // The output is compared whole, so text from the first newline mode would fail the second.
    console.clear_output();
  }
  sys_data.app_cfg[APPCFG_NEWLINE_MODE] = kNewlineModeCrlf;
}

TEST_F(Startup, BusFaultEndsInTheFaultHandler) {
  const sim::BootEnd how = run_boot([] {
    SysCtlClockSet(SYSCTL_SYSDIV_4 | SYSCTL_USE_PLL | SYSCTL_XTAL_16MHZ | SYSCTL_OSC_MAIN);
    IntMasterEnable();
    init_TM4C123GH6PM_64pin();
    GPIOPinRead(0x40060000u, GPIO_PIN_0);   // a GPIO port this part does not have
  });
  // Unlike the direct handler call above, which returns, a real bad access ends the boot as a
  // fault.
  EXPECT_EQ(how, sim::kBootFault);
  EXPECT_NE(output().find("Trelvaan Crash!!!, entering FaultISR infinte loop."), std::string::npos) << output();
}

}  // namespace
