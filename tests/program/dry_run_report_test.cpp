// The dry-run report formatted from the phases' records alone: no file is
// read, so every line here comes from the records a test puts together.
#include "program/dry_run_report.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "testing/fixed_clock.h"
#include "testing/scripted_console.h"

namespace pelkaro {
namespace {

// A removed message whose fields hold `date`, `from` and `subject`, NULs behind.
RemovedMsg removed(int16_t number, MsgFate why, const std::string& date, const std::string& from,
                   const std::string& subject) {
  RemovedMsg m;
  m.number = number;
  m.reason = why;
  // Each copy stops at the shorter of text and field, so a long text is cut instead of running
  // past the array, and a short one leaves the rest of the field as RemovedMsg started it.
  std::copy_n(date.begin(), std::min(date.size(), m.date.size()), m.date.begin());
  std::copy_n(from.begin(), std::min(from.size(), m.from.size()), m.from.begin());
  std::copy_n(subject.begin(), std::min(subject.size(), m.subject.size()), m.subject.begin());
  return m;
}

// The name may be shorter than its field, but last_on is copied at full field width. The caller
// must therefore pass a date with at least u.last_on.size() bytes behind it.
UserDecision user(const char* name, const char* last_on, bool deleted) {
  UserDecision u;
  std::memcpy(u.name.data(), name, std::min(strlen(name), u.name.size()));
  std::memcpy(u.last_on.data(), last_on, u.last_on.size());
  u.deleted = deleted;
  return u;
}

// The arguments stand in the order in which the report prints the values, so header(16, 5, 4, 40,
// 45) reads as highest_msg_number 16, user_count 5, first_msg_record 4, next_free_record 40,
// last_record 45.
HeaderValues header(int16_t highest, int16_t users, int16_t first, int16_t next_free,
                    int16_t last) {
  return {highest, users, first, next_free, last};
}

// Holds one complete set of records for a run in which both phases did their work. A test changes
// the records or options it is about, calls facts() to bundle them, and passes the result to
// report().
struct ReportFromRecords : testing::Test {
  void SetUp() override {
    o.msg_file_name = "/BBS/TENNISM.DEF";
    o.user_file_name = "/BBS/TENNISU.DEF";
    o.max_msg_age = 60;
    o.renumber = true;
    o.user_phase_wanted = true;
    // Fields as stored: blank-padded, a NUL ending one early.
    msgs.removed = {removed(7, MsgFate::kKilled, "12-01-91", "ANNA  ", "Hi   "),
                    removed(8, MsgFate::kTooOld, "10-01-91", std::string("BEN\0XX", 6), "Old"),
                    removed(9, MsgFate::kDatedAfterToday, "01-09-92", "", ""),
                    removed(10, MsgFate::kBeyondCount, "01-02-92", "CY", "Count")};
    // The first pair starts at 12 and the last at 16, which the report turns into "msgs 00012 to
    // 00016 would become 1 to 3"; 15 in the middle is not named.
    msgs.kept = {{12, 1}, {15, 2}, {16, 3}};
    // A fixed link names its message, so the 12 is printed as 00012. The corruption line has no
    // number, and its 0 must not show up.
    msgs.mends = {{ChainMend::kLinkFixed, 12}, {ChainMend::kCorruptionFixed, 0}};
    // Four of the five values differ between read and stored and are printed as a pair, such as 16
    // -> 3. The first message record is 4 in both, so it is printed once, without an arrow.
    msgs.header_read = header(16, 5, 4, 40, 45);
    msgs.header_stored = header(3, 5, 4, 12, 11);
    users.users = {user("KEPT", "01-01-92", false), user("GONE GUY", "03-04-90", true)};
    users.deleted = 1;
    users.kept = 1;
    users.exempt = 1;
    // The user pass starts from the header the message phase left, so this copy has to follow the
    // assignment of msgs.header_stored. The report still has to go back to msgs.header_read for
    // its "before" values.
    users.header_read = msgs.header_stored;
    users.header_stored = header(3, 1, 4, 12, 11);
  }
  // Console and reporter are new in each call, so a test can call this several times and compare
  // the whole output without lines from an earlier call.
  std::string report(const DryRunFacts& facts) {
    ScriptedConsole console;
    FixedClock clock(1992, 1, 5);
    Reporter reporter(console, clock);
    report_dry_run(facts, reporter);
    return console.output();
  }
  // The plan is computed here from o, so options have to be set before this call. The result
  // points at the fixture's own msgs and users and must not outlive it. By default both phases
  // stand and both files count as changed; tests overwrite those flags afterwards.
  DryRunFacts facts() {
    plan = plan_run(o);
    DryRunFacts f{o, plan, repair};
    f.messages = &msgs;
    f.messages_rewritten = true;
    f.users = &users;
    f.users_completed = true;
    f.msg_file_changed = true;
    f.users_file_changed = true;
    return f;
  }

  RunOptions o;
  RunPlan plan;  // from o, as facts() is called
  std::optional<RepairResult> repair;
  MsgPhaseRecord msgs;
  UserPassRecord users;
};

TEST_F(ReportFromRecords, EveryDecisionOfEveryPhase) {
  ArchiveAppend archive;
  archive.name = "/BBS/TENNISM.004";
  // The length before the append appears nowhere in the expected text; the archive line gives the
  // 2345 bytes that would be added.
  archive.length_before = 100;
  archive.messages = 3;
  archive.bytes = 2345;
  DryRunFacts f = facts();
  f.archived = &archive;
  // The whole text is compared, so an extra or missing line fails too. BEN ends at its NUL and the
  // XX behind it stays hidden, the 60 days come from o.max_msg_age, and KEPT is counted but not
  // listed.
  EXPECT_EQ(report(f),
            "Dry run: what the run would do.\n"
            "  4 msgs would go (1 killed, 1 by age, 1 dated after today, 1 by count), 3 would "
            "stay:\n"
            "    00007 12-01-91 ANNA                            Hi                        killed\n"
            "    00008 10-01-91 BEN                             Old                       older "
            "than 60 days\n"
            "    00009 01-09-92                                                           dated "
            "after today\n"
            "    00010 01-02-92 CY                              Count                     beyond "
            "the count\n"
            "  Chain mend: Fixed broken link at msg 00012.\n"
            "  Chain mend: Fixed msg file corruption.\n"
            "  Renumbering: msgs 00012 to 00016 would become 1 to 3.\n"
            "  Archive /BBS/TENNISM.004: 3 msgs, 2345 bytes would be appended.\n"
            "  1 users would be deleted, 1 would stay (1 exempt, 0 locked out):\n"
            "    GONE GUY                        last on at 03-04-90\n"
            "  HEADER values stored: highest_msg_number 16 -> 3, user_count 5 -> 1, "
            "first_msg_record 4, next_free_record 40 -> 12, last_record 45 -> 11.\n");
}

TEST_F(ReportFromRecords, TheRepairsHeaderAndNodeRecords) {
  // One node gives the singular "NODE record 2", three give the range 2 to 4. The messages start
  // right behind the node records, at nodes + 2: record 3 or record 5.
  for (int nodes : {1, 3}) {
    SCOPED_TRACE(nodes);
    // A new result in each pass carries nothing over. Its found values are left unset, which is
    // why the "before" side of the HEADER line shows a dash for all five fields.
    repair.emplace();
    repair->node_count = nodes;
    repair->join_security_level = 10;
    repair->header = header(16, 1, int16_t(nodes + 2), 40, 45);
    // The trailing blanks are there to be trimmed: the report quotes this as "-1 0 0I".
    repair->node_status = "-1 0 0I   ";
    DryRunFacts f = facts();
    // Without phase records the repair is the sole source of the HEADER line. The users flag is
    // emptied too, because false would add the line that the users file stays as it was.
    f.messages = nullptr;
    f.users = nullptr;
    f.msg_file_changed = true;
    f.users_file_changed = std::nullopt;
    const std::string nodes_line = nodes == 1 ? "NODE record 2" : "NODE records 2 to 4";
    EXPECT_EQ(report(f),
              "Dry run: what the run would do.\n"
              "  HEADER record the repair would write: highest_msg_number 16, "
              "user_count 1, first_msg_record " +
                  std::to_string(nodes + 2) + ", next_free_record 40, last_record 45, node_count " +
                  std::to_string(nodes) + ", join security level 10.\n  " + nodes_line +
                  ": \"-1 0 0I\".\n"
                  "  HEADER values stored: highest_msg_number - -> 16, user_count - "
                  "-> 1, first_msg_record - -> " +
                  std::to_string(nodes + 2) + ", next_free_record - -> 40, last_record - -> 45.\n");
  }
}

// Which HEADER values the line compares: the ones the run found, and the
// ones the last phase whose work stands stored.
TEST_F(ReportFromRecords, TheHeaderLineTakesTheValuesThatStand) {
  struct Case {
    const char* name;
    bool rewritten, users_completed;
    std::optional<FoundHeader> repaired_over;
    const char* line;  // empty: none
  };
  // With a failed user pass user_count stays 5, since the rewrite's header is the last one that
  // stands. With a dropped rewrite the user pass's header still supplies all the new values. In
  // the repair row a missing found value prints as "- -> 20", while an equal one, such as 4,
  // prints once.
  const Case cases[] = {
      {"both_phases", true, true, std::nullopt,
       "highest_msg_number 16 -> 3, user_count 5 -> 1, first_msg_record 4, next_free_record 40 "
       "-> 12, last_record 45 -> 11."},
      {"users_failed_the_rewrite_stands", true, false, std::nullopt,
       "highest_msg_number 16 -> 3, user_count 5, first_msg_record 4, next_free_record 40 -> "
       "12, last_record 45 -> 11."},
      {"rewrite_dropped_users_stand", false, true, std::nullopt,
       "highest_msg_number 16 -> 3, user_count 5 -> 1, first_msg_record 4, next_free_record 40 "
       "-> 12, last_record 45 -> 11."},
      {"repair_stands_alone", false, false, FoundHeader{std::nullopt, 9, 4, std::nullopt, 45},
       "highest_msg_number - -> 20, user_count 9 -> 1, first_msg_record 4, next_free_record - "
       "-> 30, last_record 45."},
      {"nothing_stands", false, false, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The repair is a fixture member shared by the rows, so a row without one has to clear what an
    // earlier row may have left.
    if (c.repaired_over) {
      repair.emplace();
      repair->header = header(20, 1, 4, 30, 45);
      repair->found = *c.repaired_over;
    } else {
      repair.reset();
    }
    o.quiet = false;
    DryRunFacts f = facts();
    f.messages_rewritten = c.rewritten;
    f.users_completed = c.users_completed;
    const std::string text = report(f);
    const size_t at = text.find("  HEADER values stored: ");
    if (*c.line == 0) {
      EXPECT_EQ(at, std::string::npos) << text;
    } else {
      ASSERT_NE(at, std::string::npos) << text;
      // The heading is 24 characters long, so the comparison starts at the first value. It runs to
      // the end of the text, which also requires the HEADER line to be the last one.
      EXPECT_EQ(text.substr(at + 24), std::string(c.line) + "\n");
    }
  }
}

TEST_F(ReportFromRecords, FilesThatStayAndQuietRuns) {
  DryRunFacts f = facts();
  // The records are still full of decisions, yet a file that stays is reported with one line in
  // place of its details, and the HEADER line goes as well.
  f.msg_file_changed = false;
  f.users_file_changed = false;
  EXPECT_EQ(report(f),
            "Dry run: what the run would do.\n"
            "  The message file would stay as it was.\n"
            "  The users file would stay as it was.\n");
  f.msg_file_changed = std::nullopt;  // no message file before or after
  f.users_file_changed = std::nullopt;
  EXPECT_EQ(report(f), "Dry run: what the run would do.\n");
  // Set before facts() is called again, which also puts the changed flags back to true: even with
  // everything to report, quiet leaves no text, not even the heading.
  o.quiet = true;
  EXPECT_EQ(report(facts()), "");
}

TEST_F(ReportFromRecords, NoMessageStays) {
  // With nobody kept there is no first and last number to name, so the renumbering line needs its
  // own wording. Cutting removed to its first entry leaves the killed message, hence the counts 1,
  // 0, 0 and 0.
  msgs.kept.clear();
  msgs.removed.resize(1);
  msgs.mends.clear();
  DryRunFacts f = facts();
  f.users_file_changed = std::nullopt;
  const std::string text = report(f);
  EXPECT_NE(text.find("  1 msgs would go (1 killed, 0 by age, 0 dated after today, 0 by count), "
                      "0 would stay:\n"),
            std::string::npos);
  EXPECT_NE(text.find("  Renumbering: no msg would stay.\n"), std::string::npos);
}

}  // namespace
}  // namespace pelkaro
