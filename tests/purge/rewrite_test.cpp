#include "purge/rewrite.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "sample_conference.h"
#include "support/fault_sweep.h"
#include "support/phase_fixture.h"
#include "support/scratch_directory.h"
#include "support/spawn_program.h"

namespace pelkaro {
namespace {

constexpr const char* kToday = "01-05-92";
constexpr const char* kOld = "10-01-91";

std::string text_of(int n) {
  std::string text;
  for (int i = 0; i < 40; ++i)
    text += "line " + std::to_string(n) + "." + std::to_string(i) + "\xE3";
  return text;
}

// Four messages: 31 (old, 2 blocks), 32 (3 blocks), 33 (killed), 1234 (1 block).
MsgFileBuilder original() {
  MsgFileBuilder b(3);
  b.add_message(31, kOld, 2, true, text_of(31));
  b.add_message(32, kToday, 3, true, text_of(32));
  b.add_message(33, kToday, 2, false, text_of(33));
  b.add_message(1234, kToday, 1);
  b.add_blank_record();
  return b;
}

// What "-km 60 -r" makes of original() through the temporary file: the same
// messages with only their numbers changed.
std::vector<uint8_t> renumbered() {
  MsgFileBuilder b(3);
  b.add_message(1, kToday, 3, true, text_of(32));
  b.add_message(2, kToday, 1);
  b.patch_record(5, kSubjectAt, "Subject of 32");
  b.patch_record(8, kSubjectAt, "Subject of 1234");
  return b.bytes();
}

void put_field(std::vector<uint8_t>& file, int offset, const std::string& text, int length) {
  std::string padded = text;
  padded.resize(static_cast<size_t>(length), ' ');
  std::copy(padded.begin(), padded.end(), file.begin() + offset);
}

TEST(RewriteMessageFile, ThroughTheTemporaryFileHoldsHeaderNodesAndKeptMessagesOnly) {
  PhaseFixture f(original());
  EXPECT_EQ(f.run({"-km", "60", "-r"}), 0);
  EXPECT_EQ(f.msg_file(), renumbered());
  EXPECT_EQ(f.host.mem.all_files(), std::vector<std::string>{kMsgPath});
}

TEST(RewriteMessageFile, InPlaceWritesTheSameMessagesThenBlankRecords) {
  PhaseFixture f(original());
  EXPECT_EQ(f.run({"-km", "60", "-r", "-pip"}), 0);
  std::vector<uint8_t> expected = renumbered();
  expected.resize(f.original.size(), ' ');
  put_field(expected, 81, std::to_string(f.original.size() / 128), 7);  // last_record kept
  EXPECT_EQ(f.msg_file(), expected);
}

TEST(RewriteMessageFile, WithoutRenumberingMessagesKeepEveryByte) {
  PhaseFixture f(original());
  EXPECT_EQ(f.run({"-km", "60"}), 0);
  MsgFileBuilder b(3);
  b.add_message(32, kToday, 3, true, text_of(32));
  b.add_message(1234, kToday, 1);
  b.set_header_field(0, 8, "1234");
  EXPECT_EQ(f.msg_file(), b.bytes());
}

TEST(RewriteMessageFile, PackInPlaceWithABrokenChainGoesThroughTheTemporaryFile) {
  MsgFileBuilder b = original();
  b.corrupt_record(10);  // the killed message's header block
  b.set_header_field(0, 8, "1234");
  PhaseFixture f(b);
  EXPECT_EQ(f.run({"-km", "60", "-r", "-pip", "-w", "/work"}), 0);
  EXPECT_NE(f.console().find("* Fixed broken link at msg 01234.\n"), std::string::npos);
  EXPECT_EQ(f.msg_file(), renumbered());
}

TEST(RewriteMessageFile, TheLastEntryRemovedGivesItsOwnNumberAsHighest) {
  MsgFileBuilder b(1);
  b.add_message(40, kToday);
  b.add_message(41, "01-06-92");  // tomorrow: removed
  PhaseFixture f(b);
  EXPECT_EQ(f.run({"-r"}), 0);
  EXPECT_EQ(field_text(f.msg_file(), 1, 0, 8), "41      ");
  EXPECT_EQ(field_text(f.msg_file(), 3, 1, 4), "1   ");
}

TEST(RewriteMessageFile, MemoryForOnlyAFewMessagesWritesTheSameBytes) {
  auto sample_shape = [] {
    SampleMessageFile shape;
    shape.seed = 11;
    shape.messages = 300;
    shape.node_count = 0;  // a HEADER and NODE area of one record
    shape.now_seconds = FixedClock(1992, 1, 5).now();
    return shape;
  };
  auto input = make_sample_message_file(sample_shape());
  PhaseFixture plenty(input);
  ASSERT_EQ(plenty.run({"-km", "60", "-r", "-q"}), 0);
  // Beside the index tables (1024 entries, and the first table of killed
  // ones): room for a few messages, or for no message at all (each then
  // goes across a record at a time).
  for (size_t room : {size_t(6 * 128), size_t(128)}) {
    SCOPED_TRACE(room);
    PhaseFixture starved(input);
    starved.host.alloc.set_limit((1024 + kInitialKilledEntries) * sizeof(MsgIndexEntry) + room);
    ASSERT_EQ(starved.run({"-km", "60", "-r", "-q"}), 0);
    EXPECT_EQ(starved.msg_file(), plenty.msg_file());
  }
}

// Through the temporary file the copy goes through one buffer of a few
// hundred KB, used again batch after batch: its memory does not grow with
// the file, and every batch boundary (and a message larger than the buffer)
// leaves the bytes a copy through a buffer per message writes.
TEST(RewriteMessageFile, TheCopyThroughOneBufferDoesNotGrowWithTheFile) {
  auto file_of = [](int records) {
    SampleMessageFile shape;
    shape.seed = 5;
    shape.records = records;
    shape.now_seconds = FixedClock(1992, 1, 5).now();
    return make_sample_message_file(shape);
  };
  const std::vector<std::string> args = {"-km", "100", "-mm", "32000", "-r", "-q"};
  PhaseFixture small(file_of(4000));
  ASSERT_EQ(small.run(args), 0);
  PhaseFixture large(file_of(24000));
  large.host.console.set_output_is_terminal(true);  // the progress is drawn
  ASSERT_EQ(large.run(args), 0);
  const size_t grown = large.original.size() - small.original.size();
  EXPECT_LT(large.host.alloc.peak(), small.host.alloc.peak() + grown / 8)
      << "small " << small.host.alloc.peak() << ", large " << large.host.alloc.peak();
  EXPECT_LT(large.host.alloc.peak(), large.original.size() / 4);
  // Several batches: the console shows them.
  const std::string shown = large.console();
  EXPECT_GT(std::count(shown.begin(), shown.end(), 'W'), 3) << shown;

  // A message of 2100 records between small ones; the one buffer is made
  // just as large. Against memory for no such buffer, the same bytes.
  MsgFileBuilder b(1);
  for (int i = 1; i <= 300; ++i) b.add_message(i, i % 5 ? kToday : kOld, 1 + i % 7);
  b.add_message(301, kToday, 2100);
  for (int i = 302; i <= 700; ++i) b.add_message(i, i % 5 ? kToday : kOld, 1 + i % 7);
  const std::vector<std::string> old_ones_go = {"-km", "60", "-r", "-q"};
  PhaseFixture one_buffer(b);
  ASSERT_EQ(one_buffer.run(old_ones_go), 0);
  PhaseFixture per_message(b);
  per_message.host.alloc.set_limit(one_buffer.host.alloc.peak() - 1);
  ASSERT_EQ(per_message.run(old_ones_go), 0);
  EXPECT_EQ(per_message.msg_file(), one_buffer.msg_file());
  EXPECT_NE(one_buffer.msg_file(), one_buffer.original);
}

TEST(RewriteMessageFile, QuietModeMarksEvery32EntriesAndShowsBatches) {
  MsgFileBuilder b(1);
  for (int i = 1; i <= 3; ++i) b.add_message(i, kToday);
  PhaseFixture f(b);
  f.host.alloc.set_limit(1024 * sizeof(MsgIndexEntry) + 2 * 128);  // two messages at a time
  f.host.console.set_output_is_terminal(true);
  EXPECT_EQ(f.run({"-r", "-q"}), 0);
  EXPECT_NE(
      f.console().find("\r\x1b[K\r  Reading .\r  Writing o\r\x1b[K\r  Reading \r  Writing \r\x1b[K"
                       "\r  Msgs: 00000 deleted, 00003 active.\n"),
      std::string::npos)
      << f.console();

  MsgFileBuilder many(1);
  for (int i = 1; i <= 100; ++i) many.add_message(i, i % 7 ? kToday : kOld);
  PhaseFixture g(many);
  g.host.console.set_output_is_terminal(true);
  EXPECT_EQ(g.run({"-km", "60", "-q"}), 0);
  const std::string out = g.console();
  EXPECT_NE(out.find("\r  Reading ....\r  Writing oooo\r\x1b[K"), std::string::npos) << out;
}

TEST(RewriteMessageFile, AWorkDirectoryHoldsTheTemporaryFileUntilItIsCopiedBack) {
  PhaseFixture f(original());
  f.host.mem.add_directory("/ramdisk");
  EXPECT_EQ(f.run({"-km", "60", "-r", "-w", "/RAMDISK\\"}), 0);
  EXPECT_EQ(f.msg_file(), renumbered());
  EXPECT_EQ(f.host.mem.all_files(), std::vector<std::string>{kMsgPath});
}

TEST(RewriteMessageFile, AReplacementThatFailsSaysTheFileWasLeftAsItWas) {
  PhaseFixture f(original());
  f.host.mem.add_directory("/ramdisk");
  f.host.mem.set_read_only_directory("/bbs", true);  // no copy beside the message file
  EXPECT_EQ(f.run({"-km", "60", "-r", "-w", "/ramdisk", "-l", "/ramdisk/RUN.LOG"}), 3);
  EXPECT_NE(f.console().find("  Msgs: 00001 deleted, 00002 active.\n"
                             "! Error replacing /bbs/TENNISM.DEF: read-only directory.\n"
                             "! /BBS/TENNISM.DEF left as it was.\n"),
            std::string::npos)
      << f.console();
  EXPECT_EQ(f.msg_file(), f.original);
  EXPECT_EQ(f.host.mem.all_files(), (std::vector<std::string>{kMsgPath, "/ramdisk/RUN.LOG"}));
  const std::string log = f.host.file_text("/ramdisk/RUN.LOG");
  EXPECT_NE(log.find("PKRO /BBS/TENNISM.DEF left as it was.\r\n"), std::string::npos) << log;
}

TEST(RewriteMessageFile, TheMessageFileKeepsItsPermissionBits) {
  MsgFileBuilder b = original();
  TestHost host;
  host.mem.add_file(kMsgPath, b.bytes(), 0600);
  EXPECT_EQ(host.run({"-m", kMsgPath, "-km", "60", "-r"}), 0);
  uint32_t mode = 0;
  ASSERT_TRUE(host.mem.get_permissions(kMsgPath, &mode));
  EXPECT_EQ(mode, 0600u);
}

// The runs a fault is injected into, and what each leaves when nothing fails.
struct Scenario {
  const char* name;
  std::vector<std::string> args;
  bool in_place;
};

const Scenario kScenarios[] = {
    {"temporary_file", {"-km", "60", "-r"}, false},
    {"work_directory", {"-km", "60", "-r", "-w", "/work"}, false},
    {"in_place", {"-km", "60", "-r", "-pip"}, true},
};

struct SweepFixture : PhaseFixture {
  SweepFixture() : PhaseFixture(pelkaro::original()) { host.mem.add_directory("/work"); }
};

TEST(RewriteMessageFile, AFailureAtAnyChangingCallLeavesTheOldFileOrTheNewOne) {
  int tried = 0;
  for (const Scenario& s : kScenarios) {
    SweepFixture clean;
    ASSERT_EQ(clean.run(s.args), 0);
    const auto complete = clean.msg_file();
    for (auto fault : {FaultFileSystem::Fault::kFailOnce, FaultFileSystem::Fault::kDiskFull}) {
      tried += sweep_changing_calls([&](int k) {
        SCOPED_TRACE(testing::Message() << s.name << " fault " << int(fault) << " at call " << k);
        SweepFixture f;
        const FaultedRun r = run_faulted(f.host, fault, k, [&] { return f.run(s.args); });
        const auto now = f.msg_file();
        if (!r.tripped) {
          EXPECT_EQ(r.code, 0);
          EXPECT_EQ(now, complete);
          return false;
        }
        EXPECT_EQ(r.code, 3);
        if (!s.in_place) {
          EXPECT_TRUE(now == f.original || now == complete);
        }
        // Only a failed deletion, of the work directory's copy once the
        // message file was replaced, can leave a temporary file behind.
        for (const std::string& path : f.host.mem.all_files()) {
          EXPECT_TRUE(path == kMsgPath || path == kMsgTempPath || path == "/work/PELKARO.$$M")
              << path;
          if (path != kMsgPath && fault == FaultFileSystem::Fault::kFailOnce) {
            EXPECT_EQ(path, "/work/PELKARO.$$M");
            EXPECT_NE(f.console().find("replaced, but perhaps not yet safely on disk"),
                      std::string::npos)
                << f.console();
          }
        }
        return true;
      });
    }
  }
  EXPECT_GT(tried, 20);
}

TEST(RewriteMessageFile, APowerLossAtAnyPointLeavesTheOldFileOrTheNewOne) {
  for (const Scenario& s : kScenarios) {
    if (s.in_place) continue;
    SweepFixture clean;
    ASSERT_EQ(clean.run(s.args), 0);
    const auto complete = clean.msg_file();
    sweep_changing_calls([&](int k) {
      SCOPED_TRACE(testing::Message() << s.name << " crash at call " << k);
      SweepFixture f;
      const FaultedRun r =
          run_faulted(f.host, FaultFileSystem::Fault::kCrash, k, [&] { return f.run(s.args); });
      const auto now = f.msg_file();
      if (!r.tripped) {
        // The run finished: what it reported done must survive the power loss.
        EXPECT_EQ(now, complete);
        return false;
      }
      EXPECT_TRUE(now == f.original || now == complete);
      return true;
    });
  }
}

// Assignments for a shell command line that start the program's clock at the
// tests' noon: the preload library, its instant, and ASAN_OPTIONS that let
// the library be preloaded in front of a sanitized program.
std::string clocked_assignments() {
  std::string text;
  for (const std::string& entry : child_environment(fixed_clock())) {
    for (const char* name : {"LD_PRELOAD=", "PELKARO_CLOCK_AT=", "ASAN_OPTIONS="}) {
      if (entry.rfind(name, 0) == 0) text += entry + " ";
    }
  }
  return text;
}

// The real program, with the file size limit set so low that the temporary
// file cannot be written whole.
TEST(RewriteMessageFile, AFileSizeLimitOnTheRealDiskLeavesTheFileAsItWas) {
  const ScratchDirectory scratch;
  ASSERT_TRUE(scratch.made());
  const std::string dir = scratch.path.string();
  SampleMessageFile shape;
  shape.messages = 400;
  shape.now_seconds = test_now();
  auto bytes = make_sample_message_file(shape);
  const std::string path = std::string(dir) + "/TENNISM.DEF";
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  // 8 blocks of 512 bytes: far less than the messages that stay.
  const std::string command = "ulimit -f 8; " + clocked_assignments() + "exec " +
                              std::string(PELKARO_BINARY) + " -m " + path + " -r -q </dev/null >" +
                              dir + "/out 2>&1";
  int status = system(("bash -c '" + command + "'").c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 3);
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> after((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
  EXPECT_EQ(after, bytes);
  EXPECT_NE(access((dir + "/TENNISM.$$M").c_str(), F_OK), 0);
}

// The real program on the real disk: packing in place gives the messages
// that a rewrite through the temporary file gives, followed by blank records.
TEST(RewriteMessageFile, OnTheRealDiskInPlaceAndThroughTheTemporaryFileAgree) {
  const ScratchDirectory scratch;
  ASSERT_TRUE(scratch.made());
  const std::string dir = scratch.path.string();
  SampleMessageFile shape;
  shape.records = 4000;  // several read windows of the file layer
  shape.now_seconds = test_now();
  const auto bytes = make_sample_message_file(shape);
  auto run_on = [&](const std::string& name, const std::string& extra) {
    const std::string path = dir + "/" + name;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    const std::string command = clocked_assignments() + std::string(PELKARO_BINARY) + " -m " +
                                path + " -km 60 -mm 900 -r -q " + extra + " </dev/null >/dev/null";
    EXPECT_EQ(system(command.c_str()), 0);
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
  };
  const auto through_temp = run_on("A.DEF", "");
  auto in_place = run_on("B.DEF", "-pip");
  ASSERT_EQ(in_place.size(), bytes.size());
  ASSERT_LT(through_temp.size(), bytes.size());
  EXPECT_TRUE(std::all_of(in_place.begin() + long(through_temp.size()), in_place.end(),
                          [](uint8_t b) { return b == ' '; }));
  in_place.resize(through_temp.size());
  // Only the HEADER's last_record differs: the file kept its length.
  put_field(in_place, 81, std::to_string(through_temp.size() / 128), 7);
  EXPECT_EQ(in_place, through_temp);
}

}  // namespace
}  // namespace pelkaro
