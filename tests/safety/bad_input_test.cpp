// Bad input, one row each: the run says clearly what is wrong, and no file
// that was there before is lost or changed unless the row says what it
// becomes. In-process on the in-memory host; the one case that needs the
// real disk's permissions runs on a real directory.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include "msgfile/decimal_field.h"
#include "msgfile/index.h"
#include "platform/real_file_system.h"
#include "program/run_sequence.h"
#include "sample_conference.h"
#include "support/case_names.h"
#include "support/phase_fixture.h"
#include "support/scratch_directory.h"
#include "support/user_file_builder.h"
#include "users/slot_hash.h"
#include "users/user_record.h"

namespace pelkaro {
namespace {

constexpr const char* kUsers = "/bbs/TENNISU.DEF";

// Messages 1 to 6, 2 and 5 old: -km 60 removes them.
MsgFileBuilder conference() {
  MsgFileBuilder b(3);
  for (int n = 1; n <= 6; ++n) b.add_message(n, n == 2 || n == 5 ? "10-01-91" : "01-05-92", 2);
  return b;
}

std::vector<uint8_t> users_file() {
  UserFileBuilder u;
  u.add_user("ANNA BERG", 5, "01-02-92", 4)
      .add_user("OLD TIMER", 5, "01-01-90", 6)
      .add_empty_slot();
  return u.bytes();
}

using Tree = std::map<std::string, std::vector<uint8_t>>;
Tree files_of(const MemFileSystem& mem) {
  Tree tree;
  for (const std::string& path : mem.all_files()) tree[path] = mem.contents(path);
  return tree;
}

struct BadInput {
  const char* name;
  std::function<void(TestHost&)> lay_out;  // on top of the conference and the users file
  std::vector<std::string> args;
  std::string answers;
  const char* report;  // the console line that says what is wrong
  int exit_code;
  // A message file the run may rewrite: it must then hold the conference's
  // four messages that stay, numbered 1 to 4. Every other file stays as it
  // was, but for those the run is to delete and those it makes.
  const char* rewritten = nullptr;
  std::vector<std::string> gone = {};
  std::vector<std::string> made = {};
};

const std::string kLongName = "/bbs/" + std::string(300, 'N') + ".DEF";
// A name of 257 characters: its temporary name fits the limit of 259, its
// archive name passes the limit of 255.
const std::string kLongArchiveName = "/bbs/" + std::string(247, 'A') + "M.DEF";
const char* const kLongArchiveMsgPath = kLongArchiveName.c_str();

// The conference with one HEADER field full of garbage.
std::function<void(TestHost&)> header_garbage(const DecimalField& field) {
  return [field](TestHost& h) {
    MsgFileBuilder b = conference();
    b.set_header_field(field.offset, field.length, std::string(size_t(field.length), '?'));
    h.mem.add_file("/bbs/GARBAGE.DEF", b.bytes());
  };
}
const std::vector<std::string> kGarbageRun = {"-m", "/bbs/GARBAGE.DEF", "-km", "60", "-r"};

// A message file of `records` records: the conference, then blank records.
std::vector<uint8_t> padded_conference(int records) {
  std::vector<uint8_t> file = conference().bytes();
  file.resize(size_t(records) * kRecordSize, ' ');
  return file;
}

// The conference with message 2 ten records long.
std::vector<uint8_t> conference_with_a_long_old_message() {
  MsgFileBuilder b(3);
  for (int n = 1; n <= 6; ++n) {
    b.add_message(n, n == 2 || n == 5 ? "10-01-91" : "01-05-92", n == 2 ? 10 : 2);
  }
  return b.bytes();
}

// The conference (records 5 to 16) with two more messages behind it whose
// HEADER update never happened: next_free_record still says 17.
std::vector<uint8_t> conference_with_messages_behind_next_free() {
  MsgFileBuilder b = conference();
  b.add_message(7, "01-05-92", 1);
  b.add_message(8, "01-05-92", 3);
  b.set_header_field(kNextFreeRecordField.offset, kNextFreeRecordField.length, "17");
  return b.bytes();
}

// The HEADER's next free record one past 32767, as a file whose last
// message ends on record 32767 has it: in 16 bits it wraps to -32768, in
// front of the first message. No message may pass for absent, and no user
// pass may write the HEADER back with the wrapped value.
std::vector<uint8_t> conference_with_next_free_wrapped() {
  MsgFileBuilder b = conference();
  b.set_header_field(kNextFreeRecordField.offset, kNextFreeRecordField.length, "32768");
  return b.bytes();
}

const std::vector<BadInput>& rows() {
  static const std::vector<BadInput> table = {
      {"message_file_is_a_directory",
       [](TestHost& h) { h.mem.add_directory("/bbs/TENNISM.DIR"); },
       {"-m", "/bbs/TENNISM.DIR", "-km", "60", "-r"},
       "",
       "! Error opening /bbs/TENNISM.DIR: is a directory.\n",
       3},
      {"users_file_is_a_directory",
       [](TestHost& h) { h.mem.add_directory("/bbs/TENNISU.DIR"); },
       {"-m", kMsgPath, "-u", "/bbs/TENNISU.DIR", "-ku", "90"},
       "",
       "! Error opening /bbs/TENNISU.DIR: is a directory.\n",
       3},
      {"read_only_directory_for_the_temporary_file",
       [](TestHost& h) { h.mem.set_read_only_directory("/bbs", true); },
       {"-m", kMsgPath, "-km", "60", "-r"},
       "",
       "! Error opening temporary MESSAGES file /bbs/TENNISM.$$M: read-only directory.\n",
       3},
      {"read_only_work_directory",
       [](TestHost& h) {
         h.mem.add_directory("/work");
         h.mem.set_read_only_directory("/work", true);
       },
       {"-m", kMsgPath, "-km", "60", "-r", "-w", "/work"},
       "",
       "! Error opening temporary MESSAGES file /work/PELKARO.$$M: read-only directory.\n",
       3},
      {"missing_work_directory",
       [](TestHost&) {},
       {"-m", kMsgPath, "-km", "60", "-r", "-w", "/nowhere"},
       "",
       "! Error opening temporary MESSAGES file /nowhere/PELKARO.$$M: no such directory.\n",
       3},
      {"message_file_name_over_the_limit",
       [](TestHost&) {},
       {"-m", kLongName, "-km", "60"},
       "",
       "is too long: the message phase does not run.\n",
       3},
      {"users_file_name_over_the_limit",
       [](TestHost&) {},
       {"-m", kMsgPath, "-u", kLongName, "-ku", "90"},
       "",
       "! Temporary USERS file name too long.\n",
       3},
      {"message_file_of_32768_records",
       [](TestHost& h) { h.mem.add_file("/bbs/BIG.DEF", padded_conference(32768)); },
       {"-m", "/bbs/BIG.DEF", "-km", "60", "-r"},
       "",
       "! /BBS/BIG.DEF holds more than 32767 records: left untouched.\n",
       3},
      {"users_file_of_32767_records",
       [](TestHost& h) {
         h.mem.add_file("/bbs/BIGU.DEF", std::vector<uint8_t>(32767 * kUserRecordSize, ' '));
       },
       {"-m", kMsgPath, "-u", "/bbs/BIGU.DEF", "-ku", "90"},
       "",
       "! /BBS/BIGU.DEF holds 32767 or more records: left as it is.\n",
       3},
      {"garbage_highest_msg_number", header_garbage(kHighestMsgNumberField), kGarbageRun, "",
       "  Msgs: 00002 deleted, 00004 active.\n", 0, "/bbs/GARBAGE.DEF"},
      {"garbage_user_count", header_garbage(kUserCountField), kGarbageRun, "",
       "  Msgs: 00002 deleted, 00004 active.\n", 0, "/bbs/GARBAGE.DEF"},
      {"garbage_first_msg_record", header_garbage(kFirstMsgRecordField), kGarbageRun, "",
       "! Inconsistent header info, repair with -FIX option\n", 1},
      {"garbage_next_free_record", header_garbage(kNextFreeRecordField), kGarbageRun, "",
       "! Inconsistent header info, repair with -FIX option\n", 1},
      {"garbage_last_record", header_garbage(kLastRecordField), kGarbageRun, "",
       "  Msgs: 00002 deleted, 00004 active.\n", 0, "/bbs/GARBAGE.DEF"},
      {"garbage_msg_limit", header_garbage(kMsgLimitField), kGarbageRun, "",
       "  Msgs: 00002 deleted, 00004 active.\n", 0, "/bbs/GARBAGE.DEF"},
      {"garbage_node_count", header_garbage(kNodeCountField), kGarbageRun, "",
       "! Inconsistent header info, repair with -FIX option\n", 1},
      {"input_ends_at_the_first_prompt",
       [](TestHost&) {},
       {"-m", kMsgPath, "-fix"},
       "",
       "! Input ended before an answer, nothing repaired.\n",
       3},
      {"input_ends_at_the_second_prompt",
       [](TestHost&) {},
       {"-m", kMsgPath, "-fix"},
       "3\n",
       "! Input ended before an answer, nothing repaired.\n",
       3},
      {"temporary_file_of_an_earlier_run",
       [](TestHost& h) { h.mem.add_file(kMsgTempPath, std::vector<uint8_t>(300, 'x')); },
       {"-m", kMsgPath, "-km", "60", "-r"},
       "",
       "  Msgs: 00002 deleted, 00004 active.\n",
       0,
       kMsgPath,
       {kMsgTempPath}},
      {"link_planted_at_the_temporary_name",
       [](TestHost& h) {
         h.mem.add_file("/bbs/PRECIOUS.DAT", bytes_of("another conference's data"));
         h.mem.add_symlink(kMsgTempPath, "/bbs/PRECIOUS.DAT");
       },
       {"-m", kMsgPath, "-km", "60", "-r"},
       "",
       "  Msgs: 00002 deleted, 00004 active.\n",
       0,
       kMsgPath,
       {kMsgTempPath}},
      {"message_file_of_32767_records",
       [](TestHost& h) { h.mem.add_file("/bbs/BIG.DEF", padded_conference(32767)); },
       {"-m", "/bbs/BIG.DEF", "-km", "60", "-r"},
       "",
       "  Msgs: 00002 deleted, 00004 active.\n",
       0,
       "/bbs/BIG.DEF"},
      {"user_pass_on_a_message_file_of_32768_records",
       [](TestHost& h) { h.mem.add_file("/bbs/BIG.DEF", padded_conference(32768)); },
       {"-m", "/bbs/BIG.DEF", "-u", kUsers, "-ku", "60"},
       "",
       "! /BBS/BIG.DEF holds more than 32767 records: left untouched.\n",
       3},
      {"inconsistent_header_met_by_the_user_pass",
       header_garbage(kNodeCountField),
       {"-m", "/bbs/GARBAGE.DEF", "-u", kUsers, "-ku", "30"},
       "",
       "! Inconsistent header info, repair with -FIX option\n",
       1},
      {"archive_name_over_the_limit",
       [](TestHost& h) { h.mem.add_file(kLongArchiveMsgPath, conference().bytes()); },
       {"-m", kLongArchiveMsgPath, "-km", "60", "-r", "-s"},
       "",
       "! Archive file name too long, nothing archived.\n",
       3},
      {"no_memory_for_a_message_to_archive",
       [](TestHost& h) {
         h.mem.add_file("/bbs/LONGM.DEF", conference_with_a_long_old_message());
         // The index and the HEADER and NODE area fit, the old message's 10 records do not.
         h.alloc.set_limit(kInitialIndexEntries * sizeof(MsgIndexEntry) + 8 * kRecordSize);
       },
       {"-m", "/bbs/LONGM.DEF", "-km", "60", "-r", "-s"},
       "",
       "! ! Error allocating memory for messages buffer.\n",
       3},
      {"link_at_the_archive_name",
       [](TestHost& h) {
         h.mem.add_file("/bbs/PRECIOUS.DAT", bytes_of("another conference's data"));
         h.mem.add_symlink("/bbs/TENNISM.004", "/bbs/PRECIOUS.DAT");
       },
       {"-m", kMsgPath, "-km", "60", "-r", "-s"},
       "",
       "! Error opening /bbs/TENNISM.004: is a link.\n"
       "! /BBS/TENNISM.DEF left as it was: the removed msgs could not be archived.\n",
       3},
      {"dangling_link_at_the_archive_name",
       [](TestHost& h) { h.mem.add_symlink("/bbs/TENNISM.004", "/etc/NEWFILE"); },
       {"-m", kMsgPath, "-km", "60", "-r", "-s"},
       "",
       "! Error opening /bbs/TENNISM.004: is a link.\n",
       3},
      {"archive_name_taken_by_a_directory",
       [](TestHost& h) { h.mem.add_directory("/bbs/TENNISM.004"); },
       {"-m", kMsgPath, "-km", "60", "-s"},
       "",
       "! /BBS/TENNISM.DEF left as it was: the removed msgs could not be archived.\n",
       3},
      {"user_pass_that_fails_after_an_archived_renumbering",
       [](TestHost& h) {
         h.mem.add_file("/bbs/TENNISM.004", bytes_of("an earlier run's archive"));
         UserFileBuilder full;  // two of one name in two slots: the second finds no slot
         full.add_user("X", 5, "01-02-92", 4).add_user("X", 6, "01-02-92", 4);
         h.mem.add_file(kUsers, full.bytes());
       },
       {"-m", kMsgPath, "-km", "60", "-r", "-s", "-u", kUsers, "-ku", "90"},
       "",
       "! Userfile too full.\n",
       3},
      {"one_file_as_message_file_and_users_file",
       [](TestHost&) {},
       {"-m", kMsgPath, "-u", kMsgPath, "-ku", "90"},
       "",
       "! /BBS/TENNISM.DEF and /BBS/TENNISM.DEF are the same file: one message file and one "
       "users file are needed.\n",
       2},
      {"users_file_a_hard_link_to_the_message_file",
       [](TestHost& h) { h.mem.add_hard_link(kMsgPath, "/bbs/OTHER.DEF"); },
       {"-m", kMsgPath, "-u", "/bbs/OTHER.DEF", "-ku", "90"},
       "",
       "are the same file",
       2},
      {"messages_behind_the_next_free_record",
       [](TestHost& h) {
         h.mem.add_file("/bbs/STALE.DEF", conference_with_messages_behind_next_free());
       },
       {"-m", "/bbs/STALE.DEF", "-km", "60", "-r", "-u", kUsers, "-ku", "90"},
       "",
       "! /BBS/STALE.DEF: 2 msgs stand behind the HEADER's next free record 17: left as it "
       "was; repair with -FIX option to take them in.\n",
       3},
      {"next_free_record_wrapped_past_32767",
       [](TestHost& h) { h.mem.add_file("/bbs/FULL.DEF", conference_with_next_free_wrapped()); },
       {"-m", "/bbs/FULL.DEF", "-km", "60", "-r", "-u", kUsers, "-ku", "90"},
       "",
       " msgs stand behind the HEADER's next free record 32768: left as it was; repair with "
       "-FIX option to take them in.\n",
       3},
  };
  return table;
}

class BadInputTable : public testing::TestWithParam<BadInput> {};
void PrintTo(const BadInput& row, std::ostream* os) {
  *os << row.name;
}

TEST_P(BadInputTable, IsReportedAndLosesNothing) {
  const BadInput& row = GetParam();
  TestHost host;
  host.mem.add_file(kMsgPath, conference().bytes());
  host.mem.add_file(kUsers, users_file());
  row.lay_out(host);
  const Tree before = files_of(host.mem);
  host.console = ScriptedConsole(row.answers);
  const int code = host.run(row.args);
  const std::string console = host.output_after_banner();
  EXPECT_NE(console.find(row.report), std::string::npos) << console;
  EXPECT_EQ(code, row.exit_code) << console;
  Tree after = files_of(host.mem);
  Tree expected = before;
  if (row.rewritten) {
    EXPECT_EQ(sample_message_numbers(after[row.rewritten]), (std::vector<int16_t>{1, 2, 3, 4}));
    expected[row.rewritten] = after[row.rewritten];
  }
  for (const std::string& path : row.gone) expected.erase(path);
  for (const std::string& path : row.made) {
    EXPECT_TRUE(after.count(path)) << path;
    expected[path] = after[path];
  }
  EXPECT_EQ(after, expected) << console;
}

// A message file that is a symbolic link: the file it points to takes the
// result, from its own directory, and the link stays as it was.
TEST(BadInput, AMessageFileThatIsALinkIsReplacedWhereItPoints) {
  TestHost plain;
  plain.mem.add_file(kMsgPath, conference().bytes());
  ASSERT_EQ(plain.run({"-m", kMsgPath, "-km", "60", "-r"}), 0);

  TestHost host;
  host.mem.add_file("/data/real/TENNISM.DEF", conference().bytes());
  host.mem.add_symlink(kMsgPath, "/data/real/TENNISM.DEF");
  EXPECT_EQ(host.run({"-m", kMsgPath, "-km", "60", "-r"}), 0) << host.output_after_banner();
  EXPECT_EQ(host.mem.contents("/data/real/TENNISM.DEF"), plain.mem.contents(kMsgPath));
  EXPECT_EQ(host.mem.real_path(kMsgPath), "/data/real/TENNISM.DEF") << "the link stays";
  EXPECT_EQ(host.mem.all_files(),
            (std::vector<std::string>{"/bbs/TENNISM.DEF", "/data/real/TENNISM.DEF"}));
}

// A message file with a second name (a hard link): the other name keeps the
// old messages, and the run says so.
TEST(BadInput, AMessageFileWithAnotherNameSaysThatNameKeepsTheOldContent) {
  TestHost host;
  host.mem.add_file(kMsgPath, conference().bytes());
  host.mem.add_hard_link(kMsgPath, "/bbs/BACKUP.DEF");
  EXPECT_EQ(host.run({"-m", kMsgPath, "-km", "60", "-r"}), 0);
  EXPECT_NE(host.output_after_banner().find(
                "! /BBS/TENNISM.DEF had 1 other name (a hard link): it keeps the old content.\n"),
            std::string::npos)
      << host.output_after_banner();
  EXPECT_EQ(host.mem.contents("/bbs/BACKUP.DEF"), conference().bytes());
  EXPECT_EQ(sample_message_numbers(host.mem.contents(kMsgPath)),
            (std::vector<int16_t>{1, 2, 3, 4}));
}

// Records of NUL bytes are no users: the pass keeps none, invents none, and
// the rebuilt file has as many slots as the old one.
TEST(BadInput, AUsersFileOfNulBytesBecomesEmptySlots) {
  TestHost host;
  host.mem.add_file(kMsgPath, conference().bytes());
  host.mem.add_file(kUsers, std::vector<uint8_t>(10 * kUserRecordSize, 0));
  EXPECT_EQ(host.run({"-m", kMsgPath, "-u", kUsers, "-ku", "90"}), 0);
  EXPECT_NE(host.output_after_banner().find(
                "Usrs: 00000 deleted, 00000 active (0000 exempt, 0000 locked)."),
            std::string::npos);
  const std::vector<uint8_t> users = host.mem.contents(kUsers);
  ASSERT_EQ(users.size(), size_t(10) * kUserRecordSize);
  for (size_t r = 0; r < 10; ++r) {
    EXPECT_NE(slot_state(users.data() + r * kUserRecordSize), SlotState::kUser)
        << "record " << r + 1;
  }
  EXPECT_EQ(field_text(host.mem.contents(kMsgPath), 1, kUserCountField.offset, 5), "0    ");
}

// A message file the program may not read. Permissions do not stop root, so
// there the case cannot be made and is skipped.
TEST(BadInput, AMessageFileThatCannotBeReadIsReportedAndLeft) {
  if (geteuid() == 0) GTEST_SKIP() << "running as root: file permissions do not stop reads";
  namespace fs = std::filesystem;
  const ScratchDirectory scratch;
  ASSERT_TRUE(scratch.made());
  const fs::path& dir = scratch.path;
  const fs::path msg = dir / "TENNISM.DEF";
  const std::vector<uint8_t> bytes = conference().bytes();
  std::ofstream(msg, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  ASSERT_EQ(chmod(msg.c_str(), 0), 0);

  RealFileSystem real;
  ScriptedConsole console;
  FixedClock clock(1992, 1, 5);
  LimitedAllocator alloc(size_t(1) << 40);
  Platform platform{real, console, clock, alloc};
  const int code = run_program(platform, {"-m", msg.string(), "-km", "60", "-r"});
  chmod(msg.c_str(), 0600);
  std::ifstream in(msg, std::ios::binary);
  const std::vector<uint8_t> after((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(dir)) left.push_back(entry.path().filename());

  EXPECT_EQ(code, 3);
  EXPECT_NE(console.output().find("! Error opening "), std::string::npos) << console.output();
  EXPECT_EQ(after, bytes);
  EXPECT_EQ(left, std::vector<std::string>{"TENNISM.DEF"});
}

INSTANTIATE_TEST_SUITE_P(Rows, BadInputTable, testing::ValuesIn(rows()), RowName());

}  // namespace
}  // namespace pelkaro
