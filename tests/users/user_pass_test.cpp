/*
 * Tests the pass that deletes users idle beyond a limit, rebuilds the users file by name hash and
 * stores the new user count in the message file's HEADER record. The UserPass tests run whole
 * command lines on an in-memory host and compare console text, log and file bytes.
 * UserPassAfterMessages instead fills in settings, message index and tables by hand, calls
 * clean_users_file and commits its result with place_user_pass. Expected files come from
 * placed_users_file, which gets the kept records in their old order because collisions make a
 * user's slot depend on who was placed before. Other tests inject file system faults and check
 * what is left of the two data files.
 */
#include "users/user_pass.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "base/exit_codes.h"
#include "msgfile/decimal_field.h"
#include "program/placements.h"
#include "program/run_sequence.h"
#include "sample_users.h"
#include "support/case_names.h"
#include "support/fault_sweep.h"
#include "support/msg_file_builder.h"
#include "support/test_host.h"
#include "support/user_file_builder.h"
#include "testing/fault_file_system.h"
#include "testing/forwarding_file_system.h"
#include "testing/mem_file_system.h"
#include "users/slot_hash.h"
#include "users/user_record.h"

namespace pelkaro {
namespace {

// The files are stored under upper-case names while run_pass gives them in lower case, so its runs
// also depend on the names being matched without regard to case. The file systems that inject
// failures below compare paths with these upper-case forms.
constexpr const char* kMsgPath = "/bbs/TENNISM.DEF";
constexpr const char* kUsersPath = "/bbs/TENNISU.DEF";
// Handed to code that is called directly. Runs through a command line take the date from the test
// host's clock, so this value has to stay the same day as that clock.
constexpr int16_t kToday = 4385;  // 5 January 1992, the test host's date

// The name as "%.31s" shows it: blank-padded to 31 bytes.
std::string pad31(const std::string& name) {
  std::string out = name;
  // resize also cuts a name longer than 31 bytes, as the precision in the format does.
  out.resize(31, ' ');
  return out;
}

// The line that stays for a user, on a terminal (behind the progress it
// clears) and off it.
std::string decision(const std::string& name, const std::string& what) {
  return "  " + pad31(name) + " " + what + "\n";
}

// Tests call this again after a run to get the untouched file for comparison, so it must give the
// same bytes on each call.
std::vector<uint8_t> message_file() {
  MsgFileBuilder b;
  b.add_message(1, "12-20-91");
  b.add_message(2, "12-21-91");
  return b.bytes();
}

int16_t slot_last_read(const std::vector<uint8_t>& file, int slot) {
  // Slots count from 1: slot 1 starts at byte 0 and slot 3 at 2 * kUserRecordSize.
  return last_msg_read(&file[size_t(slot - 1) * kUserRecordSize]);
}

// A conference in /bbs run through whole command lines.
class UserPass : public testing::Test {
 protected:
  void SetUp() override { host.mem.add_directory("/bbs"); }

  void add_conference(const UserFileBuilder& users) {
    host.mem.add_file(kMsgPath, message_file());
    host.mem.add_file(kUsersPath, users.bytes());
  }

  int run_pass(std::vector<std::string> extra = {}) {
    // The limit is 90 idle days and the exempt level 10, so a user at level 100 is exempt and one
    // at level 5 is not. The extra arguments are appended behind these; a test that needs another
    // exempt level has to call host.run itself.
    std::vector<std::string> args = {
        "-m", "/bbs/tennism.def", "-u", "/bbs/tennisu.def", "-ku", "90", "-xu", "10"};
    args.insert(args.end(), extra.begin(), extra.end());
    return host.run(args);
  }

  std::vector<uint8_t> users_file() const { return host.mem.contents(kUsersPath); }
  // Reads 5 bytes at offset 56 of record 1. The count is left-justified and padded with blanks, so
  // four users read as "4    ".
  std::string user_count() const { return field_text(host.mem.contents(kMsgPath), 1, 56, 5); }
  // Every file under /bbs and the work directory besides the two data files.
  std::vector<std::string> leftovers() const {
    // Names with ".LOG" in them are passed over, because a log asked for with -l is meant to stay
    // after the run.
    std::vector<std::string> out;
    for (const std::string& f : host.mem.all_files())
      if (f != kMsgPath && f != kUsersPath && f.find(".LOG") == std::string::npos) out.push_back(f);
    return out;
  }

  TestHost host;
};

// Covers each kind of slot in one file. Exemption and lockout outrank age: THE SYSOP and BAD GUY
// were last on in 1985 and still stay. The console text is compared whole, so a line for an empty
// slot or for the placeholder would fail the test.
TEST_F(UserPass, ClassifiesEveryRecordAndRebuildsByNameHash) {
  UserFileBuilder users;
  users
      .add_user("SMITH", 5, "12-01-91", 7)  // 35 days: copied
      .add_empty_slot(' ')
      .add_placeholder()
      .add_user("OLD TIMER", 5, "01-01-91")    // 369 days: deleted
      .add_user("THE SYSOP", 100, "01-01-85")  // exempt, however old
      .add_user("BAD GUY", 0, "01-01-85")      // locked out, however old
      .add_user("ODD DATE", 5, "13-01-85")     // no age: copied
      .add_empty_slot('\0');
  add_conference(users);

  EXPECT_EQ(run_pass({"-l", "/bbs/P.LOG"}), kExitOk);

  EXPECT_EQ(host.output_after_banner(),
            ": Processing /BBS/TENNISU.DEF.\n" + decision("SMITH", "copied") +
                decision("OLD TIMER", "deleted, last on at 01-01-91.") +
                decision("THE SYSOP", "exempt") + decision("BAD GUY", "locked out") +
                decision("ODD DATE", "copied") +
                "  Usrs: 00001 deleted, 00004 active (0001 exempt, 0001 locked).\n"
                "+ PELKARO v2.01 done in 0 sec.\n");
  // Of the users, only the deleted and the locked-out ones get a log line; the copied and exempt
  // ones appear on the console alone.
  EXPECT_EQ(host.file_text("/bbs/P.LOG"),
            "+ 05 Jan 12:00:00 PKRO Begin PELKARO v2.01\r\n"
            ": 05 Jan 12:00:00 PKRO Processing /BBS/TENNISU.DEF.\r\n"
            ": 05 Jan 12:00:00 PKRO " +
                pad31("OLD TIMER") +
                " deleted, last on at 01-01-91.\r\n"
                ": 05 Jan 12:00:00 PKRO " +
                pad31("BAD GUY") +
                " locked out\r\n"
                "  05 Jan 12:00:00 PKRO Usrs: 00001 deleted, 00004 active (0001 exempt, 0001 "
                "locked).\r\n"
                "+ 05 Jan 12:00:00 PKRO PELKARO v2.01 done in 0 sec.\r\n\r\n");

  // records() has one entry per slot, with empty slots and the placeholder included, which puts
  // the four kept users at 0, 4, 5 and 6. The file keeps its 8 slots: deleting a user frees a slot
  // and does not shorten the file.
  const std::vector<UserRecord>& r = users.records();
  EXPECT_EQ(users_file(), placed_users_file({r[0], r[4], r[5], r[6]}, 8));
  EXPECT_EQ(user_count(), "4    ");
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

// A last-on date that the date reader accepts may hold control bytes or
// NULs behind its year: the console shows the field as "%.8s" does (up to a
// NUL) with every control byte made safe, and neither the console nor the
// log gets one raw.
TEST_F(UserPass, ADeletedUsersDateReachesTheConsoleAndLogOnlyAsSafeText) {
  // The length 8 is passed because std::string would otherwise stop at the first NUL. Six date
  // characters and two more bytes fill the field exactly. Both users are 369 days idle, so they
  // are deleted and their dates get printed.
  UserFileBuilder users;
  users.add_user("ESC DATE", 5, std::string("1-1-91\x1b\x07", 8))
      .add_user("NUL DATE", 5, std::string("1-1-91\0\0", 8));
  add_conference(users);

  EXPECT_EQ(run_pass({"-l", "/bbs/P.LOG"}), kExitOk);

  const std::string out = host.output_after_banner();
  EXPECT_NE(out.find(decision("ESC DATE", "deleted, last on at 1-1-91??.")), std::string::npos)
      << out;
  EXPECT_NE(out.find(decision("NUL DATE", "deleted, last on at 1-1-91.")), std::string::npos)
      << out;
  const std::string log = host.file_text("/bbs/P.LOG");
  // Looking for a raw escape byte works only because the output is not a terminal here; on a
  // terminal the pass itself writes \x1b[K to clear its progress line.
  for (const std::string& text : {out, log}) {
    for (char c : {'\x1b', '\x07', '\0'}) EXPECT_EQ(text.find(c), std::string::npos);
  }
}

// 40 users give two "o" marks, 32 and a started group of 8. The marks go by users and not by
// slots: 340 slots would give eleven.
TEST_F(UserPass, QuietModeShowsOneMarkPer32Users) {
  UserFileBuilder users;
  for (int i = 0; i < 40; ++i) users.add_user("USER " + std::to_string(i), 5, "01-01-92");
  for (int i = 0; i < 300; ++i) users.add_empty_slot();
  add_conference(users);

  host.console.set_output_is_terminal(true);  // the marks are drawn
  EXPECT_EQ(run_pass({"-q"}), kExitOk);

  EXPECT_EQ(host.output_after_banner(),
            "\r: Processing /BBS/TENNISU.DEF.\n"
            "\r  Preparing."  // 340 slots: one whole buffer, then 84 single records
            "\r\x1b[K\r  Reading ..\r  Writing oo"
            "\r\x1b[K\r  Usrs: 00000 deleted, 00040 active (0000 exempt, 0000 locked).\n"
            "+ PELKARO v2.01 done in 0 sec.\n");
  EXPECT_EQ(users_file(), placed_users_file(users.records(), 340));
}

// With -q nothing of the users is shown, but the log still gets every
// locked-out and deleted user.
TEST_F(UserPass, QuietModeWithALogStillLogsTheLockedAndDeletedUsers) {
  UserFileBuilder users;
  users.add_user("SMITH", 5, "12-01-91")
      .add_user("OLD TIMER", 5, "01-01-91")
      .add_user("THE SYSOP", 100, "01-01-85")
      .add_user("BAD GUY", 0, "01-01-85");
  add_conference(users);

  EXPECT_EQ(run_pass({"-q", "-l", "/bbs/P.LOG"}), kExitOk);

  const std::string shown = host.output_after_banner();
  for (const char* name : {"SMITH", "OLD TIMER", "THE SYSOP", "BAD GUY"}) {
    EXPECT_EQ(shown.find(name), std::string::npos) << name;
  }
  // Three users count as active: SMITH, THE SYSOP and BAD GUY. The log text is the same as it
  // would be without -q.
  EXPECT_EQ(host.file_text("/bbs/P.LOG"),
            "+ 05 Jan 12:00:00 PKRO Begin PELKARO v2.01\r\n"
            ": 05 Jan 12:00:00 PKRO Processing /BBS/TENNISU.DEF.\r\n"
            ": 05 Jan 12:00:00 PKRO " +
                pad31("OLD TIMER") +
                " deleted, last on at 01-01-91.\r\n"
                ": 05 Jan 12:00:00 PKRO " +
                pad31("BAD GUY") +
                " locked out\r\n"
                "  05 Jan 12:00:00 PKRO Usrs: 00001 deleted, 00003 active (0001 exempt, 0001 "
                "locked).\r\n"
                "+ 05 Jan 12:00:00 PKRO PELKARO v2.01 done in 0 sec.\r\n\r\n");
}

// A rebuilt file puts each user where the host's lookup of its name ends,
// over several batches and with names whose bytes count as negative.
TEST_F(UserPass, EveryKeptUserIsFoundAgainByItsProbeSequence) {
  UserFileBuilder users;
  // 7919 and 1000 have no common factor, so 700 values of i give 700 different numbers in
  // scattered order: 0, 919, 838 and so on. The changes to the first two bytes below leave the
  // digits alone, so the names stay different.
  for (int i = 0; i < 700; ++i) {
    std::string name = "N" + std::to_string(i * 7919 % 1000);
    if (i % 5 == 0) name[0] = static_cast<char>(0xC1 + i % 50);  // negative home value
    // The insertion comes after the first byte was replaced, so i = 0 gives the bytes C1 90
    // followed by "0". The new byte lands at index 1, the one the probe step is computed from.
    if (i % 3 == 0) name.insert(1, 1, static_cast<char>(0x90));  // negative step
    // One user in four was last on in 1990 and is deleted: 175 of 700, which leaves 525. The 350
    // empty slots bring the file to 1050 slots.
    users.add_user(name, 5, i % 4 == 0 ? "01-01-90" : "01-01-92");
    if (i % 2 == 0) users.add_empty_slot();
  }
  add_conference(users);

  ASSERT_EQ(run_pass(), kExitOk);

  std::vector<UserRecord> kept;
  // The last digit of the year tells the two dates apart: "01-01-92" ends in 2 and is kept,
  // "01-01-90" ends in 0 and is deleted. Empty slots are ruled out first by their state.
  for (const UserRecord& rec : users.records())
    if (slot_state(rec.data()) == SlotState::kUser && rec[kLastOnDateAt + 7] == '2')
      kept.push_back(rec);
  std::vector<uint8_t> file = users_file();
  EXPECT_EQ(file, placed_users_file(kept, 1050));
  for (const UserRecord& rec : kept) {
    // Equality with the expected file shows that the order of placement is right; this lookup
    // shows in addition that each user can be reached from the name alone. The slot it returns
    // counts from 1, hence the - 1 below.
    std::optional<int16_t> slot = lookup_slot(file, rec);
    ASSERT_TRUE(slot) << "not found: " << pad31(std::string(rec.begin(), rec.begin() + 31));
    EXPECT_EQ(0, std::memcmp(&file[size_t(*slot - 1) * kUserRecordSize], rec.data(), 128));
  }
}

// One last-on date, eight bytes as in the record, and whether a user with that date must be gone
// after a pass with a limit of 90 days.
struct AgeCase {
  const char* label;
  std::string last_on;
  bool deleted;
};

class UserPassAge : public UserPass, public testing::WithParamInterface<AgeCase> {};

// The file has a single slot, so JANE is either in slot 1 or nowhere, whatever her name hashes to.
// That is why the state of the first record alone decides.
TEST_P(UserPassAge, DeletesOnlyUsersIdleLongerThanTheLimit) {
  add_conference(UserFileBuilder().add_user("JANE", 5, GetParam().last_on));
  ASSERT_EQ(run_pass(), kExitOk);
  bool gone = slot_state(users_file().data()) == SlotState::kEmpty;
  EXPECT_EQ(gone, GetParam().deleted);
  EXPECT_EQ(user_count(), GetParam().deleted ? "0    " : "1    ");
}

// From 7 October 1991 to 5 January 1992 there are 24 + 30 + 31 + 5 = 90 days, which equals the
// limit and keeps the user; 6 October gives 91 and deletes. A date in the future or one that
// cannot be read as a date never deletes, so damaged records are kept.
INSTANTIATE_TEST_SUITE_P(Dates, UserPassAge,
                         testing::Values(AgeCase{"age_equal_to_limit_copied", "10-07-91", false},
                                         AgeCase{"one_day_more_deleted", "10-06-91", true},
                                         AgeCase{"after_today_copied", "01-06-92", false},
                                         AgeCase{"month_13_copied", "13-01-80", false},
                                         AgeCase{"month_0_copied", "00-01-80", false},
                                         AgeCase{"not_three_numbers_copied", "garbage!", false},
                                         AgeCase{"single_digits_read", "1-1-80  ", true}),
                         RowLabel());

// With -xu 0 the exempt and locked counts overlap. ZERO counts in both, BLANK LEVEL as locked only
// and FIVE as exempt only, which gives 2 and 2 for three active users. A user who is both is shown
// as locked out. None is deleted, although the dates are from 1980.
TEST_F(UserPass, ExemptLevelZeroCountsALockedUserAsBoth) {
  add_conference(UserFileBuilder()
                     .add_user("ZERO", 0, "01-01-80")
                     .add_user("BLANK LEVEL", kBlankSecurityLevel, "01-01-80")
                     .add_user("FIVE", 5, "01-01-80"));
  ASSERT_EQ(host.run({"-m", "/bbs/tennism.def", "-u", "/bbs/tennisu.def", "-ku", "90", "-xu", "0"}),
            kExitOk);
  EXPECT_EQ(host.output_after_banner(),
            ": Processing /BBS/TENNISU.DEF.\n" + decision("ZERO", "locked out") +
                decision("BLANK LEVEL", "locked out") + decision("FIVE", "exempt") +
                "  Usrs: 00000 deleted, 00003 active (0002 exempt, 0002 locked).\n"
                "+ PELKARO v2.01 done in 0 sec.\n");
  EXPECT_EQ(user_count(), "3    ");
}

TEST_F(UserPass, FullFileLeavesBothFilesAsTheyWere) {
  // "JA" has step 0 in 73 slots: the second JA finds its home slot taken
  // on every probe.
  UserFileBuilder clash;
  // Two users and 71 empty slots make the 73 slots the clash needs, since 10 * 'A' + 7 = 657 = 9 *
  // 73. Most of the file is free, so "too full" means that one user's probe sequence found no
  // slot, not that there is none.
  clash.add_user("JA", 5, "01-01-92").add_user("JA", 6, "01-01-92");
  for (int i = 0; i < 71; ++i) clash.add_empty_slot();
  add_conference(clash);
  const std::vector<uint8_t> msg_before = host.mem.contents(kMsgPath);

  EXPECT_EQ(run_pass({"-q"}), kExitDataFailure);

  // The alert is shown in spite of -q.
  EXPECT_NE(host.output_after_banner().find("! Userfile too full.\n"), std::string::npos);
  EXPECT_EQ(users_file(), clash.bytes());
  EXPECT_EQ(host.mem.contents(kMsgPath), msg_before);
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

TEST_F(UserPass, EmptyFileAndPartialLastRecord) {
  // 100 bytes are less than one record, so the file has no slots at all. The pass still succeeds,
  // writes an empty file and stores a count of 0.
  add_conference(UserFileBuilder().add_partial_record(100));
  ASSERT_EQ(run_pass(), kExitOk);
  EXPECT_EQ(users_file(), std::vector<uint8_t>{});
  EXPECT_EQ(user_count(), "0    ");
  EXPECT_NE(host.output_after_banner().find("Usrs: 00000 deleted, 00000 active (0000 exempt, 0000 "
                                            "locked)."),
            std::string::npos);

  // Here the incomplete record follows two whole ones. It is dropped, and the placeholder's slot
  // becomes a free one, so the result has two slots with KEEP in one of them.
  UserFileBuilder two;
  two.add_user("KEEP", 5, "01-01-92").add_placeholder().add_partial_record(50);
  host.mem.add_file(kUsersPath, two.bytes());
  ASSERT_EQ(run_pass(), kExitOk);
  EXPECT_EQ(users_file(), placed_users_file({two.records()[0]}, 2));
}

// A command line that asks for the pass but leaves out a file name, and the alert lines it must
// give.
struct MissingCase {
  const char* label;
  std::vector<std::string> args;
  std::string alert;
};

class UserPassMissingName : public UserPass, public testing::WithParamInterface<MissingCase> {};

TEST_P(UserPassMissingName, SaysWhatIsMissingAndWritesNothing) {
  // JANE has been idle since 1980, so a pass that ran after all would delete her and show up in
  // the comparison of the users file. The message file is compared too, because its user count
  // would change.
  add_conference(UserFileBuilder().add_user("JANE", 5, "01-01-80"));
  EXPECT_EQ(host.run(GetParam().args), kExitDataFailure)
      << "the pass that was asked for did not run";
  EXPECT_EQ(host.output_after_banner(), GetParam().alert + "+ PELKARO v2.01 done in 0 sec.\n");
  EXPECT_EQ(users_file(), UserFileBuilder().add_user("JANE", 5, "01-01-80").bytes());
  EXPECT_EQ(host.mem.contents(kMsgPath), message_file());
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

// With both names missing, both alerts appear, the users file's first; the check does not stop at
// the first missing name.
INSTANTIATE_TEST_SUITE_P(Names, UserPassMissingName,
                         testing::Values(MissingCase{"no_users_file",
                                                     {"-m", "/bbs/tennism.def", "-ku", "90"},
                                                     "! No users file given: -ku needs -u.\n"},
                                         MissingCase{"no_message_file",
                                                     {"-u", "/bbs/tennisu.def", "-ku", "90"},
                                                     "! No message file given: -ku needs -m.\n"},
                                         MissingCase{"neither",
                                                     {"-ku", "90"},
                                                     "! No users file given: -ku needs -u.\n"
                                                     "! No message file given: -ku needs -m.\n"}),
                         RowLabel());

// Each file is missing in turn while the other is there. The alert gives the path as typed on the
// command line, in lower case.
TEST_F(UserPass, MissingFilesAreReportedAndNothingIsWritten) {
  host.mem.add_file(kMsgPath, message_file());
  EXPECT_EQ(run_pass(), kExitDataFailure);
  EXPECT_NE(host.output_after_banner().find("! Error opening /bbs/tennisu.def: no such file.\n"),
            std::string::npos);

  // From here on the users file exists and the message file does not. The users file must come
  // through unchanged, since a rebuilt one would have no HEADER to hold its count.
  EXPECT_TRUE(host.mem.remove(kMsgPath).ok());
  host.mem.add_file(kUsersPath, UserFileBuilder().add_user("JANE", 5, "01-01-92").bytes());
  EXPECT_EQ(run_pass(), kExitDataFailure);
  EXPECT_NE(host.output_after_banner().find("! Error opening /bbs/tennism.def: no such file.\n"),
            std::string::npos);
  EXPECT_EQ(users_file(), UserFileBuilder().add_user("JANE", 5, "01-01-92").bytes());
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

TEST_F(UserPass, WorkDirectoryGivesTheSameFileAndLeavesNoTemporaryFile) {
  host.mem.add_directory("/work");
  UserFileBuilder users;
  users.add_user("SMITH", 5, "12-01-91").add_empty_slot().add_user("JONES", 5, "01-01-80");
  add_conference(users);
  // The users file is replaced by a newly written one, so its permissions have to be carried over.
  // The 0600 set here must still be there after the run.
  EXPECT_TRUE(host.mem.set_permissions(kUsersPath, 0600).ok());

  ASSERT_EQ(run_pass({"-w", "/work"}), kExitOk);

  EXPECT_EQ(users_file(), placed_users_file({users.records()[0]}, 3));
  uint32_t mode = 0;
  ASSERT_TRUE(host.mem.get_permissions(kUsersPath, &mode));
  EXPECT_EQ(mode, 0600u);
  // leftovers() looks through the whole in-memory file system, so a temporary file forgotten in
  // /work would show up as well as one in /bbs.
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

// Whatever changing call fails, the two data files end as a pair: both as
// they were (exit code 3, no temporary file left), or both complete and new.
TEST_F(UserPass, AFailureAnywhereLeavesBothFilesAsTheyWere) {
  host.mem.add_directory("/work");
  UserFileBuilder users;
  // 300 users who stay and one who is deleted make the users file differ before and after the
  // pass, and the count stored in the message file with it.
  for (int i = 0; i < 300; ++i) users.add_user("USER " + std::to_string(i), 5, "01-01-92");
  users.add_user("IDLE", 5, "01-01-80");
  add_conference(users);
  const std::vector<uint8_t> old_users = users_file();
  const std::vector<uint8_t> old_msg = host.mem.contents(kMsgPath);

  // The sweep runs once with the temporary file beside the data files and once with it in a
  // separate work directory, as the two ways make different file system calls.
  for (bool work_dir : {false, true}) {
    std::vector<std::string> extra;
    if (work_dir) extra = {"-w", "/work"};
    host.mem.add_file(kUsersPath, old_users);
    host.mem.add_file(kMsgPath, old_msg);
    // A run without faults gives the new pair that the faulted runs are compared with.
    ASSERT_EQ(run_pass(extra), kExitOk);
    const std::vector<uint8_t> new_users = users_file();
    const std::vector<uint8_t> new_msg = host.mem.contents(kMsgPath);
    // If the message files were equal, a half-done commit could pass for a finished one.
    ASSERT_NE(new_msg, old_msg);
    for (auto fault : {FaultFileSystem::Fault::kFailOnce, FaultFileSystem::Fault::kDiskFull}) {
      // Makes changing call k fail, for rising k. Both files are put back first, because the round
      // before may have left the new pair in place.
      sweep_changing_calls([&](int k) {
        host.mem.add_file(kUsersPath, old_users);
        host.mem.add_file(kMsgPath, old_msg);
        const FaultedRun r = run_faulted(host, fault, k, [&] { return run_pass(extra); });
        // Disarmed before anything else, so that the fault cannot reach into the setup of the next
        // round.
        host.faults.arm(FaultFileSystem::Fault::kNone, 0);
        SCOPED_TRACE("work_dir " + std::to_string(work_dir) + " fault " +
                     std::to_string(static_cast<int>(fault)) + " at call " + std::to_string(k));
        bool old_pair = users_file() == old_users && host.mem.contents(kMsgPath) == old_msg;
        bool new_pair = users_file() == new_users && host.mem.contents(kMsgPath) == new_msg;
        // The run ended before it came to call k, so nothing failed and the result must be the
        // complete new pair. Returning false says that there are no further calls to try.
        if (!r.tripped) {
          EXPECT_EQ(r.code, kExitOk);
          EXPECT_TRUE(new_pair);
          return false;
        }
        // A run may get over a fault, but if it reports success the new pair must be in place;
        // success with the old files would be a false report.
        if (r.code == kExitOk) {
          EXPECT_TRUE(new_pair);
        } else {
          EXPECT_EQ(r.code, kExitDataFailure);
          if (fault == FaultFileSystem::Fault::kFailOnce) {
            EXPECT_TRUE(old_pair || new_pair) << host.output_after_banner();
          } else {
            // A disk that refuses every later write also refuses putting the
            // old user count back after a failed replacement: the users file
            // is still whole, old or new, and so is the message file.
            EXPECT_TRUE(users_file() == old_users || users_file() == new_users);
            EXPECT_TRUE(host.mem.contents(kMsgPath) == old_msg ||
                        host.mem.contents(kMsgPath) == new_msg);
          }
        }
        // A full disk may refuse even the removal of a temporary file.
        if (old_pair && fault == FaultFileSystem::Fault::kFailOnce) {
          EXPECT_EQ(leftovers(), std::vector<std::string>{});
        }
        return true;
      });
    }
  }
}

// Direct calls with the message phase's results put in place by hand.
// The users file cannot be renamed into place, and then the message file
// cannot be opened again to put its old user count back: the HEADER keeps
// the new count beside the old users file, and the run says so and ends
// with exit code 3.
struct NoPutBack : ForwardingFileSystem {
  using ForwardingFileSystem::ForwardingFileSystem;
  // Other renames go through. The flag set here marks the moment from which open() below refuses
  // the message file.
  Status rename(const std::string& from, const std::string& to) override {
    if (to != kUsersPath) return ForwardingFileSystem::rename(from, to);
    rename_refused = true;
    return Status::io_error(from, "no room");
  }
  // Until the rename has been refused, the message file opens for writing as usual; that is how
  // the new count gets into its HEADER. Refusing it earlier would stop the pass before there was
  // anything to put back. Opening it for reading is still allowed afterwards.
  Status open(const std::string& path, OpenMode mode, std::unique_ptr<File>* file) override {
    if (rename_refused && path == kMsgPath && mode == OpenMode::kReadWrite) {
      return Status::io_error(path, "read-only now");
    }
    return ForwardingFileSystem::open(path, mode, file);
  }
  bool rename_refused = false;
};

TEST_F(UserPass, AHeaderThatCannotBePutBackIsSaidWithExitCode3) {
  UserFileBuilder users;
  users.add_user("SMITH", 5, "12-01-91").add_user("OLD TIMER", 5, "01-01-91").add_empty_slot(' ');
  add_conference(users);
  const std::vector<uint8_t> users_before = users_file();
  const std::string count_before = user_count();
  NoPutBack fs(host.mem);
  // The platform is put together by hand to lay the refusing file system over host.mem. Console,
  // clock and allocator remain the host's, so output_after_banner() still sees what the run says.
  Platform platform{fs, host.console, host.clock, host.alloc};
  EXPECT_EQ(run_program(platform,
                        {"-m", "/bbs/tennism.def", "-u", "/bbs/tennisu.def", "-ku", "90", "-q"}),
            kExitDataFailure);
  ASSERT_TRUE(fs.rename_refused);
  const std::string out = host.output_after_banner();
  // The three alerts are searched for as one string, so they must follow one another directly and
  // in this order. The users file is named as typed in the first and in its stored form in the
  // second.
  EXPECT_NE(out.find("! Error replacing /bbs/tennisu.def: no room.\n"
                     "! /BBS/TENNISU.DEF left as it was.\n"
                     "! /bbs/tennism.def keeps the new user count in its HEADER record: the old "
                     "one cannot be put back: read-only now.\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(users_file(), users_before);
  EXPECT_NE(user_count(), count_before);
  // SMITH is the one user kept. The blank after the digit rules out counts such as 10.
  EXPECT_EQ(user_count().substr(0, 2), "1 ");
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

// -bak cannot keep the users file (no link, no copy), and the message file
// cannot be opened again to put its old user count back: the run says both
// in the words of the commit's put-back failure, drops the pass and ends
// with exit code 3.
struct NoKeptUsers : ForwardingFileSystem {
  using ForwardingFileSystem::ForwardingFileSystem;
  // The name under which the old users file would be kept. Both ways to it are closed: link()
  // refuses to make it, and open() refuses to create a copy there.
  static constexpr const char* kKept = "/bbs/TENNISU.$$C";
  Status link(const std::string& from, const std::string& to) override {
    if (to != kKept) return ForwardingFileSystem::link(from, to);
    keep_refused = true;
    return Status::io_error(to, "no links here");
  }
  // Opening the kept name for reading stays possible; only the modes that could write a copy fail.
  // The message file is refused only after link() has set the flag, so the new count is already in
  // the HEADER when the put back is tried.
  Status open(const std::string& path, OpenMode mode, std::unique_ptr<File>* file) override {
    if (path == kKept && mode != OpenMode::kRead) {
      file->reset();
      return Status::io_error(path, "no room");
    }
    if (keep_refused && path == kMsgPath && mode == OpenMode::kReadWrite) {
      file->reset();
      return Status::io_error(path, "read-only now");
    }
    return ForwardingFileSystem::open(path, mode, file);
  }
  bool keep_refused = false;
};

TEST_F(UserPass, ADroppedPassWhoseHeaderCannotBePutBackSaysItInTheCommitsWords) {
  UserFileBuilder users;
  users.add_user("SMITH", 5, "12-01-91").add_user("OLD TIMER", 5, "01-01-91").add_empty_slot(' ');
  add_conference(users);
  const std::vector<uint8_t> users_before = users_file();
  NoKeptUsers fs(host.mem);
  Platform platform{fs, host.console, host.clock, host.alloc};
  EXPECT_EQ(run_program(platform, {"-m", "/bbs/tennism.def", "-u", "/bbs/tennisu.def", "-ku", "90",
                                   "-q", "-bak"}),
            kExitDataFailure);
  // Without this the test could pass for the wrong reason: it shows that the run really tried to
  // keep the old file.
  ASSERT_TRUE(fs.keep_refused);
  const std::string alerts = host.console.alerts();
  const size_t keeping = alerts.find("! Error keeping /bbs/tennisu.def: ");
  const size_t put_back = alerts.find(
      "! /bbs/tennism.def keeps the new user count in its HEADER record: the old one cannot be "
      "put back: read-only now.\n"
      "! /BBS/TENNISM.DEF and /BBS/TENNISU.DEF left as they were.\n");
  EXPECT_NE(keeping, std::string::npos) << alerts;
  EXPECT_NE(put_back, std::string::npos) << alerts;
  // The cause has to come before its consequence: first the file that could not be kept, then the
  // HEADER that could not be put back.
  EXPECT_LT(keeping, put_back) << alerts;
  EXPECT_EQ(users_file(), users_before);
}

// The put back writes the old record 1 over the new one and leaves the rest;
// a write or a sync that fails is its failure, about the message file.
TEST(PutBackHeader, WritesRecordOneBackOrGivesTheFailureOfTheWriteOrTheSync) {
  // fail_at counts the changing calls of one put back: 1 is the write and 2 the sync. Opening the
  // file does not count as one.
  struct Case {
    const char* name;
    int64_t fail_at;  // the changing call that fails (0: none)
    Status status;
  };
  const Case cases[] = {
      {"done", 0, Status()},
      {"write", 1, Status::io_error(kMsgPath, "injected fault")},
      {"sync", 2, Status::io_error(kMsgPath, "injected fault")},
  };
  // The old record is all 'O' and the file on disk all 'N', so each byte shows where it came from.
  HeaderPutBack put_back{kMsgPath, {}};
  put_back.old_record.fill('O');
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new file system for each case keeps what a failed write left behind out of the next one.
    MemFileSystem mem;
    mem.add_file(kMsgPath, std::vector<uint8_t>(2 * kRecordSize, 'N'));
    FaultFileSystem fs(mem);
    if (c.fail_at > 0) fs.arm(FaultFileSystem::Fault::kFailOnce, c.fail_at);
    EXPECT_EQ(put_back_header(fs, put_back), c.status);
    // After an injected fault only the returned status is checked; what record 1 holds then is
    // left open.
    if (c.fail_at > 0) continue;
    // Record 1 is 'O' and record 2 still 'N', which shows that the write covers exactly one
    // record.
    std::vector<uint8_t> expected(kRecordSize, 'O');
    expected.resize(2 * kRecordSize, 'N');
    EXPECT_EQ(mem.contents(kMsgPath), expected);
  }
}

TEST(PutBackHeader, AMessageFileThatCannotBeOpenedIsTheFailureAboutIt) {
  MemFileSystem mem;
  HeaderPutBack put_back{"/bbs/GONE.DEF", {}};
  const Status s = put_back_header(mem, put_back);
  EXPECT_FALSE(s.ok());
  EXPECT_EQ(s.file(), "/bbs/GONE.DEF");
  EXPECT_FALSE(s.reason().empty());
  // The put back must open an existing file and not create one, or a missing message file would
  // come back as a single HEADER record.
  EXPECT_FALSE(mem.exists("/bbs/GONE.DEF"));
}

// Sets up the state the message phase leaves behind, so that the pass can be tested with an index
// of the test's own choice. The failures and records it returns can be looked at directly here,
// which a command line does not allow.
class UserPassAfterMessages : public testing::Test {
 protected:
  void SetUp() override {
    host.mem.add_directory("/bbs");
    settings.msg_file_name = "/BBS/TENNISM.DEF";
    settings.user_file_name = "/BBS/TENNISU.DEF";
    settings.max_idle_days = 90;
    settings.today = kToday;
    // The index and the tables must have their memory before set_index() appends and before the
    // pass runs. An ASSERT that fails in SetUp keeps the test body from running.
    ASSERT_TRUE(index.allocate(host.alloc));
    ASSERT_TRUE(tables.allocate(host.alloc));
    host.mem.add_file(kMsgPath, message_file());
  }

  // Index entries as {old number, new number}; new number 0 marks a message
  // removed (by count), which keeps its old number.
  void set_index(const std::vector<std::pair<int16_t, int16_t>>& entries) {
    for (auto [number, new_number] : entries) {
      // An entry {8, 2} says that message 8 stays and is now 2. An entry {5, 0} becomes one with
      // the fate kBeyondCount and the number 5 in both places.
      const MsgFate fate = new_number == 0 ? MsgFate::kBeyondCount : MsgFate::kStays;
      ASSERT_TRUE(index.append(
          host.alloc, MsgIndexEntry{number, new_number ? new_number : number, 1, 0, 0, fate}));
    }
  }

  // The pass, then the commit of what it wrote, as the run sequence does.
  UserPassResult pass(bool remap, std::unique_ptr<StagedFile> held = nullptr) {
    // Without remap the pass gets no index and leaves the last-read pointers as they are.
    // Ownership of a held-back message file moves into the pass, and from there with the result
    // into the commit.
    UserPassResult written = clean_users_file(settings, remap ? &index : nullptr, std::move(held),
                                              tables, host.platform, host.report);
    RunOptions options;
    options.msg_file_name = settings.msg_file_name;
    options.user_file_name = settings.user_file_name;
    return place_user_pass(std::move(written), options, host.platform.fs, host.report);
  }

  TestHost host;
  UserPassSettings settings;
  MsgIndex index;
  UserTables tables;
};

// An index, the pointer a user had before the pass and the one expected after it. remap_ready
// false stands for a run in which no renumbering was finished.
struct RemapCase {
  const char* label;
  std::vector<std::pair<int16_t, int16_t>> index;
  bool remap_ready;
  int16_t last_read;
  int16_t expected;
};

class RemapLastRead : public UserPassAfterMessages,
                      public testing::WithParamInterface<RemapCase> {};

TEST_P(RemapLastRead, MovesThePointerToTheNewNumberOfTheSameMessage) {
  const RemapCase& c = GetParam();
  set_index(c.index);
  // READER and LOCKED stay and GONE is deleted, which shows that the pointer of a locked-out user
  // is moved too.
  host.mem.add_file(kUsersPath, UserFileBuilder()
                                    .add_user("READER", 5, "01-01-92", c.last_read)
                                    .add_user("LOCKED", 0, "01-01-80", c.last_read)
                                    .add_user("GONE", 5, "01-01-80", c.last_read)
                                    .bytes());
  ASSERT_TRUE(pass(c.remap_ready).completed);
  std::vector<uint8_t> file = host.mem.contents(kUsersPath);
  int kept = 0;
  // Placement goes by name hash, so the test does not assume who is in which slot. It checks
  // whichever slots hold users and then makes sure that there were two.
  for (int slot = 1; slot <= 3; ++slot) {
    if (slot_state(&file[size_t(slot - 1) * kUserRecordSize]) != SlotState::kUser) continue;
    EXPECT_EQ(slot_last_read(file, slot), c.expected) << "slot " << slot;
    ++kept;
  }
  EXPECT_EQ(kept, 2);
}

// Messages 3, 5 (removed), 8 and 9 became 1, 2 and 3.
const std::vector<std::pair<int16_t, int16_t>> kRenumbered = {{3, 1}, {5, 0}, {8, 2}, {9, 3}};

// The pointer goes to the last surviving message at or before it. 7 lies behind 5, which was
// removed, so it falls back to 3, now 1; 20 lies behind the last message, 9, and becomes 3. A
// pointer before the first entry takes that entry's new number. 0 stays 0, and 0 also results when
// there is no surviving message to fall back to.
INSTANTIATE_TEST_SUITE_P(
    Pointers, RemapLastRead,
    testing::Values(RemapCase{"at_surviving_message", kRenumbered, true, 8, 2},
                    RemapCase{"at_removed_message_goes_to_the_one_before", kRenumbered, true, 5, 1},
                    RemapCase{"between_messages", kRenumbered, true, 7, 1},
                    RemapCase{"beyond_the_last", kRenumbered, true, 20, 3},
                    RemapCase{"before_the_first_takes_the_first", kRenumbered, true, 1, 1},
                    RemapCase{"none_read_stays_none", kRenumbered, true, 0, 0},
                    RemapCase{"first_entry_removed_gives_0", {{3, 0}, {8, 1}}, true, 4, 0},
                    RemapCase{"empty_index_gives_0", {}, true, 4, 0},
                    RemapCase{"no_finished_renumbering_keeps_it", kRenumbered, false, 8, 8}),
    RowLabel());

// The pass's record: each user with what became of them, in file order; the
// pointers the remap changed; the user count stored in the HEADER.
TEST_F(UserPassAfterMessages, RecordsEachDecisionThePointersMovedAndTheCountStored) {
  set_index(kRenumbered);  // 3 -> 1, 5 removed, 8 -> 2, 9 -> 3
  settings.exempt_level = 20;
  host.mem.add_file(kUsersPath, UserFileBuilder()
                                    .add_user("READER", 5, "01-01-92", 8)  // moves to 2
                                    .add_user("IDLE", 5, "01-01-80", 8)
                                    .add_user("FIRST", 5, "01-02-92", 1)  // stays 1
                                    .add_empty_slot()
                                    .add_user("BOSS", 50, "01-01-80", 9)  // moves to 3
                                    .add_user("BARRED", 0, "01-01-80", 0)
                                    .bytes());
  const UserPassResult result = pass(true);
  ASSERT_TRUE(result.completed);
  const UserPassRecord& r = result.record;
  struct Want {
    const char* name;
    const char* last_on;
    bool deleted, exempt, locked_out;
  };
  // In the order of the old file, not of the rebuilt one, and with the deleted user in it. The
  // empty slot leaves no entry.
  const Want want[] = {{"READER", "01-01-92", false, false, false},
                       {"IDLE", "01-01-80", true, false, false},
                       {"FIRST", "01-02-92", false, false, false},
                       {"BOSS", "01-01-80", false, true, false},
                       {"BARRED", "01-01-80", false, false, true}};
  ASSERT_EQ(r.users.size(), std::size(want));
  for (size_t i = 0; i < r.users.size(); ++i) {
    SCOPED_TRACE(want[i].name);
    const UserDecision& u = r.users[i];
    // Only as many bytes as the wanted name has are compared; the rest of the name field is not
    // looked at.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(u.name.data()), strlen(want[i].name)),
              want[i].name);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(u.last_on.data()), u.last_on.size()),
              want[i].last_on);
    EXPECT_EQ(u.deleted, want[i].deleted);
    EXPECT_EQ(u.exempt, want[i].exempt);
    EXPECT_EQ(u.locked_out, want[i].locked_out);
  }
  EXPECT_EQ(r.deleted, 1);
  EXPECT_EQ(r.kept, 4);
  EXPECT_EQ(r.exempt, 1);
  EXPECT_EQ(r.locked_out, 1);
  // READER went from 8 to 2 and BOSS from 9 to 3. FIRST stays at 1 and BARRED at 0, so they do not
  // count, and neither does IDLE, who is deleted.
  EXPECT_EQ(r.pointers_moved, 2);
  ASSERT_TRUE(r.header_read && r.header_stored);
  EXPECT_EQ(r.header_stored->user_count, 4);
  // Of these two fields only the user count may change in the HEADER; the next free record must be
  // the one that was read. The count is then compared with the bytes in the file, so the record
  // cannot claim something that was not written.
  EXPECT_EQ(r.header_read->next_free_record, r.header_stored->next_free_record);
  EXPECT_EQ(r.header_stored->user_count,
            read_decimal_field(host.mem.contents(kMsgPath).data(), kUserCountField));
}

// A user at the -xu level with no level at all is both exempt and locked
// out: counted in both, shown as locked out.
TEST_F(UserPassAfterMessages, ExemptAndLockedOutAtOnce) {
  // Level 0 reaches an exempt level of 0 and is a lockout at the same time.
  settings.exempt_level = 0;
  host.mem.add_file(kUsersPath, UserFileBuilder().add_user("ZERO", 0, "01-01-80").bytes());
  const UserPassResult result = pass(false);
  ASSERT_TRUE(result.completed);
  ASSERT_EQ(result.record.users.size(), 1u);
  EXPECT_TRUE(result.record.users[0].exempt && result.record.users[0].locked_out);
  EXPECT_FALSE(result.record.users[0].deleted);
  EXPECT_EQ(result.record.exempt, 1);
  EXPECT_EQ(result.record.locked_out, 1);
  EXPECT_NE(host.console.output().find(decision("ZERO", "locked out")), std::string::npos);
}

// A held-back renumbered message file: it takes the user count and replaces
// the message file together with the users file.
class HeldBackMessageFile : public UserPassAfterMessages {
 protected:
  void SetUp() override {
    // The base class goes first, because set_index() below appends to the index it allocates.
    UserPassAfterMessages::SetUp();
    MsgFileBuilder renumbered;
    renumbered.add_message(1, "12-21-91");
    new_msg = renumbered.bytes();
    // Message 1 stays and 2 is removed, in agreement with the one message in the renumbered file.
    // A user who had read up to 2 therefore ends at 1.
    set_index({{1, 1}, {2, 0}});
  }
  // The renumbered file as the message phase leaves it: finished, not placed.
  std::unique_ptr<StagedFile> held() {
    MadeStagedFile made =
        StagedFile::create(host.platform.fs, host.platform.clock, "/bbs/TENNISM.$$M", kMsgPath, "");
    EXPECT_TRUE(made.status.ok());
    made.file->expect_target(*host.mem.identity(kMsgPath));  // as the phase read it
    made.file->file().write(new_msg.data(), new_msg.size());
    EXPECT_TRUE(made.file->finish().ok());
    return std::move(made.file);
  }
  std::vector<uint8_t> new_msg;
};

TEST_F(HeldBackMessageFile, ReplacesTheMessageFileThenTheUsersFile) {
  host.mem.add_file(kUsersPath, UserFileBuilder().add_user("READER", 5, "01-01-92", 2).bytes());
  EXPECT_TRUE(pass(true, held()).completed);

  EXPECT_FALSE(host.mem.has_file("/bbs/TENNISM.$$M"));
  std::vector<uint8_t> msg = host.mem.contents(kMsgPath);
  EXPECT_EQ(field_text(msg, 1, 56, 5), "1    ");
  // The result must be the renumbered file byte for byte apart from the five bytes of the user
  // count. Record 1 starts at byte 0, so its offset 56 is also the offset in the file.
  std::vector<uint8_t> expected = new_msg;
  std::memcpy(expected.data() + 56, "1    ", 5);
  EXPECT_EQ(msg, expected);
  EXPECT_EQ(slot_last_read(host.mem.contents(kUsersPath), 1), 1);
}

TEST_F(HeldBackMessageFile, PassThatStopsDropsItAndLeavesBothFilesAsTheyWere) {
  UserFileBuilder clash;
  clash.add_user("JA", 5, "01-01-92").add_user("JA", 6, "01-01-92");
  for (int i = 0; i < 71; ++i) clash.add_empty_slot();
  host.mem.add_file(kUsersPath, clash.bytes());

  const UserPassResult result = pass(true, held());
  EXPECT_FALSE(result.completed);
  ASSERT_EQ(result.failures.size(), 1u);
  EXPECT_EQ(result.failures[0].step, FailedStep::kUsersFileFull);
  EXPECT_EQ(result.failures[0].status.file(), "/BBS/TENNISU.DEF");
  EXPECT_EQ(host.console.alerts(), "") << "the pass says nothing of its failure itself";

  // Besides the users file's own temporary file, the held-back /bbs/TENNISM.$$M must be gone too:
  // its renumbering would not match the pointers in the old users file.
  EXPECT_EQ(host.mem.all_files(), (std::vector<std::string>{kMsgPath, kUsersPath}));
  EXPECT_EQ(host.mem.contents(kMsgPath), message_file());
  EXPECT_EQ(host.mem.contents(kUsersPath), clash.bytes());
}

// Checks the generator of sample files itself: a user it put in the wrong slot could not be found
// by name, and tests built on its files would mean little.
TEST(SampleUsersFile, PlacesEveryUserOnItsProbeSequence) {
  std::vector<uint8_t> file = make_sample_users_file(7, 500, 300, 120, kToday);
  ASSERT_EQ(file.size(), 500u * kUserRecordSize);
  int users = 0, placeholders = 0, locked = 0, exempt = 0;
  for (int s = 0; s < 500; ++s) {
    UserRecord rec;
    std::memcpy(rec.data(), &file[size_t(s) * kUserRecordSize], kUserRecordSize);
    SlotState state = slot_state(rec.data());
    if (state == SlotState::kPlaceholder) ++placeholders;
    if (state != SlotState::kUser) continue;
    ++users;
    if (security_level(rec.data()) <= 0) ++locked;
    if (security_level(rec.data()) >= 10) ++exempt;
    // s counts from 0 and slots from 1. Placeholders and empty slots were skipped above, as they
    // have no name to look up.
    EXPECT_EQ(lookup_slot(file, rec), s + 1);
  }
  EXPECT_EQ(users, 300);
  EXPECT_GT(placeholders, 0);
  EXPECT_GT(locked, 0);
  EXPECT_GT(exempt, 0);
  // The same arguments must give the same bytes, so that a result obtained with a sample file can
  // be repeated.
  EXPECT_EQ(file, make_sample_users_file(7, 500, 300, 120, kToday));
}

// Timing of the pass on a full-size file; run by hand with
// --gtest_also_run_disabled_tests --gtest_filter='*Timing*'.
void time_pass(const char* label, std::string (*name_of)(int)) {
  TestHost host;
  host.mem.add_directory("/bbs");
  UserFileBuilder users;
  // 20000 users and 12766 empty slots make 32766. The users are recent, so none is deleted and
  // each has to find a slot.
  for (int i = 0; i < 20000; ++i) users.add_user(name_of(i), 5, "01-01-92");
  for (int i = 20000; i < 32766; ++i) users.add_empty_slot();
  host.mem.add_file(kMsgPath, message_file());
  host.mem.add_file(kUsersPath, users.bytes());
  auto start = std::chrono::steady_clock::now();
  int code = host.run({"-m", kMsgPath, "-u", kUsersPath, "-ku", "90", "-q"});
  double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  std::string out = host.console.output();
  // One "o" per 32 users written, after each "Writing ".
  size_t written = 0;
  // Skips the 8 characters of "Writing " and counts the marks behind it, then goes on searching
  // from there. The last mark may stand for fewer than 32 users, hence "at most" in the printed
  // line.
  for (size_t at = out.find("Writing "); at != std::string::npos; at = out.find("Writing ", at)) {
    at += 8;
    while (at < out.size() && out[at] == 'o') ++written, ++at;
  }
  size_t summary = out.find("Usrs");
  // A pass that failed has no "Usrs" line; the text printed then starts at the last carriage
  // return that is at least 40 bytes before the end.
  if (summary == std::string::npos) summary = out.rfind('\r', out.size() - 40);
  std::printf("%s: exit %d, %.1f ms, at most %zu users written, %s", label, code, ms, written * 32,
              out.substr(summary).c_str());
  // This is a measurement, so a users file that turns out too full is an accepted result. Only a
  // rejected command line or a lack of memory fails the test.
  EXPECT_NE(code, kExitBadArgumentOrMemory);
}

// First bytes A-Z, second byte A-Z or 128-255, then the number: homes spread.
std::string spread_name(int i, bool negative_step) {
  std::string name = "AB" + std::to_string(i);
  name[0] = static_cast<char>('A' + i % 26);
  // i / 26 moves the second byte on once the first has gone through A to Z: 27 gives "BB27", or
  // 'B', 0x81 and "27" with a negative step. That makes 26 * 26 = 676 different pairs of first
  // bytes, or 26 * 128 = 3328. The number behind them keeps the names different.
  name[1] = static_cast<char>(negative_step ? 0x80 + (i / 26) % 128 : 'A' + (i / 26) % 26);
  return name;
}

TEST(UserPassTiming, DISABLED_Ordinary32766Slots20000Users) {
  time_pass("ordinary, spread", [](int i) { return spread_name(i, false); });
  // These names share their first two bytes, unlike the spread ones, so the two runs show what
  // such a likeness costs.
  time_pass("ordinary, USER<n>", [](int i) { return "USER" + std::to_string(i); });
}

TEST(UserPassTiming, DISABLED_NegativeSteps32766Slots20000Users) {
  time_pass("second byte >= 128, spread", [](int i) { return spread_name(i, true); });
  time_pass("one name in four with second byte >= 128, spread",
            [](int i) { return spread_name(i, i % 4 == 0); });
  // The first byte is the same for all names here and only the second varies, over the 128 values
  // from 0x80 up.
  time_pass("second byte >= 128, U?ER<n>", [](int i) {
    std::string name = "USER" + std::to_string(i);
    name[1] = static_cast<char>(0x80 + i % 128);
    return name;
  });
}

}  // namespace
}  // namespace pelkaro

namespace pelkaro {
namespace {

// A pass that cannot go on returns the step it failed at, the kind of
// failure and the file it concerns, and says nothing of it: the program
// words it from the table.
struct StepCase {
  // The three flags say whether the users file exists, whether the message file exists, and
  // whether a second JA is added that finds no slot. What follows is the expected failure.
  std::string name;
  bool users_file, msg_file, clash;
  FailedStep step;
  Status::Kind kind;
  std::string file;
  bool not_run;
};

class UserPassStep : public UserPassAfterMessages, public testing::WithParamInterface<StepCase> {};

// Calls clean_users_file alone, without the commit, so what is checked is the failure as the pass
// itself returns it.
TEST_P(UserPassStep, ReturnsItsFailureAndSaysNothing) {
  const StepCase& c = GetParam();
  if (!c.msg_file) {
    ASSERT_TRUE(host.mem.remove(kMsgPath).ok());
  }
  UserFileBuilder users;
  users.add_user("JA", 5, "01-01-92");
  if (c.clash) {
    users.add_user("JA", 6, "01-01-92");
    for (int i = 0; i < 71; ++i) users.add_empty_slot();  // the second JA finds no slot
  }
  if (c.users_file) host.mem.add_file(kUsersPath, users.bytes());

  const UserPassResult result =
      clean_users_file(settings, nullptr, nullptr, tables, host.platform, host.report);

  EXPECT_FALSE(result.completed);
  ASSERT_EQ(result.failures.size(), 1u);
  EXPECT_EQ(result.failures[0].step, c.step);
  EXPECT_EQ(result.failures[0].status.kind(), c.kind);
  EXPECT_EQ(result.failures[0].status.file(), c.file);
  // A file that cannot be opened means that the pass did not run at all; a full users file is
  // found only once it is under way, so not_run() is false there.
  EXPECT_EQ(result.not_run(), c.not_run);
  EXPECT_EQ(host.console.alerts(), "");
  // A failed pass hands over no new users file, so there is nothing a commit could put in place.
  EXPECT_FALSE(result.users_file);
}

// The status gives the file name as it stands in the settings, in upper case. A full file is of
// the kind kRefused and not kIoError, since no file operation failed.
INSTANTIATE_TEST_SUITE_P(
    Steps, UserPassStep,
    testing::Values(StepCase{"no_users_file", false, true, false, FailedStep::kUserPassOpen,
                             Status::Kind::kIoError, "/BBS/TENNISU.DEF", true},
                    StepCase{"no_msg_file", true, false, false, FailedStep::kUserPassOpen,
                             Status::Kind::kIoError, "/BBS/TENNISM.DEF", true},
                    StepCase{"full", true, true, true, FailedStep::kUsersFileFull,
                             Status::Kind::kRefused, "/BBS/TENNISU.DEF", false}),
    RowName());

}  // namespace
}  // namespace pelkaro
