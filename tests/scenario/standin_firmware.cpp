// A tiny stand-in firmware for checking the sensorctl-sim supervisor on its own: the same program
// linked with this in place of the board's firmware. It talks on the console in lines:
//
//   k           hibernate, a key wakes it
//   c N         hibernate, a key or the clock N seconds on wakes it
//   t N         hibernate, only the clock N seconds on wakes it
//   n           hibernate with no wake source
//   r           system reset
//   x           crash (segmentation fault)
//   f           stop in the fault handler
//   q           return from main
//   w N         stay awake N seconds without printing
//   p TEXT      print TEXT
//
// Each boot prints "standin boot status=0xSS clock=N\r\n", then one "line: TEXT\r\n" for every
// line it reads, and the prompt "\r\n>". With no line within SIM_STANDIN_IDLE_S virtual seconds
// (default 10) it carries out SIM_STANDIN_IDLE (default "c 600").
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "driverlib.h"
#include "sim.h"

// No interrupts are used: every handler slot is empty.
extern "C" void (*const g_pfnVectors[155])(void);
void (*const g_pfnVectors[155])(void) = {};

namespace {

void put(const char* s) {
  for (; *s; ++s) UARTCharPut(UART0_BASE, static_cast<unsigned char>(*s));
}

void drain() {
  while (UARTBusy(UART0_BASE)) {
  }
}

void hibernate(uint32_t wake_flags, uint32_t seconds) {
  drain();
  if (wake_flags & HIBERNATE_WAKE_RTC) HibernateRTCMatchSet(0, HibernateRTCGet() + seconds);
  HibernateWakeSet(wake_flags);
  HibernateIntClear(HibernateIntStatus(false));
  HibernateRequest();
  put("hibernation failed\r\n");
  SysCtlReset();
}

// Reads a line with a limit in milliseconds; false on time-out.
bool read_line(std::string& line, uint32_t limit_ms) {
  line.clear();
  for (uint32_t waited = 0;;) {
    if (UARTCharsAvail(UART0_BASE)) {
      const int32_t c = UARTCharGetNonBlocking(UART0_BASE);
      if (c == '\r' || c == '\n') {
        if (!line.empty()) return true;
        continue;
      }
      line += static_cast<char>(c);
      waited = 0;
      continue;
    }
    if (waited++ >= limit_ms) return false;
    SysCtlDelay(16667);
  }
}

[[noreturn]] void obey(const std::string& cmd);

void run_command(const std::string& cmd) {
  const char op = cmd.empty() ? ' ' : cmd[0];
  const uint32_t n = cmd.size() > 2 ? static_cast<uint32_t>(std::strtoul(cmd.c_str() + 2, nullptr, 10)) : 0;
  switch (op) {
    case 'k': hibernate(HIBERNATE_WAKE_PIN, 0); break;
    case 'c': hibernate(HIBERNATE_WAKE_PIN | HIBERNATE_WAKE_RTC, n); break;
    case 't': hibernate(HIBERNATE_WAKE_RTC, n); break;
    case 'n': hibernate(0, 0); break;
    case 'r': drain(); SysCtlReset();
    case 'x': drain(); *static_cast<volatile int*>(nullptr) = 1; break;
    case 'f': drain(); sim::end_boot(sim::kBootFault);
    case 'w':
      for (uint32_t i = 0; i < n * 1000; ++i) SysCtlDelay(16667);
      break;
    case 'p':
      put(cmd.c_str() + 2);
      put("\r\n");
      break;
    default: break;
  }
}

}  // namespace

int firmware_main(void) {
  SysCtlClockSet(SYSCTL_SYSDIV_4 | SYSCTL_USE_PLL | SYSCTL_XTAL_16MHZ | SYSCTL_OSC_MAIN);
  SysCtlPeripheralEnable(SYSCTL_PERIPH_UART0);
  UARTClockSourceSet(UART0_BASE, UART_CLOCK_PIOSC);
  UARTConfigSetExpClk(UART0_BASE, 16000000, 115200,
                      UART_CONFIG_WLEN_8 | UART_CONFIG_STOP_ONE | UART_CONFIG_PAR_NONE);
  SysCtlPeripheralEnable(SYSCTL_PERIPH_HIBERNATE);
  const bool active = HibernateIsActive();
  HibernateEnableExpClk(SysCtlClockGet());
  const uint32_t status = active ? HibernateIntStatus(false) : 0;
  HibernateIntClear(status);
  if (!(status & (HIBERNATE_INT_PIN_WAKE | HIBERNATE_INT_RTC_MATCH_0))) HibernateRTCEnable();

  char buf[96];
  std::snprintf(buf, sizeof buf, "standin boot status=0x%02x clock=%u\r\n",
                static_cast<unsigned>(status), static_cast<unsigned>(HibernateRTCGet()));
  put(buf);
  const char* idle = std::getenv("SIM_STANDIN_IDLE");
  const char* idle_s = std::getenv("SIM_STANDIN_IDLE_S");
  const uint32_t limit_ms = idle_s ? static_cast<uint32_t>(std::atof(idle_s) * 1000) : 10000;
  std::string line;
  for (;;) {
    put("\r\n>");
    if (!read_line(line, limit_ms)) {
      run_command(idle ? idle : "c 600");
      continue;
    }
    put("line: ");
    put(line.c_str());
    put("\r\n");
    if (line == "q") return 0;
    run_command(line);
  }
}
