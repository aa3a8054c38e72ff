// The microSD file layer on the simulated card: the file viewer's commands, the error log and
// formatted writes, checked against what mtools and fsck.fat find in the card image.
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "board_setup.h"
#include "boardtime.h"
#include "card_fixture.h"
#include "driverlib.h"
#include "sd_card_model.h"
#include "shell.h"
#include "sim_fixture.h"
#include "board/console_io/uartstdio.h"
#include "board/console_io/user_io.h"
#include "board/drivers/board_util.h"
#include "board/records/system.h"
#include "board/storage/file_viewer.h"

namespace {

// The mtools side and the card model must agree on where the partition starts, one counting in
// bytes and the other in 512-byte sectors; otherwise the checks would read a different place from
// the one the board writes.
static_assert(simtest::kCardPartitionOffset == sim::kCardPartitionStart * 512ull);

using simtest::Cmd;
using simtest::has;

// CRLF mode matches the line ends spelled out in the expected texts. The microSD flag must be set
// because error_store writes nothing while it is 0; a test that wants it off clears it after this
// call.
void open_console() {
  simtest::start_board({.rtc = true});
  sys_data.app_cfg[APPCFG_NEWLINE_MODE] = kNewlineModeCrlf;
  sys_data.app_cfg[APPCFG_MICROSD_ENABLE] = 1;
}

// A board with a new card in its slot, the viewer in the root.
class CardFixture : public simtest::CardFixture {
 protected:
  void SetUp() override {
    simtest::CardFixture::SetUp();
    // The viewer's working directory is a global that outlives a test in the same process, so a cd
    // in one test would otherwise shift the paths of the next.
    std::strcpy(g_cCwdBuf, "/");
  }

  // The viewer until its exit command, fed one line at each prompt.
  sim::BootEnd view(const std::vector<std::string>& lines) {
    // Replies are queued before the boot starts and used up one per prompt. The exit goes last so
    // that viewFiles returns; without it the viewer would wait at its prompt until the board
    // hibernates. Replies a test queued earlier come before these.
    for (const std::string& l : lines) console.reply_on("> ", l + "\r");
    console.reply_on("> ", "exit\r");
    return run_boot([] {
      open_console();
      UARTEchoSet(0);   // the output shows only what the viewer printed
      init_uSDCard();
      viewFiles();
      wait_consoleTxIdle();
    });
  }
};

using FileViewer = CardFixture;

TEST_F(FileViewer, OpensWithItsBannerAndListsItsCommands) {
  ASSERT_EQ(view({"help"}), sim::kBootReturned);
  const std::string& out = output();
  EXPECT_TRUE(has(out, "\r\n\r\nUnix-like command line. Type 'help' for list of commands\r\n\r\n/> "));
  EXPECT_TRUE(has(out, "\r\nAvailable commands\r\n------------------\r\n"));
  for (const char* row : {"help  : Display list of commands\r\n", "h  : Alias for help\r\n",
                          "?  : Alias for help\r\n", "ls  : Display list of files\r\n",
                          "mkdir  : Make new directory\r\n", "chdir  : Change directory\r\n",
                          "cd  : Alias for chdir\r\n", "pwd  : Display current working directory\r\n",
                          "cat  : Display contents of a text file\r\n", "rm  : Remove a file or directory\r\n",
                          "mv  : Rename or move a file or directory\r\n", "ys  : Send file via YMODEM\r\n",
                          "yr  : Receive file via YMODEM\r\n", "exit  : Exit the file viewer\r\n"})
    EXPECT_TRUE(has(out, row)) << row;
}

TEST_F(FileViewer, CommandsChangeTheCardAsMtoolsSeesIt) {
  card.put("OLD.TXT", "old file\r\n");
  card.put("GONE.TXT", "to be removed\r\n");
  // Ends in the root with LOGS holding SUB and NEW.TXT: the mv both moves and renames OLD.TXT, and
  // rm takes a file as well as the empty directory DEEP. The third cd .. is given in the root and
  // must leave the viewer there without an error.
  ASSERT_EQ(view({"mkdir LOGS", "mkdir LOGS/DEEP", "cd LOGS", "pwd", "mkdir SUB", "cd SUB", "pwd", "cd ..",
                  "cd ..", "pwd", "cd ..", "pwd", "mv OLD.TXT LOGS/NEW.TXT", "rm GONE.TXT", "rm LOGS/DEEP"}),
            sim::kBootReturned);
  const std::string& out = output();
  EXPECT_TRUE(has(out, "/LOGS\r\n")) << out;
  EXPECT_TRUE(has(out, "/LOGS/SUB\r\n")) << out;
  EXPECT_TRUE(has(out, "\r\n/LOGS/SUB> "));
  // One level up twice reaches the root, and the root has no parent.
  EXPECT_TRUE(has(out, "\r\n/LOGS/SUB> \r\n/LOGS> \r\n/> /\r\n\r\n/> \r\n/> /\r\n")) << out;
  EXPECT_FALSE(has(out, "Command returned error code")) << out;

  // From here the card image is read by mtools, not by the board's own file layer, so a mistake
  // made alike in its reading and writing would still show.
  const Cmd root = card.mdir("/");
  EXPECT_EQ(root.rc, 0) << root.out;
  EXPECT_TRUE(has(root.out, "LOGS")) << root.out;
  EXPECT_FALSE(has(root.out, "OLD")) << root.out;
  EXPECT_FALSE(has(root.out, "GONE")) << root.out;
  const Cmd logs = card.mdir("/LOGS");
  EXPECT_EQ(logs.rc, 0) << logs.out;
  EXPECT_TRUE(has(logs.out, "SUB")) << logs.out;
  EXPECT_TRUE(has(logs.out, "NEW")) << logs.out;
  EXPECT_FALSE(has(logs.out, "DEEP")) << logs.out;
  EXPECT_EQ(card.mtype("/LOGS/NEW.TXT").out, "old file\r\n");
  const Cmd f = card.fsck();
  EXPECT_EQ(f.rc, 0) << f.out;
}

TEST_F(FileViewer, LsListsEntriesCountsAndFreeSpace) {
  card.put("A.TXT", std::string(1234, 'a'));
  card.put("B.BIN", "");
  ASSERT_EQ(view({"mkdir D1", "ls", "cd D1", "ls"}), sim::kBootReturned);
  const std::string& out = output();
  // Sizes are right-aligned in nine columns: five blanks before 1234, eight before 0.
  EXPECT_TRUE(has(out, "     1234  A.TXT\r\n")) << out;
  EXPECT_TRUE(has(out, "        0  B.BIN\r\n")) << out;
  EXPECT_TRUE(has(out, "D---- ")) << out;
  EXPECT_TRUE(has(out, "  D1\r\n")) << out;
  EXPECT_TRUE(has(out, "\r\n   2 File(s)\r\n   1 Dir(s)\r\n")) << out;
  EXPECT_TRUE(has(out, "K bytes free\r\n")) << out;
  // The new directory's dot entries are not its files.
  EXPECT_TRUE(has(out, "   0 File(s)\r\n   0 Dir(s)")) << out;
  EXPECT_FALSE(has(out, "  .\r\n")) << out;
  EXPECT_FALSE(has(out, "  ..\r\n")) << out;
}

// ls on a card it cannot list says why, with the file layer's result name.
TEST_F(FileViewer, LsSaysWhyItCannotList) {
  struct Case {
    const char* what;
    void (*damage)(simtest::BoardCard&);
    const char* said;
    // Stays null for rows with a single possible result; the check below then skips the second
    // comparison.
    const char* or_said = nullptr;
  };
  const Case cases[] = {
      // Not ready at a wake; a failed card once it had answered (the disk layer stays
      // initialised until the next wake, and these boots share one process).
      {"no card answers", [](simtest::BoardCard&) { sim::card_slot().set_inserted(false); }, "FR_NOT_READY",
       "FR_DISK_ERR"},
      {"an unformatted card",
       [](simtest::BoardCard& c) { simtest::sh("dd if=/dev/zero of=" + c.image + " bs=512 seek=8192 count=1 conv=notrunc status=none"); },
       "FR_NO_FILESYSTEM"},
      {"a partition past the card's end",
       [](simtest::BoardCard& c) {
         // In the partition table, which starts at byte 446, the first entry keeps its start
         // sector at offset 8, hence seek=454. The four bytes are little-endian 0x00FFFFFF, sector
         // 16777215, or nearly 8 GiB into the card. With notrunc the rest of the image is kept.
         simtest::sh("printf '\\377\\377\\377\\000' | dd of=" + c.image + " bs=1 seek=454 conv=notrunc status=none");
       },
       "FR_NO_FILESYSTEM"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    console.clear_output();
    c.damage(card);
    static int result;
    ASSERT_EQ(run_boot([] {
                open_console();
                init_uSDCard();
                // Called directly rather than through the prompt, so the result arrives as a
                // number and the output holds just the text ls prints itself.
                result = Cmd_ls(1, nullptr);
                wait_consoleTxIdle();
              }),
              sim::kBootReturned);
    EXPECT_TRUE(has(output(), std::string("f_opendir error: ") + c.said + "\r\n") ||
                (c.or_said && has(output(), std::string("f_opendir error: ") + c.or_said + "\r\n")))
        << output();
    EXPECT_NE(result, 0);
    // The damage is in the image file, so it is deleted and a new card inserted; otherwise the
    // next case would start from the broken one.
    card.eject();
    std::remove(card.image.c_str());
    card.insert(dir, cfg);
  }
}

// A transfer that fails tells how in its own words; the command line adds nothing that reads
// as an unknown command.
TEST_F(FileViewer, AFailedTransferIsNotABadCommand) {
  // Queued ahead of view({}), which then adds the exit alone. The viewer thus runs ys, then yr,
  // has the receive cancelled at its own prompt text, and leaves at the prompt after that.
  console.reply_on("> ", "ys MISSING.TXT\r");
  console.reply_on("> ", "yr\r");
  console.reply_on("Ymodem rcv:\r\n", "\x18");   // the terminal cancels at once
  ASSERT_EQ(view({}), sim::kBootReturned);
  const std::string& out = output();
  EXPECT_TRUE(has(out, "No file MISSING.TXT on the card")) << out;
  EXPECT_TRUE(has(out, "Ymodem aborted")) << out;
  EXPECT_FALSE(has(out, "Bad command!")) << out;
  EXPECT_FALSE(has(out, "Command returned error code")) << out;
}

// Left at its prompt, the viewer ends its wait after the menus' idle time and the board sleeps;
// a line begun and left counts as nothing typed since its last key.
TEST_F(FileViewer, AnIdleViewerLetsTheBoardSleep) {
  for (const char* typed : {"", "l"}) {
    SCOPED_TRACE(typed);
    console.reset();
    console.send_at(10.0, typed);
    const double start = seconds();
    const sim::BootEnd how = run_boot([] {
      open_console();
      init_uSDCard();
      viewFiles();
    });
    // No exit is queued here, so the boot can end well only by hibernating. The 300 to 330 s
    // window leaves room for start-up and, in the second pass, for an idle time that starts again
    // at the key sent at 10.0.
    EXPECT_EQ(how, sim::kBootHibernated);
    EXPECT_GE(seconds() - start, 300.0);
    EXPECT_LT(seconds() - start, 330.0);
    // Hibernation ended the boot, so the second pass needs a fresh wake and the card slot opened
    // again.
    next_boot(simtest::Wake::Key);
    sim::card_slot_open(cfg);
  }
}

TEST_F(FileViewer, CatShowsAWholeFile) {
  std::string text;
  // The 40 lines make 990 bytes (10 of 24 and 30 of 25), so the file spans more than one 512-byte
  // sector. They end in a bare LF, and the expected output shows cat passing it on unchanged, even
  // in CRLF mode.
  for (int i = 0; i < 40; ++i) text += "line " + std::to_string(i) + " of the test file\n";
  card.put("NOTES.TXT", text);
  ASSERT_EQ(view({"cat NOTES.TXT", "cat MISSING.TXT"}), sim::kBootReturned);
  const std::string& out = output();
  EXPECT_TRUE(has(out, "\r\n/> " + text + "\r\n/> ")) << out;
  EXPECT_TRUE(has(out, "Command returned error code FR_NO_FILE\r\n")) << out;
}

TEST_F(FileViewer, ErrorsAreNamed) {
  // The ls line has nine words, one over the limit of eight. The second mkdir D fails because D
  // exists, rm D because it holds F, and mv because it has no names. The closing pwd shows that
  // the failed cd left the viewer in the root.
  ASSERT_EQ(view({"", "bogus", "ls a b c d e f g h", "cd NOPE", "mkdir D", "mkdir D", "mkdir D/F", "rm D", "mv",
                  "pwd"}),
            sim::kBootReturned);
  const std::string& out = output();
  // One unbroken match pins the order and the line ends as well as the texts, so an extra message
  // between two prompts would fail it.
  EXPECT_TRUE(has(out, "\r\n/> Bad command!\r\n\r\n/> Bad command!\r\n\r\n/> "
                       "Too many arguments for command processor!\r\n\r\n/> "
                       "cd: /NOPE\r\nCommand returned error code FR_NO_PATH\r\n\r\n/> \r\n/> "
                       "\r\nCommand returned error code FR_EXIST\r\n\r\n/> \r\n/> "
                       "\r\nCommand returned error code FR_DENIED\r\n\r\n/> "
                       "Command returned error code FR_INVALID_NAME\r\n\r\n/> /\r\n\r\n/> "))
      << out;
}

TEST_F(FileViewer, PathsThatWouldNotFitAreRefused) {
  static int results[3];
  const sim::BootEnd how = run_boot([] {
    open_console();
    init_uSDCard();
    std::string name(79, 'X');
    char cd[] = "cd", mkdir[] = "mkdir";
    char* argv[] = {cd, name.data(), nullptr};
    results[0] = Cmd_cd(2, argv);                  // 1 + 79 + 2 > 80
    std::string abs = "/" + std::string(79, 'Y');  // 80 + 1 > 80
    argv[1] = abs.data();
    results[1] = Cmd_cd(2, argv);
    std::string fits(77, 'Z');
    char* argv2[] = {mkdir, fits.data(), nullptr};
    results[2] = Cmd_mkdir(2, argv2);              // 1 + 77 + 2 = 80 fits, but is no 8.3 name
    wait_consoleTxIdle();
  });
  ASSERT_EQ(how, sim::kBootReturned);
  // An overlong path gives 0, not an error code: the command has already printed its own message,
  // and a non-zero result would make the viewer add an error line.
  EXPECT_EQ(results[0], 0);
  EXPECT_EQ(results[1], 0);
  EXPECT_EQ(results[2], FR_INVALID_NAME);
  const std::string& out = output();
  // The last line end comes from mkdir, which prints one before its result; the two refused cd
  // calls print just their message.
  EXPECT_EQ(out, "Resulting path name is too long\r\nResulting path name is too long\r\n\r\n") << out;
  EXPECT_STREQ(g_cCwdBuf, "/");
}

TEST(FresultNames, TableAndUnknownCodes) {
  EXPECT_STREQ(StringFromFresult(FR_OK), "FR_OK");
  EXPECT_STREQ(StringFromFresult(FR_NO_FILE), "FR_NO_FILE");
  EXPECT_STREQ(StringFromFresult(FR_INVALID_DRIVE), "FR_INVALID_DRIVE");
  EXPECT_STREQ(StringFromFresult(FR_MKFS_ABORTED), "FR_MKFS_ABORTED");
  EXPECT_STREQ(StringFromFresult(FR_INVALID_OBJECT), "FR_INVALID_OBJECT");
  // A failed card and a damaged file system have names of their own.
  EXPECT_STREQ(StringFromFresult(FR_DISK_ERR), "FR_DISK_ERR");
  EXPECT_STREQ(StringFromFresult(FR_INT_ERR), "FR_INT_ERR");
  // A code without a name in the table gets the common fallback text. The value 200 lies outside
  // the enum, so the look-up has to cope with numbers beyond its table.
  EXPECT_STREQ(StringFromFresult(FR_TIMEOUT), "UNKNOWN ERROR CODE");
  EXPECT_STREQ(StringFromFresult(static_cast<FRESULT>(200)), "UNKNOWN ERROR CODE");
}

using ErrorLog = CardFixture;

TEST_F(ErrorLog, AppendsTimeStampedEntries) {
  const sim::BootEnd how = run_boot([] {
    open_console();
    bt_tm t{};
    // Years count from 1900 and months from 0, so 124 and 4 give May 2024. The clock is set before
    // the entries are written, which makes their stamps predictable.
    t.tm_year = 124, t.tm_mon = 4, t.tm_mday = 17, t.tm_hour = 10, t.tm_min = 30, t.tm_sec = 5;
    HibernateRTCSet(bt_mktime(&t));
    init_uSDCard();
    error_store("first problem");
    error_store("second problem");
    wait_consoleTxIdle();
  });
  ASSERT_EQ(how, sim::kBootReturned);
  const std::string log = card.mtype("/ERROR.TXT").out;
  EXPECT_TRUE(log.rfind("\r\n2024/05/17 10:30:0", 0) == 0) << log;
  EXPECT_TRUE(has(log, " first problem\r\n2024/05/17 10:30:")) << log;
  EXPECT_EQ(log.substr(log.size() - 15), " second problem");
  // Each entry is a CRLF, a 20-character stamp with its trailing blank, and the text: 2 * 22 + 13
  // + 14 = 71 bytes. The line end leads the entry, so nothing follows the last text.
  EXPECT_EQ(log.size(), 2 * (2 + 20) + 13 + 14);
  EXPECT_FALSE(simtest::has_nocase(output(), "error")) << output();
  const Cmd f = card.fsck();
  EXPECT_EQ(f.rc, 0) << f.out;
}

TEST_F(ErrorLog, DisabledLoggingWritesNothing) {
  const sim::BootEnd how = run_boot([] {
    open_console();
    init_uSDCard();
    // Cleared after the card is mounted, so the refusal can come from the flag alone and not from
    // a missing card.
    sys_data.app_cfg[APPCFG_MICROSD_ENABLE] = 0;
    error_store("not logged");
    wait_consoleTxIdle();
  });
  ASSERT_EQ(how, sim::kBootReturned);
  EXPECT_TRUE(has(output(), "error_stor() not supported with microSD_flg=0 disabled\r\n"));
  EXPECT_FALSE(has(card.mdir("/").out, "ERROR")) << card.mdir("/").out;
}

TEST_F(ErrorLog, WithoutAMountedCardEachStepReports) {
  // Logging on but nothing registered with the file system (no card found at start).
  const sim::BootEnd how = run_boot([] {
    open_console();
    // Earlier tests in this process may have left a volume registered; a null work area
    // unregisters it. init_uSDCard is not called here, as it would mount the card again.
    EXPECT_EQ(f_mount(nullptr, "", 0), FR_OK);
    error_store("lost");
    wait_consoleTxIdle();
  });
  ASSERT_EQ(how, sim::kBootReturned);
  const std::string& out = output();
  // error_store does not stop at the first failure. The open finds no work area for the volume,
  // and the later steps then report an invalid object because the file was never opened.
  EXPECT_TRUE(has(out, "Error.txt f_open error: FR_NOT_ENABLED\r\n")) << out;
  EXPECT_TRUE(has(out, "Error.txt f_lseek error: FR_INVALID_OBJECT\r\n")) << out;
  EXPECT_TRUE(has(out, "Error.txt f_write error: FR_INVALID_OBJECT\r\n")) << out;
  EXPECT_TRUE(has(out, "Error.txt f_close error: FR_INVALID_OBJECT\r\n")) << out;
}

using FormattedWrite = CardFixture;

TEST_F(FormattedWrite, WritesTheTextAndCutsItAt255) {
  static int short_n = 0, long_n = 0;
  const sim::BootEnd how = run_boot([] {
    open_console();
    init_uSDCard();
    FIL f;
    // A failing ASSERT inside the lambda leaves just the lambda; the test body goes on with the
    // checks below.
    ASSERT_EQ(f_open(&f, "FMT.TXT", FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
    short_n = sd_fprintf(&f, "value=%d,%s\r\n", 42, "ok");
    long_n = sd_fprintf(&f, "%s", std::string(400, 'z').c_str());
    // Closing writes out the buffered data and the file's size, without which mtools could not see
    // the text.
    ASSERT_EQ(f_close(&f), FR_OK);
  });
  ASSERT_EQ(how, sim::kBootReturned);
  // Counts are of characters written: "value=42,ok" is 11 and the CRLF makes 13. For the
  // 400-character string the result is the 255 that were kept, not the length asked for.
  EXPECT_EQ(short_n, 13);
  EXPECT_EQ(long_n, 255);
  EXPECT_EQ(card.mtype("/FMT.TXT").out, "value=42,ok\r\n" + std::string(255, 'z'));
}

TEST_F(FormattedWrite, AppendBufferAddsToTheDataFile) {
  card.put("DATA.TXT", "first\r\n");
  const sim::BootEnd how = run_boot([] {
    open_console();
    // appendBufferToSDCard gets no name from its caller; the target is the data file named in the
    // settings, here the one put on the card with a first line that must survive.
    std::strcpy(sys_data.fileName, "DATA.TXT");
    init_uSDCard();
    appendBufferToSDCard("second\r\n");
    wait_consoleTxIdle();
  });
  ASSERT_EQ(how, sim::kBootReturned);
  EXPECT_EQ(card.mtype("/DATA.TXT").out, "first\r\nsecond\r\n");
  EXPECT_FALSE(simtest::has_nocase(output(), "error")) << output();
}

}  // namespace
