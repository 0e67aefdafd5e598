// -check on damaged conferences: each kind of damage gives its line, with
// the record or slot, and the exit code; a healthy conference is reported
// clean; and no case makes a single changing call on the file system.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/day_number.h"
#include "msgfile/records.h"
#include "sample_conference.h"
#include "sample_users.h"
#include "storage/data_file_lock.h"
#include "support/msg_file_builder.h"
#include "support/test_host.h"
#include "support/user_file_builder.h"
#include "testing/opened.h"
#include "users/user_record.h"

namespace pelkaro {
namespace {

constexpr const char* kMsg = "/bbs/TENNISM.DEF";
constexpr const char* kUsers = "/bbs/TENNISU.DEF";

// Messages 1, 2, 3 at records 5, 6 (two blocks) and 8; the file ends at 8.
MsgFileBuilder three_messages() {
  MsgFileBuilder b(3);
  b.add_message(1, "01-02-92");
  b.add_message(2, "01-03-92", 2, true, "two blocks");
  b.add_message(3, "01-04-92");
  b.set_header_field(kUserCountField.offset, kUserCountField.length, "2");
  return b;
}

// Two users for a file of 10 slots: "X" has its home at 9 and probes 9, 6,
// 3, 0, 7, ...; "AB" has its home at 7.
std::vector<UserRecord> two_users() {
  return {user_record("X", 5, "01-02-92", 2), user_record("AB", 5, "01-03-92", 3)};
}

std::vector<uint8_t> ten_slots(const std::vector<std::pair<int, UserRecord>>& at) {
  std::vector<uint8_t> file(10 * kUserRecordSize, ' ');
  for (const auto& [slot, rec] : at) {
    std::copy(rec.begin(), rec.end(), file.begin() + (slot - 1) * kUserRecordSize);
  }
  return file;
}

std::vector<uint8_t> with_tail(std::vector<uint8_t> file, size_t bytes) {
  file.insert(file.end(), bytes, 'z');
  return file;
}

struct CheckCase {
  const char* name;
  std::vector<uint8_t> msg;    // empty: no message file
  std::vector<uint8_t> users;  // empty: no users file
  bool name_users = true;      // -u on the line
  int code;
  std::vector<std::string> lines;  // each must stand on the console as a whole line
};

std::vector<CheckCase> cases() {
  const std::vector<uint8_t> good = three_messages().bytes();
  const std::vector<uint8_t> users = placed_users_file(two_users(), 10);
  const UserRecord x = user_record("X", 5, "01-02-92", 1);
  const UserRecord other = user_record("Q", 5, "01-02-92", 1);  // home 2 ("Q" = 81: 8991 % 10 + 1)
  std::vector<std::pair<int, UserRecord>> crowded;  // slots 1-9 taken, X at 10: never probed
  for (int s = 1; s <= 9; ++s) crowded.push_back({s, other});
  crowded.push_back({10, x});
  auto header = [](const DecimalField& f, const std::string& text) {
    return three_messages().set_header_field(f.offset, f.length, text).bytes();
  };
  auto patched = [](int record, int offset, const std::string& text) {
    return three_messages().patch_record(record, offset, text).bytes();
  };
  MsgFileBuilder rising(3);
  rising.add_message(1, "01-02-92");
  rising.add_message(3, "01-02-92");
  rising.add_message(2, "01-02-92");
  rising.set_header_field(kUserCountField.offset, kUserCountField.length, "2");
  MsgFileBuilder twice(3);
  twice.add_message(1, "01-02-92");
  twice.add_message(2, "01-02-92");
  twice.add_message(2, "01-02-92");
  twice.set_header_field(kUserCountField.offset, kUserCountField.length, "2");

  // One row a line or two: name, files, -u, exit code, lines.
  // clang-format off
  return {
      {"clean", good, users, true, 0, {"  Check: no problems found."}},
      {"clean without a users file", good, {}, false, 0, {"  Check: no problems found."}},
      // The HEADER record.
      {"highest number unreadable",
       header(kHighestMsgNumberField, "x"), users, true, 4,
       {"! /BBS/TENNISM.DEF record 1: HEADER field highest_msg_number holds no number."}},
      {"user count unreadable",
       header(kUserCountField, ""), users, true, 4,
       {"! /BBS/TENNISM.DEF record 1: HEADER field user_count holds no number."}},
      {"last record stored wrong",
       header(kLastRecordField, "99"), users, true, 4,
       {"! /BBS/TENNISM.DEF record 1: HEADER field last_record 99 is not the file's last record "
        "8."}},
      {"next free record behind the file",
       header(kNextFreeRecordField, "50"), users, true, 4,
       {"! /BBS/TENNISM.DEF record 1: HEADER field next_free_record 50 lies behind the file's "
        "last record 8."}},
      {"next free record before the first message",
       header(kNextFreeRecordField, "3"), users, true, 4,
       {"! /BBS/TENNISM.DEF record 1: HEADER field next_free_record 3 lies before "
        "first_msg_record 5."}},
      {"highest number below a message",
       header(kHighestMsgNumberField, "2"), users, true, 4,
       {"! /BBS/TENNISM.DEF record 1: HEADER field highest_msg_number 2 is below msg 00003 at "
        "record 8."}},
      {"user count against the users file",
       header(kUserCountField, "7"), users, true, 4,
       {"! /BBS/TENNISM.DEF record 1: HEADER field user_count 7, but /BBS/TENNISU.DEF holds 2 "
        "users."}},
      // The message chain.
      {"a break the scan mends",
       three_messages().corrupt_record(6).bytes(), users, true, 4,
       {"! /BBS/TENNISM.DEF record 6: no msg header where the chain goes on; a run takes the "
        "chain up again at record 8 (msg 00003)."}},
      {"block count of 0",
       patched(6, kBlockCountAt, "0   "), users, true, 4,
       {"! /BBS/TENNISM.DEF record 6: msg header with a block count of 0; a run takes the chain "
        "up again at record 8 (msg 00003)."}},
      {"block count without digits",
       patched(6, kBlockCountAt, "    "), users, true, 4,
       {"! /BBS/TENNISM.DEF record 6: msg header whose block count holds no number; a run takes "
        "the chain up again at record 8 (msg 00003)."}},
      {"block count past the end, nothing behind",
       patched(8, kBlockCountAt, "9   "), users, true, 4,
       {"! /BBS/TENNISM.DEF record 8: msg header with a block count of 9, past the file's last "
        "record 8; no msg follows before next_free_record, a run ends the msgs here."}},
      {"a message across next_free_record",
       header(kNextFreeRecordField, "7"), users, true, 4,
       {"! /BBS/TENNISM.DEF record 6: msg 00002 of 2 blocks runs past next_free_record 7."}},
      {"a message behind next_free_record",
       header(kNextFreeRecordField, "8"), users, true, 4,
       {"! /BBS/TENNISM.DEF record 8: 1 msg stands behind the HEADER's next free record 8; "
        "repair with -fix to take them in."}},
      {"a message without a number",
       patched(6, kMsgNumberAt, "    "), users, true, 4,
       {"! /BBS/TENNISM.DEF record 6: msg header without a msg number."}},
      {"numbers not rising",
       rising.bytes(), users, true, 4,
       {"! /BBS/TENNISM.DEF record 7: msg 00002 below msg 00003 at record 6 before it."}},
      {"a number twice",
       twice.bytes(), users, true, 4,
       {"! /BBS/TENNISM.DEF record 7: msg 00002 again, first at record 6."}},
      {"a partial record",
       with_tail(good, 50), users, true, 4,
       {"! /BBS/TENNISM.DEF record 9: a partial record of 50 bytes at the end of the file."}},
      {"more than 32767 records",
       with_tail(good, (32768 - 8) * size_t{kRecordSize}), users, true, 4,
       {"! /BBS/TENNISM.DEF record 32768: the file holds 32768 records, more than 32767; a run "
        "refuses it."}},
      // An inconsistent HEADER: exit code 1, the reasons told.
      {"first message record not behind the nodes",
       header(kFirstMsgRecordField, "9"), users, true, 1,
       {"! /BBS/TENNISM.DEF record 1: HEADER field first_msg_record 9 is not node_count 3 + 2.",
        "! Inconsistent header info, repair with -FIX option"}},
      {"node count unreadable",
       header(kNodeCountField, "?"), users, true, 1,
       {"! /BBS/TENNISM.DEF record 1: HEADER field node_count holds no number."}},
      {"shorter than the HEADER record",
       std::vector<uint8_t>(good.begin(), good.begin() + 60), users, true, 1,
       {"! /BBS/TENNISM.DEF record 1: the file is too short to hold the HEADER record."}},
      // The users file.
      {"a user behind a free slot",
       good, ten_slots({{7, two_users()[1]}, {6, x}}), true, 4,
       {"! /BBS/TENNISU.DEF slot 6: X cannot be found: a lookup of the name stops at the free "
        "slot 9 first."}},
      {"the same name twice",
       good, ten_slots({{9, two_users()[0]}, {6, x}}), true, 4,
       {"! /BBS/TENNISU.DEF slot 6: X cannot be found: a lookup of the name finds the same name "
        "in slot 9 first.",
        "! /BBS/TENNISU.DEF slot 9: X stands in slot 6 too."}},
      {"a user no probe reaches",
       header(kUserCountField, "10"), ten_slots(crowded), true, 4,
       {"! /BBS/TENNISU.DEF slot 10: X cannot be found: a lookup of the name gives up before "
        "it comes to this slot."}},
      {"a last-read pointer above the highest number",
       good,
       placed_users_file({user_record("X", 5, "01-02-92", 99), two_users()[1]}, 10), true, 4,
       {"! /BBS/TENNISU.DEF slot 9: X has read up to msg 99, above highest_msg_number 3."}},
      {"a last-on date that does not read",
       good, placed_users_file({user_record("X", 5, "13-02-92"), two_users()[1]}, 10), true, 4,
       {"! /BBS/TENNISU.DEF slot 9: X's last-on date \"13-02-92\" does not read as a date."}},
      {"a partial user record",
       good, with_tail(users, 20), true, 4,
       {"! /BBS/TENNISU.DEF slot 11: a partial record of 20 bytes at the end of the file."}},
      {"32767 user records",
       header(kUserCountField, "0"), std::vector<uint8_t>(32767 * size_t{kUserRecordSize}, ' '),
       true, 4,
       {"! /BBS/TENNISU.DEF slot 32767: the file holds 32767 records, 32767 or more; a user pass "
        "refuses it."}},
      // Files that cannot be read: exit code 3.
      {"no message file", {}, users, true, 3,
       {"! Error opening /bbs/TENNISM.DEF: no such file."}},
      {"no users file", good, {}, true, 3,
       {"! Error opening /bbs/TENNISU.DEF: no such file.",
        "  Check: no problems found; a file could not be read."}},
  };
  // clang-format on
}

TEST(HealthCheck, EachDamageGivesItsLineAndExitCodeAndNothingIsWritten) {
  for (const CheckCase& c : cases()) {
    TestHost host;
    if (!c.msg.empty()) host.mem.add_file(kMsg, c.msg);
    if (!c.users.empty()) host.mem.add_file(kUsers, c.users);
    // Any call that would change a file fails, and is counted.
    host.faults.arm(FaultFileSystem::Fault::kDiskFull, 1);
    std::vector<std::string> args = {"-check", "-q", "-m", kMsg};
    if (c.name_users) args.insert(args.end(), {"-u", kUsers});
    EXPECT_EQ(host.run(args), c.code) << c.name << "\n" << host.output_after_banner();
    const std::string out = host.output_after_banner();
    for (const std::string& line : c.lines) {
      EXPECT_NE(out.find(line + "\n"), std::string::npos) << c.name << ": " << line << "\n" << out;
    }
    EXPECT_EQ(host.faults.calls(), 0) << c.name;
    EXPECT_EQ(host.mem.contents(kMsg), c.msg) << c.name;
    EXPECT_EQ(host.mem.contents(kUsers), c.users) << c.name;
  }
}

TEST(HealthCheck, AnUnreadableFileIsExitCodeThree) {
  TestHost host;
  host.mem.add_file("/bbs/TENNISM.DEF/INSIDE", three_messages().bytes());  // a directory
  EXPECT_EQ(host.run({"-check", "-m", kMsg}), 3) << host.output_after_banner();
  EXPECT_NE(host.output_after_banner().find("! Error opening /bbs/TENNISM.DEF"), std::string::npos)
      << host.output_after_banner();

  TestHost none;
  EXPECT_EQ(none.run({"-check", "-u", kUsers}), 3);
  EXPECT_NE(none.output_after_banner().find("! No message file given: -check needs -m.\n"),
            std::string::npos);
}

// A file that cannot be opened is said once, when the check comes to it:
// before the findings of the file read ahead of it, and the HEADER's line
// after that file's findings.
TEST(HealthCheck, AFileNotOpenedIsSaidOnceBeforeTheFindings) {
  TestHost host;
  host.mem.add_file(
      kMsg, three_messages()
                .set_header_field(kHighestMsgNumberField.offset, kHighestMsgNumberField.length, "x")
                .bytes());
  EXPECT_EQ(host.run({"-check", "-q", "-m", kMsg, "-u", kUsers}), 3);
  EXPECT_EQ(host.console.alerts(),
            "! Error opening /bbs/TENNISU.DEF: no such file.\n"
            "! /BBS/TENNISM.DEF record 1: HEADER field highest_msg_number holds no number.\n");
}

// The users file's own failures in the table's words: a read that fails
// names the file with the host's reason and leaves the check incomplete
// (exit code 3); no memory for its copy ends the check (exit code 2).
TEST(HealthCheck, TheUsersFilesReadAndMemoryFailuresAreSaidWithTheirExitCodes) {
  const auto conference = [](TestHost& host, size_t slots) {
    host.mem.add_file(kMsg, three_messages().bytes());
    host.mem.add_file(kUsers, std::vector<uint8_t>(slots * kUserRecordSize, ' '));
  };
  TestHost alone;  // the message file's reads, to count past them
  conference(alone, 10);
  alone.faults.arm_reads(FaultFileSystem::ReadFault::kNone, 0);
  alone.run({"-check", "-q", "-m", kMsg});
  const int64_t msg_reads = alone.faults.reads();

  TestHost unread;
  conference(unread, 10);
  unread.faults.arm_reads(FaultFileSystem::ReadFault::kFailRead, msg_reads + 1);
  EXPECT_EQ(unread.run({"-check", "-q", "-m", kMsg, "-u", kUsers}), 3);
  EXPECT_TRUE(unread.faults.read_tripped() && unread.faults.was_read(kUsers));
  const std::string out = unread.output_after_banner();
  EXPECT_NE(out.find("! Error reading /bbs/TENNISU.DEF: injected fault.\n"), std::string::npos)
      << out;
  EXPECT_NE(out.find("Check: no problems found; a file could not be read.\n"), std::string::npos)
      << out;

  TestHost short_of_memory;
  conference(short_of_memory, 8192);  // a megabyte of slots
  short_of_memory.alloc.set_limit(size_t{512} * 1024);
  EXPECT_EQ(short_of_memory.run({"-check", "-q", "-m", kMsg, "-u", kUsers}), 2);
  EXPECT_NE(
      short_of_memory.output_after_banner().find("! Error allocating memory for users list.\n"),
      std::string::npos)
      << short_of_memory.output_after_banner();
}

// The sample conference of `make demo` after its purge: a file that a run
// just rebuilt has nothing to report. Before the purge the generator's
// pointers past the highest number and the HEADER's user count of 0 show.
TEST(HealthCheck, TheDemoConferenceIsCleanAfterItsRun) {
  TestHost host;
  SampleMessageFile shape;
  shape.seed = 7;
  shape.messages = 400;
  shape.now_seconds = host.clock.now();
  const std::vector<uint8_t> msgs = make_sample_message_file(shape);
  const std::vector<int16_t> numbers = sample_message_numbers(msgs);
  const int16_t highest = *std::max_element(numbers.begin(), numbers.end());
  host.mem.add_file(kMsg, msgs);
  host.mem.add_file(kUsers, make_sample_users_file(7, 100, 60, highest, day_number(92, 1, 5)));

  EXPECT_EQ(host.run({"-check", "-q", "-m", kMsg, "-u", kUsers}), 4);
  EXPECT_NE(
      host.output_after_banner().find("! /BBS/TENNISM.DEF record 1: HEADER field user_count 0"),
      std::string::npos)
      << host.output_after_banner();

  ASSERT_EQ(host.run({"-m", kMsg, "-km", "60", "-mm", "200", "-r", "-s", "-u", kUsers, "-ku", "90",
                      "-xu", "10"}),
            0)
      << host.output_after_banner();
  host.faults.arm(FaultFileSystem::Fault::kDiskFull, 1);
  EXPECT_EQ(host.run({"-check", "-m", kMsg, "-u", kUsers}), 0) << host.output_after_banner();
  const std::string out = host.output_after_banner();
  EXPECT_NE(out.find("  Check /BBS/TENNISU.DEF: 100 slots, "), std::string::npos) << out;
  EXPECT_NE(out.find("  Check: no problems found.\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("! "), std::string::npos) << out;
  EXPECT_EQ(host.faults.calls(), 0);
}

// A placement record beside the message file that is not whole: the check
// names it and what the next run does with it, and leaves it.
TEST(HealthCheck, NamesPlacementsAnEarlierRunLeftUnfinished) {
  TestHost host;
  host.mem.add_file(kMsg, three_messages().bytes());
  host.mem.add_file("/bbs/TENNISM.$$I", bytes_of("left by a run that died"));
  host.faults.arm(FaultFileSystem::Fault::kDiskFull, 1);
  EXPECT_EQ(host.run({"-check", "-q", "-m", kMsg}), 4);
  EXPECT_NE(host.output_after_banner().find(
                "! /BBS/TENNISM.DEF record 1: /BBS/TENNISM.$$I is not trusted: it is damaged "
                "or cut short; the next run places nothing and the sysop must decide.\n"),
            std::string::npos)
      << host.output_after_banner();
  EXPECT_EQ(host.faults.calls(), 0);
  EXPECT_EQ(host.mem.contents("/bbs/TENNISM.$$I"), bytes_of("left by a run that died"));
}

// A run that holds the message file (an in-place rewrite, say) keeps the
// check out until it lets go: the check never reads a file half rewritten.
TEST(HealthCheck, WaitsForARunThatHoldsTheFilesAndRefusesAfterTheWait) {
  for (const char* held : {kMsg, kUsers}) {
    SCOPED_TRACE(held);
    TestHost host;
    host.mem.add_file(kMsg, three_messages().bytes());
    host.mem.add_file(kUsers, placed_users_file(two_users(), 10));
    std::unique_ptr<File> other_run = opened(host.mem, held, OpenMode::kRead);
    ASSERT_TRUE(other_run->try_lock().ok());
    const int64_t before = host.clock.now();
    EXPECT_EQ(host.run({"-check", "-q", "-m", kMsg, "-u", kUsers}), 3);
    EXPECT_GE(host.clock.now() - before, kLockWaitMs / 1000) << "waited for the other run";
    const std::string out = host.output_after_banner();
    EXPECT_NE(out.find(" is in use by another run: left as it was.\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("Check"), std::string::npos) << out;

    other_run->close();
    EXPECT_EQ(host.run({"-check", "-q", "-m", kMsg, "-u", kUsers}), 0)
        << host.output_after_banner();
  }
}

// Phase options on the line do not run, one line says so; a -l names the
// log as not written, and no log file appears.
TEST(HealthCheck, RunsAloneAndLeavesTheLogUnwritten) {
  TestHost host;
  host.mem.add_file(kMsg, three_messages().bytes());
  host.mem.add_file(kUsers, placed_users_file(two_users(), 10));
  const std::vector<uint8_t> msg_before = host.mem.contents(kMsg);
  EXPECT_EQ(host.run({"-check", "-m", kMsg, "-u", kUsers, "-km", "1", "-r", "-ku", "1", "-fix",
                      "-l", "/bbs/PELKARO.LOG"}),
            0)
      << host.output_after_banner();
  const std::string out = host.output_after_banner();
  EXPECT_NE(out.find(": Log /bbs/PELKARO.LOG not written: -check writes nothing.\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find(": -check runs alone, so these do not run: the repair (-fix), the message "
                     "phase, the user pass.\n"),
            std::string::npos)
      << out;
  EXPECT_FALSE(host.mem.exists("/bbs/PELKARO.LOG"));
  EXPECT_EQ(host.mem.contents(kMsg), msg_before);
}

}  // namespace
}  // namespace pelkaro

namespace pelkaro {
namespace {

// Generated conferences with random damage to the chain and the HEADER: the
// check says a break is there exactly when the scan of a real run mends one,
// says that messages stand behind the next free record exactly when a run
// refuses the file for it, ends with 1 exactly when a run does, and finds
// nothing left once a renumbering run has rewritten the file.
TEST(HealthCheck, AgreesWithWhatARunDoesOnRandomDamage) {
  std::mt19937 rng(4711);
  int breaks_seen = 0, behind_seen = 0, rewritten = 0;
  for (uint32_t seed = 1; seed <= 80; ++seed) {
    SampleMessageFile shape;
    shape.seed = seed;
    shape.messages = 40;
    shape.now_seconds = FixedClock(1992, 1, 5).now();
    std::vector<uint8_t> file = make_sample_message_file(shape);
    const int records = static_cast<int>(file.size() / kRecordSize);
    std::uniform_int_distribution<int> record_of(5, records), kind_of(0, 5);
    const int damages = 1 + int(seed % 3);
    for (int d = 0; d < damages; ++d) {
      uint8_t* rec = &file[size_t(record_of(rng) - 1) * kRecordSize];
      switch (kind_of(rng)) {
        case 0:  // line noise over a record
          std::fill(rec, rec + kRecordSize, uint8_t{'~'});
          break;
        case 1:
          std::copy_n("0   ", 4, rec + kBlockCountAt);
          break;
        case 2:
          std::copy_n("77  ", 4, rec + kBlockCountAt);
          break;
        case 3:
          std::copy_n("    ", 4, rec + kBlockCountAt);
          break;
        case 4: {  // the HEADER's end put earlier: messages behind it
          const std::string at = std::to_string(record_of(rng));
          std::fill(file.begin() + kNextFreeRecordField.offset,
                    file.begin() + kNextFreeRecordField.offset + kNextFreeRecordField.length,
                    uint8_t{' '});
          std::copy(at.begin(), at.end(), file.begin() + kNextFreeRecordField.offset);
          break;
        }
        default:
          break;  // this damage left out
      }
    }

    TestHost host;
    host.mem.add_file(kMsg, file);
    const int check_code = host.run({"-check", "-q", "-m", kMsg});
    const std::string check = host.output_after_banner();
    const bool check_break =
        check.find("; a run takes the chain up again at record ") != std::string::npos ||
        check.find("; no msg follows before next_free_record") != std::string::npos;
    const bool check_behind =
        check.find("behind the HEADER's next free record") != std::string::npos;

    const int run_code = host.run({"-m", kMsg, "-km", "32000", "-r", "-q"});
    const std::string run = host.output_after_banner();
    const bool run_behind = run.find("behind the HEADER's next free record") != std::string::npos;
    const bool run_mended = run.find("Fixed broken link") != std::string::npos ||
                            run.find("Fixed msg file corruption.") != std::string::npos;
    const std::string what = "seed " + std::to_string(seed) + "\n" + check + "\n" + run;

    EXPECT_EQ(check_code == 1, run_code == 1) << what;
    EXPECT_EQ(check_behind, run_behind) << what;
    if (!run_behind) {
      EXPECT_EQ(check_break, run_mended) << what;
    }
    breaks_seen += check_break;
    behind_seen += check_behind;
    if (run_code == 0) {
      ++rewritten;
      // A count that covers the next message's header is copied as it is
      // (unless the message goes): the check names that header again, and
      // nothing else.
      const bool swallowed = check.find(" inside msg ") != std::string::npos;
      const int after_code = host.run({"-check", "-q", "-m", kMsg});
      const std::string after = host.output_after_banner();
      const bool inside_after = after.find(" inside msg ") != std::string::npos;
      EXPECT_EQ(after_code, inside_after ? 4 : 0) << what << "\nafter the run:\n" << after;
      EXPECT_TRUE(swallowed || !inside_after) << what << "\nafter the run:\n" << after;
      std::istringstream lines(after);
      for (std::string line; std::getline(lines, line);) {
        if (line.find("! /BBS/TENNISM.DEF record ") == std::string::npos) continue;
        EXPECT_NE(line.find(" inside msg "), std::string::npos) << what << "\nafter: " << line;
      }
    }
  }
  // The damage drawn must have shown each kind of case.
  EXPECT_GT(breaks_seen, 10);
  EXPECT_GE(behind_seen, 3);
  EXPECT_GT(rewritten, 20);
}

}  // namespace
}  // namespace pelkaro
