// The dry run (-n): the same phases as the real run, nothing written, and a
// report that says what the real run then does.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>

#include "base/day_number.h"
#include "msgfile/decimal_field.h"
#include "msgfile/records.h"
#include "purge/archive.h"
#include "sample_conference.h"
#include "sample_users.h"
#include "support/case_names.h"
#include "support/phase_fixture.h"
#include "support/test_host.h"
#include "users/user_record.h"

namespace pelkaro {
namespace {

constexpr const char* kMsg = "/bbs/TENNISM.DEF";
constexpr const char* kUsers = "/bbs/TENNISU.DEF";
constexpr const char* kLog = "/bbs/PELKARO.LOG";

using Files = std::map<std::string, std::vector<uint8_t>>;

// Takes path and content of everything in the memory file system, so comparing two snapshots with
// == shows a created, a changed and a removed file alike.
Files files_of(const MemFileSystem& mem) {
  Files files;
  for (const std::string& path : mem.all_files()) files[path] = mem.contents(path);
  return files;
}

// A generated conference in a memory host, with a work directory.
struct Conference {
  // Everything is derived from the seed, so a failing case can be repeated. Seed 7, for example,
  // gives 1 + 7 % 5 = 3 nodes, 1 + 259 % 500 = 260 as first message number, and 100 and 30 + 7 *
  // 15 = 135 as the two sizes for the users file.
  explicit Conference(uint32_t seed, int messages = 300, int killed_percent = 10,
                      int max_age_days = 150) {
    SampleMessageFile shape;
    shape.seed = seed;
    shape.messages = messages;
    shape.node_count = 1 + static_cast<int>(seed % 5);
    shape.first_number = 1 + static_cast<int>(seed * 37 % 500);
    shape.killed_percent = killed_percent;
    shape.max_age_days = max_age_days;
    // The messages are dated from the host's own clock, so their ages fit the day on which the run
    // takes place. The fixed date in today has to name that same day, or the users' ages would
    // drift from the messages'.
    shape.now_seconds = host.clock.now();
    msg_file = make_sample_message_file(shape);
    // Read back from the finished file so that the users file is generated to match the messages
    // it belongs to; an unreadable field counts as 0.
    const int16_t highest = read_decimal_field(msg_file.data(), kHighestMsgNumberField).value_or(0);
    const int16_t today = day_number(92, 1, 5);
    users_file = make_sample_users_file(seed, 100 + static_cast<int>(seed % 7) * 50,
                                        30 + static_cast<int>(seed % 11) * 15, highest, today);
    // The two vectors stay behind as the state before the run, which later tests compare with what
    // the host then holds.
    host.mem.add_file(kMsg, msg_file);
    host.mem.add_file(kUsers, users_file);
    host.mem.add_directory("/work");
  }
  TestHost host;
  std::vector<uint8_t> msg_file;
  std::vector<uint8_t> users_file;
};

// Takes the first list by value, so a shared one such as kPurgeBoth is not changed by the options
// appended here.
std::vector<std::string> with(std::vector<std::string> args, std::vector<std::string> more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

struct NothingWrittenCase {
  const char* name;
  std::vector<std::string> args;
  const char* answers;                     // typed at -fix's questions
  int exit_code;                           // of the dry run and of the real run alike
  std::vector<std::string> shown;          // lines the dry run shows (whole or in part)
  void (*prepare)(Conference&) = nullptr;  // damage or refusals set up before the runs
};

class DryRunWritesNothing : public testing::TestWithParam<NothingWrittenCase> {};

// Every changing call that reaches the host's file system fails the test:
// the fault layer below the dry run counts them; then the real run of the
// same command line ends with the same exit code.
TEST_P(DryRunWritesNothing, NoChangingCallReachesTheDiskAndTheExitCodeIsTheRealRuns) {
  const NothingWrittenCase& c = GetParam();
  Conference conf(7);
  // The damage has to be done before the snapshot is taken, or it would look like something the
  // dry run wrote.
  if (c.prepare) c.prepare(conf);
  TestHost& host = conf.host;
  const Files before = files_of(host.mem);

  // The console is replaced before each of the two runs: the answers are used up by the first, and
  // the second has to be asked the same questions and get the same replies.
  host.console = ScriptedConsole(c.answers);
  // The first changing call would be made to fail, so a stray write shows up as a counted call and
  // a tripped fault. The fixture's own setup goes straight to host.mem.
  host.faults.arm(FaultFileSystem::Fault::kFailOnce, 1);
  const int dry_code = host.run(with(c.args, {"-n"}));
  EXPECT_EQ(host.faults.calls(), 0) << "a changing call reached the disk";
  EXPECT_FALSE(host.faults.tripped());
  EXPECT_EQ(files_of(host.mem), before) << "a file was created, changed or removed";
  EXPECT_EQ(dry_code, c.exit_code);
  const std::string shown = host.output_after_banner();
  for (const std::string& line : c.shown) {
    EXPECT_NE(shown.find(line), std::string::npos) << line << "\n--- shown:\n" << shown;
  }

  // The fault has to be off before the real run, whose writes are meant to succeed.
  host.faults.arm(FaultFileSystem::Fault::kNone, 0);
  host.console = ScriptedConsole(c.answers);
  EXPECT_EQ(host.run(c.args), c.exit_code) << "the real run";
  // Guards against an empty case: if the real run had nothing to do, a dry run that writes nothing
  // would prove little. Runs that end in an error are exempt, since they may leave the files as
  // they were.
  if (c.exit_code == 0) {
    EXPECT_NE(files_of(host.mem), before)
        << "the real run changes the files: the case shows something";
  }
}

const std::vector<std::string> kPurgeBoth = {"-m", kMsg, "-km",  "60",  "-mm", "200", "-r",
                                             "-s", "-u", kUsers, "-ku", "90",  "-xu", "10"};

// The rows with exit code 0 must also change files in the real run. In the repair row the typed
// answers 3 and 10 come back as node_count 3 and join security level 10, and 3 is also the node
// count that seed 7 generates. The rows with codes 1 and 3 prepare a refusal or name a missing
// file, and show that the dry run meets the same failure without writing.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, DryRunWritesNothing,
    testing::Values(
        NothingWrittenCase{"purge_renumber_archive_users_log",
                           with(kPurgeBoth, {"-l", kLog}),
                           "",
                           0,
                           {"msgs would go (", "Renumbering: msgs ", "Archive /BBS/TENNISM.004: ",
                            "users would be deleted, ", "HEADER values stored: ", "Usrs: ",
                            "\nDry run: nothing was written; the log " + std::string(kLog) +
                                " was not written.\n"}},
        NothingWrittenCase{
            "pack_in_place_with_archive",
            {"-m", kMsg, "-km", "30", "-pip", "-s"},
            "",
            0,
            {"by age, 0 dated after today, 0 by count)", "\nDry run: nothing was written.\n"}},
        NothingWrittenCase{
            "work_directory_and_user_pass",
            {"-m", kMsg, "-mm", "40", "-r", "-w", "/work", "-u", kUsers, "-ku", "60"},
            "",
            0,
            {" by count), 40 would stay:", "would become 1 to 40."}},
        NothingWrittenCase{"user_pass_alone",
                           {"-m", kMsg, "-u", kUsers, "-ku", "30"},
                           "",
                           0,
                           {"users would be deleted", "HEADER values stored: highest_msg_number"}},
        NothingWrittenCase{
            "repair",
            {"-m", kMsg, "-fix"},
            "3\n10\n",
            0,
            {"HEADER record the repair would write: ", ", node_count 3, join security level 10.",
             "NODE records 2 to 4: \"-1 0 0 0 0 0 0 0    0 0 0I\".", "Renumbering: msgs "}},
        NothingWrittenCase{"quiet_shows_the_summaries_only",
                           {"-m", kMsg, "-km", "60", "-r", "-q"},
                           "",
                           0,
                           {"Msgs: 00"}},
        NothingWrittenCase{"inconsistent_header",
                           {"-m", kMsg, "-km", "60"},
                           "",
                           1,
                           {"\nDry run: nothing was written.\n"},
                           [](Conference& conf) {
                             // Overwrites the first byte of the field that says where the messages
                             // start, which is enough for the run to end with code 1. The file is
                             // then added again under its old path so that the host holds the
                             // damaged bytes.
                             conf.msg_file[kFirstMsgRecordField.offset] = '9';
                             conf.host.mem.add_file(kMsg, conf.msg_file);
                           }},
        NothingWrittenCase{
            "read_only_work_directory",
            {"-m", kMsg, "-km", "60", "-r", "-w", "/work"},
            "",
            3,
            {"! Error opening temporary MESSAGES file /work/PELKARO.$$M: read-only directory.",
             "The message file would stay as it was."},
            [](Conference& conf) { conf.host.mem.set_read_only_directory("/work", true); }},
        NothingWrittenCase{"users_file_missing",
                           {"-m", kMsg, "-km", "60", "-r", "-u", "/bbs/NONE.DEF", "-ku", "90"},
                           "",
                           3,
                           {"The message file would stay as it was."}}),
    RowName());

TEST(DryRunReport, QuietLeavesOutEverythingButTheSummariesAndTheClosingLine) {
  Conference conf(3);
  // The options ask for a purge, renumbering and an archive, so these sections are missing below
  // because of -q and not for lack of work.
  ASSERT_EQ(conf.host.run({"-m", kMsg, "-km", "60", "-r", "-s", "-q", "-n"}), 0);
  const std::string shown = conf.host.output_after_banner();
  EXPECT_NE(shown.find("Msgs: "), std::string::npos) << shown;
  for (const char* left_out : {"would go", "Renumbering:", "Archive", "HEADER", "Msg ages"}) {
    EXPECT_EQ(shown.find(left_out), std::string::npos) << left_out << " in:\n" << shown;
  }
}

// Returns the first capture group of each hit in text order, so a pattern needs one. The search
// goes on behind the previous hit: a pattern that starts with \n must not also consume the newline
// at its end, or it would skip the following line.
std::vector<std::string> matches(const std::string& text, const std::regex& re) {
  std::vector<std::string> found;
  for (std::sregex_iterator it(text.begin(), text.end(), re), end; it != end; ++it) {
    found.push_back((*it)[1]);
  }
  return found;
}

// One message for each reason, on a fixture small enough to read: 5 January
// 1992, -km 60 -mm 2.
TEST(DryRunReport, EachMessageThatWouldGoWithItsReason) {
  MsgFileBuilder b;
  b.add_message(1, "12-01-91");            // 35 days: goes by count
  b.add_message(2, "10-01-91");            // 96 days: too old
  b.add_message(3, "01-01-92", 1, false);  // killed
  b.add_message(4, "02-01-92");            // after today
  b.add_message(5, "01-01-92", 2);         // goes by count
  b.add_message(6, "01-02-92");            // stays
  b.add_message(7, "01-03-92");            // stays
  PhaseFixture f(b);
  // The killed message 3, message 2 with its 96 days and message 4 from the future go first. That
  // leaves 1, 5, 6 and 7, and -mm 2 keeps the last two, so 1 and 5 go by count although both are
  // younger than 60 days.
  ASSERT_EQ(f.run({"-km", "60", "-mm", "2", "-r", "-n"}), 0);
  const std::string shown = f.console();
  EXPECT_EQ(f.msg_file(), f.original);
  // The messages are listed in chain order, not grouped by reason; just the summary line adds them
  // up by reason.
  EXPECT_NE(
      shown.find("\n  5 msgs would go (1 killed, 1 by age, 1 dated after today, 2 by count), "
                 "2 would stay:\n"
                 "    00001 12-01-91 JOHN SENDER                     Subject of 1              "
                 "beyond the count\n"
                 "    00002 10-01-91 JOHN SENDER                     Subject of 2              "
                 "older than 60 days\n"
                 "    00003 01-01-92 JOHN SENDER                     Subject of 3              "
                 "killed\n"
                 "    00004 02-01-92 JOHN SENDER                     Subject of 4              "
                 "dated after today\n"
                 "    00005 01-01-92 JOHN SENDER                     Subject of 5              "
                 "beyond the count\n"
                 "  Renumbering: msgs 00006 to 00007 would become 1 to 2.\n"),
      std::string::npos)
      << shown;
}

// A mended chain: the report names every mend the real run's scan then makes.
TEST(DryRunReport, ChainMendsAreTheRealRunsOwn) {
  // Both patterns capture the bare sentence without prefix or line end, so the dry run's list and
  // the real run's can be compared directly.
  const std::regex mend_line(R"(\n  Chain mend: ([^\n]*))");
  const std::regex scan_line(R"((Fixed broken link at msg \d{5}\.|Fixed msg file corruption\.))");
  // The values are indexes: the first, the second and the last of five messages.
  for (int corrupted : {0, 1, 4}) {  // which message's header block is line noise
    SCOPED_TRACE(corrupted);
    MsgFileBuilder b;
    std::vector<int> header_at;
    // Keeps the record number of each message's header, so index 0 belongs to message 1.
    for (int n = 1; n <= 5; ++n) header_at.push_back(b.add_message(n, "01-01-92", 2));
    b.corrupt_record(header_at[static_cast<size_t>(corrupted)]);
    // The pass for the first message damages the third one as well, so that two separate places in
    // the chain are broken.
    if (corrupted == 0) b.corrupt_record(header_at[2]);
    PhaseFixture f(b);
    // The dry run has to come first: the real run mends the file, and afterwards there would be
    // nothing left to report.
    ASSERT_EQ(f.run({"-km", "60", "-n"}), 0);
    const std::vector<std::string> reported = matches(f.console(), mend_line);
    EXPECT_EQ(f.msg_file(), f.original);
    ASSERT_EQ(f.run({"-km", "60"}), 0);
    const std::vector<std::string> made = matches(f.console(), scan_line);
    // Two empty lists would be equal too, so the real run must have mended something.
    EXPECT_FALSE(made.empty()) << f.console();
    EXPECT_EQ(reported, made);
  }
}

// What the real run did, read from the files before and after it.

struct Message {
  int16_t number;
  bool active;
  std::string key;  // everything but the number: header fields and the first text block
};

// Reads the messages straight from the file's bytes: the header record gives the first record and
// the end, and each message's block count leads to the next. A missing or damaged part ends the
// walk, and what was found up to there is returned.
std::vector<Message> chain_of(const std::vector<uint8_t>& file) {
  std::vector<Message> msgs;
  // The header fields can be read only if the file has at least one whole record.
  if (file.size() < static_cast<size_t>(kRecordSize)) return msgs;
  const int32_t first = read_decimal_field(file.data(), kFirstMsgRecordField).value_or(0);
  const int32_t end = read_decimal_field(file.data(), kNextFreeRecordField).value_or(0);
  const int32_t last = static_cast<int32_t>(whole_records(static_cast<int64_t>(file.size())));
  // The next free record is the first one behind the chain, so end is exclusive, while last is the
  // final record in the file and still counts. An unreadable start field becomes 0 and fails r >=
  // 1, which gives an empty list.
  for (int32_t r = first; r >= 1 && r < end && r <= last;) {
    Record rec;
    std::copy_n(file.begin() + record_offset(r), kRecordSize, rec.begin());
    const auto blocks = chain_block_count(rec, r, last);
    if (!blocks) break;
    const size_t at = static_cast<size_t>(record_offset(r));
    // The number is left out because renumbering changes it; the rest must still identify the
    // message after the run. The first text block is added when there is one, as header fields
    // alone may be alike.
    std::string key(file.begin() + long(at) + kFromNameAt,
                    file.begin() + long(at) + kSubjectAt + kSubjectLength);
    if (*blocks > 1)
      key.append(file.begin() + long(at) + kRecordSize, file.begin() + long(at) + 2 * kRecordSize);
    msgs.push_back({read_decimal_field(rec, kMsgNumberField).value_or(0), is_active(rec), key});
    r += *blocks;
  }
  return msgs;
}

// A multiset, because two users may bear the same name and the deletion of one of them has to
// count. An incomplete record at the end of the file is ignored.
std::multiset<std::string> user_names(const std::vector<uint8_t>& file) {
  std::multiset<std::string> names;
  for (size_t at = 0; at + kUserRecordSize <= file.size(); at += kUserRecordSize) {
    const uint8_t* rec = file.data() + at;
    if (slot_state(rec) != SlotState::kUser) continue;
    std::string name(reinterpret_cast<const char*>(rec), kUserNameLength);
    name = name.substr(0, name.find('\0'));
    // Trailing blanks are cut. For a name of blanks alone find_last_not_of gives npos, and npos +
    // 1 wraps to 0, so the result is an empty string.
    names.insert(name.substr(0, name.find_last_not_of(' ') + 1));
  }
  return names;
}

int occurrences(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// For many generated conferences and option mixes, the dry run's report of
// removed messages, renumbering, archive count and deleted users equals
// what the real run then does to the files.
TEST(DryRunReport, SaysWhatTheRealRunThenDoes) {
  const std::vector<std::vector<std::string>> mixes = {
      kPurgeBoth,
      {"-m", kMsg, "-km", "30", "-s"},
      {"-m", kMsg, "-mm", "50", "-r", "-pip", "-s"},
      {"-m", kMsg, "-km", "1", "-mm", "120", "-r", "-w", "/work", "-u", kUsers, "-ku", "60"},
      {"-m", kMsg, "-u", kUsers, "-ku", "45", "-xu", "5"},
  };
  // The four leading blanks and the date tell a message line from the other lines. It is matched
  // up to the blank behind the date, so the newline is left for the next hit.
  const std::regex removed_msg(R"(\n    (\d{5}) \d\d-\d\d-\d\d )");
  // The name is taken as a fixed width of 31 characters, since it may contain blanks itself; the
  // padding is trimmed before comparing.
  const std::regex deleted_user(R"(\n    (.{31}) last on at )");
  const std::regex renumbering(R"(Renumbering: msgs (\d+ to \d+) would become 1 to \d+\.)");
  const std::regex archive_count(R"(\n  Archive [^:]*: (\d+) msgs, )");
  int compared = 0;
  for (uint32_t seed = 1; seed <= 12; ++seed) {
    for (size_t m = 0; m < mixes.size(); ++m) {
      SCOPED_TRACE("seed " + std::to_string(seed) + ", mix " + std::to_string(m));
      // Size, share of killed messages and age range vary with the seed. Seed 7 gives 40 + 371 %
      // 360 = 51 messages, 3 * 8 = 24 percent killed and up to 60 + 203 = 263 days; seeds 4, 8 and
      // 12 have no killed messages.
      Conference conf(seed, 40 + static_cast<int>(seed * 53 % 360), static_cast<int>(seed % 4) * 8,
                      60 + static_cast<int>(seed * 29 % 300));
      TestHost& host = conf.host;
      const std::vector<std::string>& args = mixes[m];
      const bool renumbers = std::find(args.begin(), args.end(), "-r") != args.end();
      const bool archives = std::find(args.begin(), args.end(), "-s") != args.end();
      const bool users = std::find(args.begin(), args.end(), "-ku") != args.end();

      // Dry run and real run use the same host in this order, so the report describes the very
      // files the real run then changes. It is fetched before the second run prints anything.
      ASSERT_EQ(host.run(with(args, {"-n"})), 0);
      const std::string report = host.output_after_banner();
      ASSERT_EQ(host.run(args), 0);

      // Removed messages: the ones of the file before that the file after
      // does not hold, killed ones included, in chain order.
      // Removed messages: the ones of the file before (killed ones
      // included) that the file after does not hold, matched by content in
      // chain order.
      std::vector<std::string> real_removed;
      std::vector<int16_t> real_kept_old;
      const std::vector<Message> before = chain_of(conf.msg_file);
      const std::vector<Message> after = chain_of(host.mem.contents(kMsg));
      // Index of the next message in the new file that is still to be found. With A B C D before
      // and B D after, A does not match and is removed, B matches and moves k to 1, C is removed,
      // and D moves k to 2. This works because a run keeps the messages in order.
      size_t k = 0;
      for (const Message& msg : before) {
        if (k < after.size() && after[k].key == msg.key && after[k].active == msg.active) {
          // A killed message can still be in the file after a run that does not rewrite it; it is
          // matched but has no place in the renumbering range.
          if (msg.active) real_kept_old.push_back(msg.number);
          ++k;
        } else {
          real_removed.push_back(format_report("%05d", msg.number));
        }
      }
      // A smaller k means that the new file holds a message that was altered, moved or not there
      // before.
      EXPECT_EQ(k, after.size()) << "every message after the run was found before it";
      if (renumbers) {
        for (size_t i = 0; i < after.size(); ++i) EXPECT_EQ(after[i].number, int16_t(i + 1));
      }
      const bool msg_file_changed = host.mem.contents(kMsg) != conf.msg_file;
      if (!real_removed.empty() || renumbers) {
        EXPECT_EQ(matches(report, removed_msg), real_removed);
      }
      // Without a kept message there is no front() or back() to read, and the report has no range
      // either.
      if (renumbers && !real_kept_old.empty()) {
        EXPECT_EQ(matches(report, renumbering),
                  std::vector<std::string>{
                      format_report("%05d to %05d", real_kept_old.front(), real_kept_old.back())});
      }
      if (!msg_file_changed && !users) {
        EXPECT_NE(report.find("The message file would stay as it was."), std::string::npos);
      }

      // The archive: as many messages as the real run appended.
      std::string archive;
      for (const std::string& path : host.mem.all_files()) {
        // The message file itself ends in .DEF and does not match the prefix; the archive's ending
        // starts with 0. The conference begins without an archive, so one found here was made by
        // the real run.
        if (path.rfind("/bbs/TENNISM.0", 0) == 0) archive = host.file_text(path);
      }
      const std::string separator = "\r\n" + std::string(72, '-');
      // Messages are counted by their separators, so this pins down the separator's text first.
      // The code's own string has a plain \n, while the file on disk is searched for \r\n.
      ASSERT_EQ(archive_separator(), "\n" + std::string(72, '-'));
      if (archives && !archive.empty()) {
        EXPECT_EQ(matches(report, archive_count),
                  std::vector<std::string>{std::to_string(occurrences(archive, separator))});
      } else {
        EXPECT_TRUE(matches(report, archive_count).empty());
      }

      // Deleted users: the users of the file before that the file after lacks.
      if (users) {
        // Starts with all users from before and strikes out those still there, which leaves the
        // deleted ones.
        std::multiset<std::string> gone = user_names(conf.users_file);
        for (const std::string& kept : user_names(host.mem.contents(kUsers))) {
          auto at = gone.find(kept);
          ASSERT_NE(at, gone.end()) << kept << " is no user of the file before";
          // Erasing by iterator removes a single entry; erasing by name would also drop a deleted
          // user who shares the name with a kept one.
          gone.erase(at);
        }
        std::multiset<std::string> reported;
        for (std::string name : matches(report, deleted_user)) {
          reported.insert(name.substr(0, name.find_last_not_of(' ') + 1));
        }
        EXPECT_EQ(reported, gone);
        // For seed 1 each mix with a user pass must delete at least one user, so the comparison is
        // not just between empty sets.
        EXPECT_FALSE(gone.empty() && seed == 1) << "the mix deletes somebody";
      }
      ++compared;
    }
  }
  // Twelve seeds times five mixes. The number has to be adjusted when a seed or a mix is added,
  // and it shows when a combination was skipped.
  EXPECT_EQ(compared, 60);
}

}  // namespace
}  // namespace pelkaro
