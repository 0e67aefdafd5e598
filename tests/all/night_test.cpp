// The night's figures from the runs' report lines, its table and its
// metrics text.
#include "all/night.h"

#include <gtest/gtest.h>

namespace pelkaro::all {
namespace {

// The pieces join into a single line of JSON. The figures, table and metrics tests share it, so a
// number changed here must be changed in the text they expect too.
constexpr char kFull[] =
    R"({"format":1,"files":{"messages":"/b/TENNISM.DEF","users":"/b/TENNISU.DEF"},)"
    R"("seconds":0.25,"messages":{"before":300,"after":200,"archive":)"
    R"({"path":"/b/TENNISM.ARC","messages":100,"bytes":12345}},)"
    R"("users":{"before":60,"after":55},"exit_code":0})";

TEST(NightFigures, ReadsTheKeysOfTheReportLine) {
  Figures f = figures_of_report(std::string(kFull) + "\n");
  EXPECT_TRUE(f.reported);
  EXPECT_EQ(f.messages_file, "/b/TENNISM.DEF");
  EXPECT_EQ(f.users_file, "/b/TENNISU.DEF");
  EXPECT_EQ(f.messages_before, 300);
  EXPECT_EQ(f.messages_after, 200);
  EXPECT_EQ(f.users_before, 60);
  EXPECT_EQ(f.users_after, 55);
  EXPECT_EQ(f.archive_bytes, 12345);
  EXPECT_EQ(f.seconds, 0.25);
}

// An unset figure is not the same as a zero: with "messages" null the archive size stays unset,
// while a message phase whose "archive" is null gives 0. The table shows the first as "-" and the
// second as 0.
TEST(NightFigures, APhaseThatDidNotRunAndLinesThatAreNoReport) {
  Figures none = figures_of_report(R"({"files":{"messages":null},"messages":null,"users":null})");
  EXPECT_TRUE(none.reported);
  EXPECT_EQ(none.messages_file, "");
  EXPECT_FALSE(none.messages_before);
  EXPECT_FALSE(none.archive_bytes);  // no message phase: nothing to say of an archive
  EXPECT_FALSE(none.users_after);
  Figures no_archive = figures_of_report(R"({"messages":{"before":1,"after":1,"archive":null}})");
  EXPECT_EQ(no_archive.archive_bytes, 0);
  // A torn or foreign line is passed over; the last whole object counts.
  Figures last = figures_of_report(std::string(kFull) + "\n{\"messages\":{\"bef\n[1]\n");
  // "[1]" is whole JSON but an array, so it does not replace the object before it.
  EXPECT_EQ(last.messages_before, 300);
  EXPECT_FALSE(figures_of_report("not json\n").reported);
  EXPECT_FALSE(figures_of_report("").reported);
}

// An empty report leaves the figures unset. The seconds passed here are separate from the
// "seconds" inside the report, and the start time is fixed so that the metrics text can be
// compared.
NightRun run(int line, int code, double seconds, const char* report) {
  NightRun r;
  r.line_number = line;
  r.exit_code = code;
  r.seconds = seconds;
  r.started_at = 1798200000.5;
  r.figures = figures_of_report(report);
  return r;
}

TEST(NightTable, RowsDashesForWhatIsUnknownAndTotals) {
  std::vector<NightRun> runs{
      run(2, 0, 0.25, kFull),
      run(4, 3, 0.004, ""),
      run(5, 0, 1.5, R"({"files":{"messages":"/x/a\nb.DEF"},"messages":{"before":9,"after":8}})"),
  };
  // The seconds come from the run, not the report: the third report has none and its row still
  // shows 1.500. They add up to 0.25 + 0.004 + 1.5 = 1.754, while the 1.6 passed in is printed
  // apart as the time of the whole night. Dashes add nothing, so the message totals are 300 + 9
  // and 200 + 8. The line feed in the last file name becomes "?", which keeps the row on one line.
  EXPECT_EQ(night_table(runs, 1.6),
            " line exit  seconds msgs before msgs after users before users after archive bytes "
            " message file\n"
            "    2    0    0.250         300        200           60          55         12345 "
            " /b/TENNISM.DEF\n"
            "    4    3    0.004           -          -            -           -             - "
            " -\n"
            "    5    0    1.500           9          8            -           -             0 "
            " /x/a?b.DEF\n"
            "total    3    1.754         309        208           60          55         12345 "
            " 3 runs, 1 failed, 1.600 s in all\n");
}

TEST(NightMetrics, OneFamilyPerFigureTheLaterLineWinsLabelsEscaped) {
  std::vector<NightRun> runs{
      run(2, 0, 0.25, kFull),
      run(3, 0, 0.5, R"({"files":{"messages":"/b/\"q\" \\ x\nM.DEF"},"messages":null})"),
      run(4, 3, 0.004, ""),
      run(6, 1, 0.125,
          R"({"files":{"messages":"/b/TENNISM.DEF"},"messages":{"before":7,"after":7}})"),
  };
  std::string text = night_metrics(runs, 1798200000.25, 3);
  EXPECT_EQ(text.substr(0, text.find("# HELP pelkaro_messages_after")),
            "# HELP pelkaro_messages_before Active messages in the message file before the last "
            "run.\n"
            "# TYPE pelkaro_messages_before gauge\n"
            "pelkaro_messages_before{conference=\"/b/TENNISM.DEF\"} 7\n");
  // The report's JSON escapes are decoded first, then the quotes, backslash and line feed are
  // escaped again for the label. Left raw, the line feed would break the sample in two.
  EXPECT_NE(text.find("pelkaro_exit_code{conference=\"/b/TENNISM.DEF\"} 1\n"
                      "pelkaro_exit_code{conference=\"/b/\\\"q\\\" \\\\ x\\nM.DEF\"} 0\n"
                      "pelkaro_exit_code{conference=\"line 4\"} 3\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("pelkaro_run_seconds{conference=\"line 4\"} 0.004\n"), std::string::npos);
  EXPECT_NE(text.find("pelkaro_last_run_timestamp_seconds{conference=\"line 4\"} 1798200000.500\n"),
            std::string::npos);
  EXPECT_EQ(text.find("pelkaro_users_before{"), std::string::npos);  // the later line has none
  EXPECT_NE(text.find("# TYPE pelkaro_users_before gauge\n"), std::string::npos);
  // Comparing to the end of the text also proves that these two families come last. Their values
  // are the exit code and start time passed to night_metrics(), not those of a single run.
  EXPECT_EQ(text.substr(text.find("# HELP pelkaro_all_exit_code")),
            "# HELP pelkaro_all_exit_code Exit code of the last pelkaro-all.\n"
            "# TYPE pelkaro_all_exit_code gauge\n"
            "pelkaro_all_exit_code 3\n"
            "# HELP pelkaro_all_last_run_timestamp_seconds When the last pelkaro-all started, in "
            "seconds since 1970.\n"
            "# TYPE pelkaro_all_last_run_timestamp_seconds gauge\n"
            "pelkaro_all_last_run_timestamp_seconds 1798200000.250\n");
}

}  // namespace
}  // namespace pelkaro::all
