// Deployment wake prompt: its command table, its time limit and the deployment stop.
#include <cstdint>
#include <string>

#include "sim_fixture.h"
#include "board/console_io/uartstdio.h"
#include "board/drivers/board_util.h"
#include "board/drivers/i2c0.h"
#include "board/records/system.h"
#include "link/apf.h"
#include "sampling/sampling.h"

namespace {

constexpr double kScriptAt = 0.5;

class WakePrompt : public simtest::SimFixture {
 protected:
  // Runs the prompt on a started, deployed board; returns its result and elapsed seconds.
  uint32_t run_prompt(uint8_t microsd, double* elapsed = nullptr) {
    uint32_t result = 99;
    run_boot([&] {
      i2c0_initFlg = 0;   // in-process boots keep firmware statics
      init();
      dev_init_apf_vars();
      wake_handler();   // starts the clock on a new board, as main does
      sys_data.output = NORMAL;
      sys_data.test_mode = 0;
      sys_data.app_cfg[APPCFG_MICROSD_ENABLE] = microsd;
      sys_data.app_cfg[APPCFG_DEPLOY_UARTECHO] = 0;
      sys_samp.state = DEPLOYED;
      wait_consoleTx();
      while (sim::now_seconds() < kScriptAt - 0.1) delay_msec(1);
      mark_ = output().size();
      const double start = sim::now_seconds();
      result = exec_command(kWakePromptS);
      if (elapsed) *elapsed = sim::now_seconds() - start;
      wait_consoleTx();
      delay_msec(5);
    });
    return result;
  }
  std::string prompt_output() const { return output().substr(mark_); }
  size_t mark_ = 0;
};

TEST_F(WakePrompt, NoLineWithinTheLimitResumes) {
  double elapsed = 0;
  EXPECT_EQ(run_prompt(1, &elapsed), 1u);
  EXPECT_GT(elapsed, 5.0);
  EXPECT_LT(elapsed, 7.0);
  EXPECT_EQ(sys_samp.state, DEPLOYED);
}

TEST_F(WakePrompt, StopEndsTheDeploymentAndStoresTheState) {
  console.send_at(kScriptAt, "stop\r");
  EXPECT_EQ(run_prompt(1), 0u);
  EXPECT_EQ(sys_samp.state, IDLE);
  EXPECT_EQ(fram_as<int32_t>(0x40), IDLE);
}

TEST_F(WakePrompt, WordsAreMatchedByPrefix) {
  struct Case {
    const char* line;
    uint32_t result;
  };
  for (const Case c : {Case{"tsxyz\r", 1}, Case{"go\r", 1}, Case{"resume\r", 1},
                       Case{"gh\r", 1}, Case{"exit\r", 0}, Case{"quitting\r", 0}}) {
    console.send_at(kScriptAt, c.line);
    EXPECT_EQ(run_prompt(1), c.result) << c.line;
    next_boot(simtest::Wake::Reset);
  }
}

TEST_F(WakePrompt, UnknownWordsDrawNakAndPromptAgain) {
  // "gdata" without card logging goes on down the table like any unknown word.
  console.send_at(kScriptAt, "pumpon\r");
  console.send_at(kScriptAt + 0.5, "pumpoff\r");
  console.send_at(kScriptAt + 1.0, "gdata\r");
  console.send_at(kScriptAt + 1.5, "dump\r");
  console.send_at(kScriptAt + 2.0, "stop\r");
  EXPECT_EQ(run_prompt(0), 0u);
  const std::string out = prompt_output();
  size_t naks = 0;
  for (size_t p = out.find("NAK\r\n"); p != std::string::npos; p = out.find("NAK\r\n", p + 1))
    ++naks;
  EXPECT_EQ(naks, 3u) << out;
  EXPECT_NE(out.find("DEPLOYED\r\nnow "), std::string::npos) << out;
}

}  // namespace
