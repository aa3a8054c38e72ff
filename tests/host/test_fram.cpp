// FRAM store: transfers, memory map, probe and block test.
#include <cstring>
#include <string>
#include <vector>

#include "board_setup.h"
#include "driverlib.h"
#include "i2c_spy.h"
#include "sim_fixture.h"
#include "board/console_io/uartstdio.h"
#include "board/console_io/user_io.h"
#include "board/drivers/board_util.h"
#include "board/drivers/fram.h"
#include "board/drivers/i2c0.h"
#include "board/records/record_check.h"
#include "board/records/system.h"
#include "link/apf.h"
#include "sampling/sample.h"

namespace {

using simtest::SpyDevice;
using Fram = simtest::BroughtUpBoard;

// Gives byte i the value seed + 13 * i modulo 256, so seed 1 yields 1, 14, 27. As 13 is odd, the
// values repeat only after 256 bytes, which makes shifted or swapped bytes show up. It writes the
// raw object, padding included, so float fields can hold odd bit patterns and records must be
// compared with memcmp, not field by field.
template <class T>
void fill_pattern(T& rec, uint8_t seed) {
  auto* p = reinterpret_cast<uint8_t*>(&rec);
  for (size_t i = 0; i < sizeof rec; ++i) p[i] = static_cast<uint8_t>(seed + i * 13);
}

}  // namespace

// Each record lands at its map address with its exact length and reloads unchanged.
TEST_F(Fram, RecordsAtTheirAddresses) {
  std::vector<uint8_t> samp, last, flt;
  std::vector<uint8_t> dbuf(1540), dbuf_back(1540, 0);
  for (size_t i = 0; i < dbuf.size(); ++i) dbuf[i] = static_cast<uint8_t>(i ^ 0x5A);
  // A known background over the whole 8192 bytes lets the guard checks below tell an untouched
  // byte from a written one.
  std::vector<uint8_t> fresh(8192, 0xC3);
  put_fram(0, fresh.data(), fresh.size());
  run([&] {
    fill_pattern(sys_samp, 1);
    fill_pattern(sampl, 2);
    fill_pattern(apf, 3);
    fram_sys_samp_store();
    fram_last_samp_store();
    fram_apf_vars_store();
    fram_apf_dbuf_store(dbuf.data(), static_cast<uint32_t>(dbuf.size()));
    // The copies are taken before the live records are cleared. The fixed lengths 60, 96 and 364
    // are the stored sizes that the guard bytes below check.
    samp.assign(reinterpret_cast<uint8_t*>(&sys_samp), reinterpret_cast<uint8_t*>(&sys_samp) + 60);
    last.assign(reinterpret_cast<uint8_t*>(&sampl), reinterpret_cast<uint8_t*>(&sampl) + 96);
    flt.assign(reinterpret_cast<uint8_t*>(&apf), reinterpret_cast<uint8_t*>(&apf) + 364);
    // Clearing the records forces the retrieves to bring the bytes back; without it, a retrieve
    // that did nothing would still pass the final compares.
    memset(&sys_samp, 0, sizeof sys_samp);
    memset(&sampl, 0, sizeof sampl);
    memset(&apf, 0, sizeof apf);
    fram_sys_samp_retrieve();
    fram_last_samp_retrieve();
    fram_apf_vars_retrieve();
    fram_apf_dbuf_retrieve(dbuf_back.data(), static_cast<uint32_t>(dbuf_back.size()));
  });
  struct Region {
    uint32_t addr;
    const std::vector<uint8_t>* bytes;
  };
  // The guard bytes sit directly before and after each region. For the first record they are 0x3F
  // and 0x40 + 60 = 0x7C, so a store one byte too long or too early fails here.
  for (const Region& r : {Region{0x40, &samp}, Region{0x80, &last}, Region{0x100, &flt}, Region{0x400, &dbuf}}) {
    SCOPED_TRACE(r.addr);
    EXPECT_EQ(memcmp(fram() + r.addr, r.bytes->data(), r.bytes->size()), 0);
    EXPECT_EQ(fram()[r.addr - 1], 0xC3);
    EXPECT_EQ(fram()[r.addr + r.bytes->size()], 0xC3);
  }
  EXPECT_EQ(memcmp(&sys_samp, samp.data(), 60), 0);
  EXPECT_EQ(memcmp(&sampl, last.data(), 96), 0);
  EXPECT_EQ(memcmp(&apf, flt.data(), 364), 0);
  EXPECT_EQ(dbuf_back, dbuf);
}

TEST_F(Fram, StoreAllWritesFloatRecordAndLastSample) {
  run([] {
    fill_pattern(apf, 9);
    fill_pattern(sampl, 10);
    fram_apf_store_all();
  });
  // A store leaves the RAM records as they were, so the live objects can serve as the expected
  // bytes after the run.
  EXPECT_EQ(memcmp(fram() + 0x100, &apf, 364), 0);
  EXPECT_EQ(memcmp(fram() + 0x80, &sampl, 96), 0);
}

TEST_F(Fram, ReplyBufferCountUsesItsLow16Bits) {
  std::vector<uint8_t> buf(16, 0x42);
  run([&] {
    // 0x10005 cut to 16 bits is 5, so only 0x400 to 0x404 change. The buffer has just 16 bytes, so
    // the full count would read far past its end.
    fram_apf_dbuf_store(buf.data(), 0x10000u + 5);
    fram_apf_dbuf_store(buf.data() + 8, 0x10000u);   // low bits 0: nothing
  });
  for (int i = 0; i < 5; ++i) EXPECT_EQ(fram()[0x400 + i], 0x42);
  EXPECT_EQ(fram()[0x405], 0x00);
}

TEST_F(Fram, CountZeroDoesNoBusTraffic) {
  SpyDevice spy;
  int after_zero = -1;
  run([&] {
    sim::attach_i2c_device(FRAM_I2C_ADDR, &spy);
    uint8_t b[2] = {1, 2};
    i2c0_fram_write(FRAM_I2C_ADDR, b, 0, 0x10);
    i2c0_fram_read(FRAM_I2C_ADDR, b, 0, 0x10);
    // The count is sampled before the one-byte read that follows. That read proves the spy does
    // see traffic at this address, so the zero is not just a spy that was never reached.
    after_zero = spy.starts;
    i2c0_fram_read(FRAM_I2C_ADDR, b, 1, 0x10);
    sim::attach_i2c_device(FRAM_I2C_ADDR, nullptr);
  });
  EXPECT_EQ(after_zero, 0);
  EXPECT_GT(spy.starts, 0);
  // These two bytes are the memory address 0x0010 of the one-byte read, high byte first. The data
  // bytes 1 and 2 do not appear, so the write with count zero sent nothing.
  EXPECT_EQ(spy.written, (std::vector<uint8_t>{0x00, 0x10}));
}

// The caller's interrupt mask is what a transfer leaves behind.
TEST_F(Fram, TransfersRestoreTheCallersMask) {
  // Each flag starts at the opposite of its expected value, so a step that never ran fails the
  // test.
  bool masked_after_masked_write = false, masked_after_masked_read = false, masked_after_masked_i2c = false;
  bool masked_after_open_write = true, masked_after_open_read = true, masked_after_open_i2c = true;
  run([&] {
    uint8_t b[4] = {1, 2, 3, 4};
    IntMasterDisable();
    i2c0_fram_write(FRAM_I2C_ADDR, b, 4, 0x20);
    // IntMasterDisable returns true if interrupts were already masked, so it serves as the probe
    // here. It also leaves them masked, which sets up the next masked transfer; the open cases
    // below need an IntMasterEnable before each transfer for the same reason.
    masked_after_masked_write = IntMasterDisable();
    i2c0_fram_read(FRAM_I2C_ADDR, b, 4, 0x20);
    masked_after_masked_read = IntMasterDisable();
    i2c0_write(PCAL6416_I2C_ADDR, PCAL6416_CONFIG_PORT0, b, 2);
    masked_after_masked_i2c = IntMasterDisable();
    IntMasterEnable();
    i2c0_fram_write(FRAM_I2C_ADDR, b, 4, 0x20);
    masked_after_open_write = IntMasterDisable();
    IntMasterEnable();
    i2c0_fram_read(FRAM_I2C_ADDR, b, 4, 0x20);
    masked_after_open_read = IntMasterDisable();
    IntMasterEnable();
    i2c0_write(PCAL6416_I2C_ADDR, PCAL6416_CONFIG_PORT0, b, 2);
    masked_after_open_i2c = IntMasterDisable();
    IntMasterEnable();
  });
  EXPECT_TRUE(masked_after_masked_write);
  EXPECT_TRUE(masked_after_masked_read);
  EXPECT_TRUE(masked_after_masked_i2c);
  EXPECT_FALSE(masked_after_open_write);
  EXPECT_FALSE(masked_after_open_read);
  EXPECT_FALSE(masked_after_open_i2c);
}

TEST_F(Fram, ProbeOfAPresentFram) {
  uint32_t probe = 0;
  int init = -1;
  run([&] {
    probe = fram_probe();
    // The two results run in opposite senses: fram_init gives 0 for a working FRAM and 1 for a
    // missing one, while fram_probe gives kFramProbeOk or 0.
    init = fram_init();
  });
  EXPECT_EQ(probe, kFramProbeOk);
  EXPECT_EQ(init, 0);
  // The probe leaves its pattern in bytes 0 to 3, so these addresses cannot hold data. The lowest
  // record starts at 0x40.
  EXPECT_EQ(fram()[0], 0x55);
  EXPECT_EQ(fram()[1], 0xAA);
  EXPECT_EQ(fram()[2], 0x55);
  EXPECT_EQ(fram()[3], 0xAA);
  EXPECT_EQ(output().find("FRAM fails probe"), std::string::npos);
}

TEST_F(Fram, ProbeOfAMissingFram) {
  uint32_t probe = 1;
  int init = -1;
  run([&] {
    sim::set_i2c_present(FRAM_I2C_ADDR, false);
    probe = fram_probe();
    init = fram_init();
  });
  EXPECT_EQ(probe, 0u);
  EXPECT_EQ(init, 1);
  EXPECT_NE(output().find("\r\nERROR: FRAM fails probe, do not deploy until resolved\r\n"), std::string::npos);
}

TEST_F(Fram, EightBitAddressFormReachesTheDevice) {
  run([] {
    const uint8_t b[2] = {0xAB, 0xCD};
    // 0xA0 is the 7-bit address 0x50 shifted left by one; the bytes must arrive at the same device
    // as with FRAM_I2C_ADDR.
    i2c0_fram_write(0xA0, b, 2, 0x30);
  });
  EXPECT_EQ(fram()[0x30], 0xAB);
  EXPECT_EQ(fram()[0x31], 0xCD);
}

TEST_F(Fram, BlockTestWritesFourPatternsAndDumpsThem) {
  run([] { fram_test(); });
  // At i = 1 the four blocks hold 126, 1, 254 and 129. The blocks cover 0x000 to 0x1FF and so
  // overwrite the records stored at 0x40, 0x80 and 0x100.
  for (int i = 0; i < 128; ++i) {
    ASSERT_EQ(fram()[i], 127 - i);
    ASSERT_EQ(fram()[0x80 + i], i);
    ASSERT_EQ(fram()[0x100 + i], 255 - i);
    ASSERT_EQ(fram()[0x180 + i], 128 + i);
  }
  const std::string& out = output();
  EXPECT_NE(out.find("\r\n1st block of 128, write 127 to 0\r\n7f 7e 7d "), std::string::npos);
  // The dump breaks after 16 values: 7f down to 70 fills the first row and 6f opens the second.
  EXPECT_NE(out.find("71 70 \r\n6f "), std::string::npos);
  EXPECT_NE(out.find("\r\n4th block of 128, read:\r\n80 81 "), std::string::npos);
  EXPECT_NE(out.find("fe ff \r\n"), std::string::npos);
}

// A transfer leaves interrupts on: a console line that arrives during a long store (longer than
// the UART's 16-byte receive FIFO) reaches the console ring whole.
TEST_F(Fram, ConsoleInputDuringAStoreIsKept) {
  const std::string line = "vtherm_std set 0 typed during a store\r";
  int received = -1;
  std::string got;
  run([&] {
    UARTEchoSet(0);
    std::vector<uint8_t> block(364, 0x5A);
    const double t0 = sim::now_seconds();
    console.send(line);
    i2c0_fram_write(FRAM_I2C_ADDR, block.data(), static_cast<uint16_t>(block.size()), 0x0100);
    EXPECT_GT(sim::now_seconds() - t0, 0.02) << "the store outlasts the line";
    // Leaves time for the last characters to arrive before they are counted.
    delay_msec(10);
    // Counted before UARTgets empties the ring. The count includes the carriage return, 38
    // characters in all, while UARTgets drops it, hence the added "\r" in the last compare.
    received = UARTRxBytesAvail();
    char buf[64] = {};
    UARTgets(buf, sizeof buf);
    got = buf;
  });
  EXPECT_EQ(sim::uart_overruns(0), 0u);
  EXPECT_EQ(received, static_cast<int>(line.size()));
  EXPECT_EQ(got + "\r", line);
}

// A store after a load sends only the changed words (a few bytes instead of 33 ms of bus time)
// and leaves the FRAM as a whole store would; when the FRAM may hold something else than was
// loaded, the next store sends the whole record.
TEST_F(Fram, FloatRecordStoreSendsWhatChangedSinceTheLoad) {
  enum Between { kNothing, kOtherWrite, kNewBusBringUp, kAbsentAtLoad };
  struct Case {
    const char* name;
    Between between;
    bool whole;
  };
  const Case cases[] = {
      {"nothing between", kNothing, false},
      {"a write over the record", kOtherWrite, true},
      {"a new bring-up of the bus", kNewBusBringUp, true},
      {"no answer to the load", kAbsentAtLoad, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> stored(364);
    for (size_t i = 0; i < stored.size(); ++i) stored[i] = static_cast<uint8_t>(i * 7 + 1);
    put_fram(0x100, stored.data(), stored.size());
    double store_s = 0.0;
    run([&] {
      if (c.between == kAbsentAtLoad) sim::set_i2c_present(FRAM_I2C_ADDR, false);
      fram_apf_vars_retrieve();
      sim::set_i2c_present(FRAM_I2C_ADDR, true);
      // The load got no answer, so the record is filled by hand with what the FRAM holds. The
      // bytes match, yet the store must still send everything, because the driver never saw them.
      if (c.between == kAbsentAtLoad) memcpy(&apf, stored.data(), stored.size());
      apf.sys_reset_ctr += 1;
      apf.DataStdDev = 1.5f;
      if (c.between == kOtherWrite) {
        const uint8_t junk[8] = {0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77};
        // Lands on 0x114 to 0x11B, inside the record. Sending only the fields changed below the
        // load would leave this junk in place.
        i2c0_fram_write(FRAM_I2C_ADDR, junk, sizeof junk, 0x100 + 20);
      }
      if (c.between == kNewBusBringUp) {
        // Changes the memory behind the driver's back, so only the new bring-up can tell the store
        // that its loaded copy is stale. The flag is cleared first because i2c0_init changes
        // nothing while it is set.
        memset(sim::fram_bytes() + 0x100 + 40, 0x66, 8);   // what another start may leave
        i2c0_initFlg = 0;
        i2c0_init(0);
      }
      const double t0 = sim::now_seconds();
      fram_apf_vars_store();
      store_s = sim::now_seconds() - t0;
    });
    EXPECT_EQ(memcmp(fram() + 0x100, &apf, 364), 0);
    if (c.whole) {
      // At 100 kHz a byte takes 9 bit times, or 90 us, so 364 bytes need about 32.8 ms. The 4 ms
      // limit in the other branch has room for about 44 bytes.
      EXPECT_GT(store_s, 0.030);
    } else {
      EXPECT_LT(store_s, 0.004);
    }
  }
}

// The sampling-state journal after a load: shadow, primary and the cleared mark as a whole store
// leaves them, in a fraction of its bus time; a store that changes nothing sends nothing.
TEST_F(Fram, SamplingStateStoreSendsWhatChangedSinceTheLoad) {
  run([] {
    fill_pattern(sys_samp, 4);
    fram_sys_samp_store();
  });
  double first_s = 0.0;
  double again_s = 0.0;
  run([&] {
    fram_sys_samp_retrieve();
    sys_samp.current_sample += 1;
    double t0 = sim::now_seconds();
    fram_sys_samp_store();
    first_s = sim::now_seconds() - t0;
    t0 = sim::now_seconds();
    // Nothing changed since the store above. The 0.1 ms limit is little more than one byte time,
    // too short for even an address and a data byte.
    fram_sys_samp_store();
    again_s = sim::now_seconds() - t0;
  });
  EXPECT_EQ(memcmp(fram() + 0x40, &sys_samp, 60), 0);
  EXPECT_EQ(memcmp(fram() + kFramSysSampShadowAddr, &sys_samp, 60), 0);
  // The word right after the 60-byte shadow is the cleared mark: the complement of the record's
  // CRC, so it cannot match the shadow's own CRC.
  EXPECT_EQ(fram_as<uint32_t>(kFramSysSampShadowAddr + 60), ~record_crc32(0, &sys_samp, 60));
  EXPECT_LT(first_s, 0.004);   // a whole store sends 128 bytes: 12 ms
  EXPECT_LT(again_s, 0.0001);
}
