// The card's disk layer against the simulated card: identification of each kind, sector
// transfers, control requests, the faults it must survive with their time limits, and the
// file time stamp.
//
// The layer's state (status, card kind) lives in statics that only a wake-up resets, so each
// test runs its board in a child process of its own.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "boardtime.h"
#include "child_board.h"
#include "driverlib.h"
#include "sd_card_model.h"
#include "shell.h"
#include "sim_fixture.h"
#include "board/storage/sd_card.h"

namespace {

using sim::CardKind;

std::vector<uint8_t> pattern(size_t n, uint32_t seed) {
  std::vector<uint8_t> v(n);
  uint32_t x = seed * 2654435761u + 1;
  for (auto& b : v) {
    x = x * 1103515245u + 12345u;
    b = uint8_t(x >> 16);
  }
  return v;
}

class SdCard : public simtest::ChildBoard {
 protected:
  sim::SdCardModel& card(CardKind kind, uint64_t sectors = 131072) {
    sim::SdCardModel& c = sim::card_slot_open(cfg);
    c.open_memory(sectors, kind);
    return c;
  }
};

struct KindCase {
  const char* name;
  CardKind kind;
  uint8_t type;
  bool block_addresses;
};
void PrintTo(const KindCase& k, std::ostream* os) { *os << k.name; }

class SdCardKinds : public SdCard, public ::testing::WithParamInterface<KindCase> {};

TEST_P(SdCardKinds, IdentifiesAndMovesSectors) {
  const KindCase k = GetParam();
  fresh([&] {
    sim::SdCardModel& c = card(k.kind);
    EXPECT_EQ(disk_status(0), STA_NOINIT);
    EXPECT_EQ(disk_initialize(0), 0);
    EXPECT_EQ(sd_card_type(), k.type);
    EXPECT_EQ(sd_power_flag(), 1);
    const auto& cmds = c.commands();
    const bool used_cmd1 = std::find(cmds.begin(), cmds.end(), 1) != cmds.end();
    EXPECT_EQ(used_cmd1, k.kind == CardKind::MMC);

    // One sector, then a run of four, each read back alone and as a run.
    const auto one = pattern(512, 1);
    const auto four = pattern(4 * 512, 2);
    c.clear_log();
    ASSERT_EQ(disk_write(0, one.data(), 3, 1), RES_OK);
    ASSERT_EQ(disk_write(0, four.data(), 10, 4), RES_OK);
    std::vector<uint8_t> got(4 * 512);
    ASSERT_EQ(disk_read(0, got.data(), 3, 1), RES_OK);
    EXPECT_TRUE(std::equal(one.begin(), one.end(), got.begin()));
    ASSERT_EQ(disk_read(0, got.data(), 10, 4), RES_OK);
    EXPECT_EQ(got, four);
    ASSERT_EQ(disk_read(0, got.data(), 12, 1), RES_OK);
    EXPECT_TRUE(std::equal(four.begin() + 1024, four.begin() + 1536, got.begin()));
    uint8_t direct[512];
    c.read_sector(13, direct);
    EXPECT_TRUE(std::equal(four.begin() + 1536, four.end(), direct));

    // Standard-capacity cards take byte addresses: sector 3 is address 1536.
    const uint32_t a3 = k.block_addresses ? 3 : 1536, a10 = k.block_addresses ? 10 : 5120;
    EXPECT_EQ(c.write_addresses(), (std::vector<uint32_t>{a3, a10}));
    EXPECT_EQ(c.read_addresses(), (std::vector<uint32_t>{a3, a10, k.block_addresses ? 12u : 6144u}));
    // The block count goes ahead of a multiple-block write on SD cards only.
    const bool acmd23 = std::find(c.commands().begin(), c.commands().end(), 23) != c.commands().end();
    EXPECT_EQ(acmd23, k.kind != CardKind::MMC);

    uint32_t count = 0;
    EXPECT_EQ(disk_ioctl(0, GET_SECTOR_COUNT, &count), RES_OK);
    EXPECT_EQ(count, c.sectors());
    uint16_t size = 0;
    EXPECT_EQ(disk_ioctl(0, GET_SECTOR_SIZE, &size), RES_OK);
    EXPECT_EQ(size, 512);
    uint32_t blk = 0;
    EXPECT_EQ(disk_ioctl(0, GET_BLOCK_SIZE, &blk), RES_PARERR);
    EXPECT_EQ(disk_ioctl(0, CTRL_SYNC, nullptr), RES_OK);
    uint8_t reg[16], want[16];
    EXPECT_EQ(disk_ioctl(0, MMC_GET_CSD, reg), RES_OK);
    c.csd(want);
    EXPECT_EQ(0, std::memcmp(reg, want, 16));
    EXPECT_EQ(disk_ioctl(0, MMC_GET_CID, reg), RES_OK);
    c.cid(want);
    EXPECT_EQ(0, std::memcmp(reg, want, 16));
    EXPECT_EQ(disk_ioctl(0, MMC_GET_OCR, reg), RES_OK);
    const uint32_t ocr = uint32_t(reg[0]) << 24 | uint32_t(reg[1]) << 16 | uint32_t(reg[2]) << 8 | reg[3];
    EXPECT_EQ(ocr, c.ocr());
    uint8_t pw[2] = {2, 0xAA};
    EXPECT_EQ(disk_ioctl(0, CTRL_POWER, pw), RES_OK);
    EXPECT_EQ(pw[1], 1);
  });
}

INSTANTIATE_TEST_SUITE_P(Kinds, SdCardKinds,
                         ::testing::Values(KindCase{"SDHC", CardKind::SDHC, 6, true},
                                           KindCase{"SDSCv2", CardKind::SDSCv2, 2, false},
                                           KindCase{"SDSCv1", CardKind::SDSCv1, 2, false},
                                           KindCase{"MMC", CardKind::MMC, 1, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Sector counts from both CSD layouts, on cards larger than their (sparse) images.
TEST_F(SdCard, SectorCountFromCsd) {
  struct Case {
    CardKind kind;
    uint64_t sectors;
  };
  const Case cases[] = {
      {CardKind::SDHC, 134217728},   // 64 GiB: C_SIZE needs more than 16 bits
      {CardKind::SDHC, 62333952},    // 29.7 GiB
      {CardKind::SDHC, 1u << 31},    // 1 TiB
      {CardKind::SDSCv1, 4194304},   // 2 GiB: READ_BL_LEN 10
      {CardKind::SDSCv2, 7948288},   // 3.8 GiB: READ_BL_LEN 11
      {CardKind::MMC, 250880},       // 122.5 MiB
  };
  const std::string img = dir + "/sparse.img";
  FILE* f = std::fopen(img.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  ASSERT_EQ(truncate(img.c_str(), 1 << 20), 0);
  fresh([&] {
    for (const Case& cs : cases) {
      sim::SdCardModel& c = sim::card_slot_open(cfg);
      ASSERT_TRUE(c.open(img, cs.kind, cs.sectors));
      ASSERT_EQ(disk_initialize(0), 0);
      uint32_t count = 0;
      EXPECT_EQ(disk_ioctl(0, GET_SECTOR_COUNT, &count), RES_OK);
      EXPECT_EQ(count, uint32_t(cs.sectors)) << "kind " << int(cs.kind);
    }
  });
}

// Faults during identification: result, card kind, port power and the time it took.
struct InitFault {
  const char* name;
  void (*arm)(sim::SdCardModel&);
  double min_s, max_s;
};
void PrintTo(const InitFault& f, std::ostream* os) { *os << f.name; }
class SdCardInitFaults : public SdCard, public ::testing::WithParamInterface<InitFault> {};

TEST_P(SdCardInitFaults, FailsWithinItsTimeLimit) {
  const InitFault f = GetParam();
  fresh([&] {
    sim::SdCardModel& c = card(CardKind::SDHC);
    f.arm(c);
    const double t0 = sim::now_seconds();
    EXPECT_EQ(disk_initialize(0), STA_NOINIT);
    const double took = sim::now_seconds() - t0;
    EXPECT_GE(took, f.min_s);
    EXPECT_LE(took, f.max_s);
    EXPECT_EQ(sd_card_type(), 0);
    EXPECT_EQ(sd_power_flag(), 0);
    EXPECT_EQ(disk_status(0), STA_NOINIT);
    uint8_t buf[1024] = {};
    EXPECT_EQ(disk_read(0, buf, 0, 1), RES_NOTRDY);
    EXPECT_EQ(disk_write(0, buf, 0, 2), RES_NOTRDY);
    EXPECT_EQ(disk_ioctl(0, CTRL_SYNC, nullptr), RES_NOTRDY);
    uint32_t n = 0;
    EXPECT_EQ(disk_ioctl(0, GET_SECTOR_COUNT, &n), RES_NOTRDY);
  });
}

INSTANTIATE_TEST_SUITE_P(
    Faults, SdCardInitFaults,
    ::testing::Values(
        InitFault{"NoCard", [](sim::SdCardModel& c) { c.set_inserted(false); }, 0.0, 0.05},
        InitFault{"WrongCmd8Echo", [](sim::SdCardModel& c) { c.faults.bad_cmd8_echo = true; }, 0.0, 0.05},
        InitFault{"StaysBusy", [](sim::SdCardModel& c) { c.faults.stuck_busy = true; }, 0.48, 0.56},
        InitFault{"NeverLeavesIdle", [](sim::SdCardModel& c) { c.faults.init_never_ends = true; }, 0.97, 1.06}),
    [](const auto& info) { return std::string(info.param.name); });

// A card slower than the time limit is given up; one just inside it is taken.
TEST_F(SdCard, IdentificationTimeLimitIsOneSecond) {
  fresh([&] {
    sim::SdCardModel& c = card(CardKind::SDHC);
    c.init_seconds = 0.9;
    EXPECT_EQ(disk_initialize(0), 0);
    EXPECT_EQ(sd_card_type(), 6);
  });
  fresh([&] {
    sim::SdCardModel& c = card(CardKind::SDSCv1);
    c.init_seconds = 1.1;
    EXPECT_EQ(disk_initialize(0), STA_NOINIT);
    EXPECT_EQ(sd_card_type(), 0);
  });
}

TEST_F(SdCard, ParameterErrors) {
  fresh([&] {
    sim::SdCardModel& c = card(CardKind::SDHC);
    uint8_t buf[512] = {};
    EXPECT_EQ(disk_initialize(1), STA_NOINIT);
    EXPECT_EQ(disk_status(1), STA_NOINIT);
    EXPECT_TRUE(c.commands().empty());
    ASSERT_EQ(disk_initialize(0), 0);
    c.clear_log();
    EXPECT_EQ(disk_read(0, buf, 0, 0), RES_PARERR);
    EXPECT_EQ(disk_write(0, buf, 0, 0), RES_PARERR);
    EXPECT_EQ(disk_read(1, buf, 0, 1), RES_PARERR);
    EXPECT_EQ(disk_ioctl(1, CTRL_SYNC, nullptr), RES_PARERR);
    EXPECT_TRUE(c.commands().empty());   // nothing reached the card
    uint8_t pw[2] = {7, 0};
    EXPECT_EQ(disk_ioctl(0, CTRL_POWER, pw), RES_PARERR);
    pw[0] = 0;
    EXPECT_EQ(disk_ioctl(0, CTRL_POWER, pw), RES_OK);
    EXPECT_EQ(sd_power_flag(), 0);
    pw[0] = 1;
    EXPECT_EQ(disk_ioctl(0, CTRL_POWER, pw), RES_OK);
    EXPECT_EQ(sd_power_flag(), 1);
    // Past the end of the card: the card refuses the address.
    EXPECT_EQ(disk_read(0, buf, uint32_t(c.sectors()), 1), RES_ERROR);
  });
}

// Faults of an identified card: each transfer fails within its limit and the next one works
// again once the fault is gone.
TEST_F(SdCard, TransferFaults) {
  fresh([&] {
    sim::SdCardModel& c = card(CardKind::SDHC);
    ASSERT_EQ(disk_initialize(0), 0);
    std::vector<uint8_t> buf = pattern(3 * 512, 7), got(3 * 512);

    c.faults.no_read_token = true;
    double t0 = sim::now_seconds();
    EXPECT_EQ(disk_read(0, got.data(), 5, 1), RES_ERROR);
    double took = sim::now_seconds() - t0;
    EXPECT_GE(took, 0.97);
    EXPECT_LE(took, 1.06);
    t0 = sim::now_seconds();
    EXPECT_EQ(disk_read(0, got.data(), 5, 3), RES_ERROR);
    EXPECT_LE(sim::now_seconds() - t0, 1.6);
    uint8_t reg[16];
    EXPECT_EQ(disk_ioctl(0, MMC_GET_CSD, reg), RES_ERROR);
    c.faults.no_read_token = false;

    c.faults.stuck_busy = true;
    t0 = sim::now_seconds();
    EXPECT_EQ(disk_ioctl(0, CTRL_SYNC, nullptr), RES_ERROR);
    took = sim::now_seconds() - t0;
    EXPECT_GE(took, 0.48);
    EXPECT_LE(took, 0.56);
    EXPECT_EQ(disk_write(0, buf.data(), 5, 1), RES_ERROR);
    EXPECT_EQ(disk_read(0, got.data(), 5, 1), RES_ERROR);
    c.faults.stuck_busy = false;

    // A rejected block fails the write, single or in the middle of a run.
    c.faults.reject_writes_after = 0;
    EXPECT_EQ(disk_write(0, buf.data(), 5, 1), RES_ERROR);
    c.faults.reject_writes_after = int64_t(c.blocks_written()) + 2;
    const uint64_t before = c.blocks_written();
    EXPECT_EQ(disk_write(0, buf.data(), 20, 3), RES_ERROR);
    EXPECT_EQ(c.blocks_written() - before, 2u);
    c.faults.reject_writes_after = -1;

    // A card pulled after identification: transfers fail, the status stays as it was.
    c.set_inserted(false);
    EXPECT_EQ(disk_read(0, got.data(), 5, 1), RES_ERROR);
    EXPECT_EQ(disk_write(0, buf.data(), 5, 3), RES_ERROR);
    EXPECT_EQ(disk_status(0), 0);
    c.set_inserted(true);

    ASSERT_EQ(disk_write(0, buf.data(), 30, 3), RES_OK);
    ASSERT_EQ(disk_read(0, got.data(), 30, 3), RES_OK);
    EXPECT_EQ(got, buf);
  });
}

// Writing beyond the end of the card (a full card) is an error, never a success.
TEST_F(SdCard, WriteOffTheEndIsAnError) {
  fresh([&] {
    sim::SdCardModel& c = card(CardKind::SDSCv2, 2048);
    ASSERT_EQ(disk_initialize(0), 0);
    auto buf = pattern(4 * 512, 3);
    EXPECT_EQ(disk_write(0, buf.data(), 2046, 4), RES_ERROR);
    EXPECT_EQ(disk_write(0, buf.data(), 2048, 1), RES_ERROR);
    EXPECT_EQ(disk_write(0, buf.data(), 2044, 4), RES_OK);
    EXPECT_EQ(c.blocks_written(), 2u + 4u);
  });
}

TEST_F(SdCard, FileTimeIsTheClocksWallTime) {
  struct Case {
    int y, mo, d, h, mi, s;
    uint32_t want;
  };
  const Case cases[] = {
      {2024, 5, 17, 13, 45, 31, (44u << 25) | (5u << 21) | (17u << 16) | (13u << 11) | (45u << 5) | 15u},
      {2024, 1, 1, 0, 0, 0, (44u << 25) | (1u << 21) | (1u << 16)},
      {2035, 12, 31, 23, 59, 59, (55u << 25) | (12u << 21) | (31u << 16) | (23u << 11) | (59u << 5) | 29u},
      {1980, 1, 1, 0, 0, 0, (1u << 21) | (1u << 16)},
      {1979, 12, 31, 23, 59, 59, (1u << 21) | (1u << 16)},   // before FAT's epoch
      {1900, 1, 1, 0, 0, 0, (1u << 21) | (1u << 16)},
  };
  fresh([&] {
    HibernateEnableExpClk(SysCtlClockGet());
    HibernateRTCEnable();
    for (const Case& c : cases) {
      bt_tm t{};
      t.tm_year = c.y - 1900;
      t.tm_mon = c.mo - 1;
      t.tm_mday = c.d;
      t.tm_hour = c.h;
      t.tm_min = c.mi;
      t.tm_sec = c.s;
      HibernateRTCSet(bt_mktime(&t));
      EXPECT_EQ(get_fattime(), c.want) << c.y << "-" << c.mo << "-" << c.d;
    }
  });
}

// Data blocks that move in one go put the same bytes on the line in the same virtual time as
// one frame at a time: the same sectors, commands and results, to the cycle, with the 1 ms tick
// landing inside blocks.
TEST_F(SdCard, BlocksInOneGoTakeTheTimeOfSingleFrames) {
  const std::string log = dir + "/steps.txt";
  auto run = [&](CardKind kind, bool bulk) {
    std::remove(log.c_str());
    fresh([&] {
      sim::SdCardModel& c = card(kind, 4096);
      c.bulk = bulk;
      FILE* f = std::fopen(log.c_str(), "w");
      auto step = [&](const char* what, int res) {
        std::fprintf(f, "%s %d at %llu\n", what, res, static_cast<unsigned long long>(sim::now_cycles()));
      };
      step("init", disk_initialize(0));
      const auto data = pattern(40 * 512, 11);
      for (uint32_t s = 0; s < 40; s += 8) step("write", disk_write(0, data.data() + s * 512, 100 + s, s % 16 ? 8 : 1));
      std::vector<uint8_t> got(40 * 512);
      step("read", disk_read(0, got.data(), 100, 40));
      step("read one", disk_read(0, got.data(), 101, 1));
      uint8_t csd[16];
      step("csd", disk_ioctl(0, MMC_GET_CSD, csd));
      for (uint8_t b : got) std::fputc(b, f);
      std::fprintf(f, "\nread %llu written %llu cmds %zu\n", static_cast<unsigned long long>(c.blocks_read()),
                   static_cast<unsigned long long>(c.blocks_written()), c.commands().size());
      std::fclose(f);
    });
    return simtest::slurp(log);
  };
  for (CardKind kind : {CardKind::SDHC, CardKind::SDSCv1}) {
    const std::string frames = run(kind, false), blocks = run(kind, true);
    ASSERT_FALSE(frames.empty());
    EXPECT_TRUE(frames == blocks) << frames.substr(0, 200) << "\n--\n" << blocks.substr(0, 200);
  }
}

TEST(SdCardModel, CommandChecksums) {
  const uint8_t cmd0[5] = {0x40, 0, 0, 0, 0}, cmd8[5] = {0x48, 0, 0, 0x01, 0xAA};
  EXPECT_EQ(sim::sd_crc7(cmd0, 5), 0x95);
  EXPECT_EQ(sim::sd_crc7(cmd8, 5), 0x87);
  std::vector<uint8_t> ff(512, 0xFF);
  EXPECT_EQ(sim::sd_crc16(ff.data(), ff.size()), 0x7FA1);
  const uint8_t check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  EXPECT_EQ(sim::sd_crc16(check, sizeof check), 0x31C3);   // CRC-16/XMODEM's check value
}

}  // namespace
