// Firmware runs in a child process, for code whose statics only a wake-up resets (the card's
// disk layer).
#pragma once
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>

#include "driverlib.h"
#include "sim_fixture.h"

namespace simtest {

// The 50 MHz clock, the 1 ms tick and the interrupts: what the disk layer needs.
inline void bring_up_clock_and_tick() {
  SysCtlClockSet(SYSCTL_SYSDIV_4 | SYSCTL_USE_PLL | SYSCTL_XTAL_16MHZ | SYSCTL_OSC_MAIN);
  SysTickPeriodSet(SysCtlClockGet() / 1000);
  SysTickEnable();
  SysTickIntEnable();
  IntMasterEnable();
}

// A fixture whose fresh(body) runs body as firmware in a child process; the test fails when the
// child reports a failure (printed by the child) or dies.
class ChildBoard : public SimFixture {
 protected:
  void fresh(const std::function<void()>& body) {
    std::fflush(nullptr);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      sim::BootEnd how = run_boot([&] {
        bring_up_clock_and_tick();
        body();
      });
      if (how != sim::kBootReturned) ADD_FAILURE() << "boot ended with " << int(how);
      std::fflush(nullptr);
      _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "child died";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "failures reported by the child above";
  }
};

}  // namespace simtest
