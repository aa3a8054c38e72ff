// The fixture itself does not pull the firmware in; the tests that include the header do.
#include "sim_fixture.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "hibernate.h"

namespace simtest {

// ---- ScriptedConsole -------------------------------------------------------------------------------

void ScriptedConsole::send(std::string_view bytes) { send_at(sim::now_seconds(), bytes); }

void ScriptedConsole::send_at(double t, std::string_view bytes) {
  // Due times in the queue never decrease, because poll_rx() and next_rx_time() look only at the
  // front. With a byte already due at 5.0, a call for 2.5 queues its bytes at 5.0.
  if (!q_.empty()) t = std::max(t, q_.back().t);
  for (char c : bytes) q_.push_back({t, uint8_t(c)});
  if (sim::board_is_open()) sim::serial_peer_rearm(0);
}

void ScriptedConsole::reply_on(std::string needle, std::string bytes, double delay) {
  // The current output length is the starting mark, so text printed before this call cannot fire
  // the trigger.
  triggers_.push_back({std::move(needle), std::move(bytes), delay, out_.size()});
}

void ScriptedConsole::reset() {
  q_.clear();
  triggers_.clear();
  out_.clear();
  scan_from_ = 0;
}

int ScriptedConsole::poll_rx(double now) {
  if (q_.empty() || q_.front().t > now) return -1;
  uint8_t b = q_.front().b;
  q_.pop_front();
  return b;
}

double ScriptedConsole::next_rx_time(double) { return q_.empty() ? sim::kNoRx : q_.front().t; }

void ScriptedConsole::tx(uint8_t b, double now) {
  out_.push_back(char(b));
  // Only the first trigger is live, so replies come in the order the test wrote them.
  if (!triggers_.empty()) {
    Trigger& t = triggers_.front();
    size_t n = t.needle.size();
    // Each printed byte passes through here, so comparing the tail of the output is enough. The
    // whole needle must lie past the mark: with from 10 and a needle of 2, the earliest match is
    // at length 12.
    if (out_.size() >= t.from + n && out_.compare(out_.size() - n, n, t.needle) == 0) {
      // The reply is taken out first, since pop_front() destroys the trigger that t refers to.
      std::string bytes = std::move(t.bytes);
      double delay = t.delay;
      triggers_.pop_front();
      // The next trigger counts from here, so text that fired this one cannot fire it too.
      if (!triggers_.empty()) triggers_.front().from = out_.size();
      send_at(now + delay, bytes);
    }
  }
}

// ---- SimFixture ------------------------------------------------------------------------------------

void SimFixture::SetUp() {
  const char* base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/simboard-XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  // mkdtemp() writes the final name over the X's, so it needs a writable, zero-terminated copy.
  buf.push_back('\0');
  ASSERT_NE(mkdtemp(buf.data()), nullptr);
  dir = buf.data();
  cfg = sim::BoardConfig{};
  cfg.dir = dir;
  configure(cfg);
  // configure() may assign a whole new configuration, so the directory is set again.
  cfg.dir = dir;
  console.reset();
  sim::board_open(cfg, &console);
}

void SimFixture::TearDown() {
  sim::board_close();
  // dir is still empty when SetUp() stopped at mkdtemp(), and then there is nothing to remove.
  if (!dir.empty() && !std::getenv("SIM_KEEP_BOARD")) {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
}

sim::BootEnd SimFixture::run_boot(const std::function<void()>& fn, double limit_seconds) {
  sim::set_time_limit(limit_seconds > 0 ? sim::now_seconds() + limit_seconds : 0);
  sim::BootEnd how = sim::kBootReturned;
  try {
    fn();
  } catch (const sim::BootEnded& e) {
    how = e.how;
  }
  sim::set_time_limit(0);
  return how;
}

void SimFixture::reopen(const sim::BoardConfig& c) {
  sim::board_close();
  cfg = c;
  cfg.dir = dir;
  console.reset();
  sim::board_open(cfg, &console);
}

void SimFixture::next_boot(Wake wake, uint32_t seconds) {
  // Closing comes first because it saves the state that is loaded and edited below.
  sim::board_close();
  sim::HibernationState st;
  if (sim::load_hibernation(dir, st)) {
    if (wake == Wake::Clock) {
      // The clock only moves forward: 100 with a match at 160 becomes 160, while a match already
      // passed leaves it alone.
      if (st.rtc_enabled && st.match0 > st.rtc_seconds) st.rtc_seconds = st.match0;
      st.rtc_subseconds = 0;
      st.raw_status |= HIBERNATE_INT_RTC_MATCH_0;
    } else if (wake == Wake::Key) {
      if (st.rtc_enabled) st.rtc_seconds += seconds;
      st.raw_status |= HIBERNATE_INT_PIN_WAKE;
    } else if (wake == Wake::ResetPin) {
      st.raw_status |= HIBERNATE_INT_RESET_WAKE;
    }
    sim::save_hibernation(dir, st);
  }
  console.reset();
  cfg.wake_status = 0;
  sim::board_open(cfg, &console);
}

}  // namespace simtest
