// A data file that the run's user may not write (mode 0444): a run that must
// write it where it lies fails, and its dry run says so too; a run that puts a
// successor in its place (a rename, which asks the directory, not the file)
// works, and so does its dry run. A dry run never promises what the real run
// cannot do.
#include <gtest/gtest.h>

#include "support/phase_fixture.h"
#include "support/user_file_builder.h"
#include "testing/opened.h"

namespace pelkaro {
namespace {

constexpr const char* kUsers = "/bbs/TENNISU.DEF";

MsgFileBuilder messages() {
  MsgFileBuilder b(2);
  for (int n = 10; n <= 15; ++n) b.add_message(n, n == 11 || n == 13 ? "10-01-91" : "01-05-92");
  return b;
}

struct ReadOnlyFixture : PhaseFixture {
  explicit ReadOnlyFixture(uint32_t msg_mode, uint32_t users_mode) : PhaseFixture(messages()) {
    host.mem.add_file(kMsgPath, original, msg_mode);
    UserFileBuilder u;
    u.add_user("ANNA BERG", 5, "01-02-92", 12).add_user("OLD TIMER", 5, "01-01-90", 15);
    u.add_empty_slot();
    users_before = u.bytes();
    host.mem.add_file(kUsers, users_before, users_mode);
  }
  std::vector<uint8_t> users_before;
};

TEST(ReadOnlyFile, TheMemoryFileSystemRefusesWritingAsTheDiskDoes) {
  MemFileSystem fs;
  fs.add_file("/bbs/RO", bytes_of("old"), 0444);
  fs.add_file("/bbs/RW", bytes_of("old"), 0644);
  std::unique_ptr<File> file;
  EXPECT_EQ(fs.open("/bbs/RO", OpenMode::kReadWrite, &file).reason(), "permission denied");
  EXPECT_EQ(file, nullptr);
  EXPECT_EQ(opened(fs, "/bbs/RO", OpenMode::kAppend), nullptr);
  EXPECT_EQ(opened(fs, "/bbs/RO", OpenMode::kAppendNoLink), nullptr);
  EXPECT_FALSE(fs.may_write("/bbs/RO").ok());
  EXPECT_NE(opened(fs, "/bbs/RO", OpenMode::kRead), nullptr);
  EXPECT_TRUE(fs.may_write("/bbs/RW").ok());
  EXPECT_NE(opened(fs, "/bbs/RW", OpenMode::kReadWrite), nullptr);
  EXPECT_TRUE(fs.rename("/bbs/RW", "/bbs/RO").ok()) << "a rename asks the directory only";
  fs.set_creator(0, 0);  // a run as root writes what it likes
  fs.add_file("/bbs/RO2", bytes_of("old"), 0444);
  EXPECT_TRUE(fs.may_write("/bbs/RO2").ok());
  EXPECT_NE(opened(fs, "/bbs/RO2", OpenMode::kReadWrite), nullptr);
}

TEST(ReadOnlyFile, ADryRunPromisesNothingTheRealRunCannotDo) {
  struct Case {
    const char* name;
    uint32_t msg_mode, users_mode;
    std::vector<std::string> args;
    int code;  // the real run's
  };
  const Case cases[] = {
      {"pack_in_place", 0444, 0644, {"-km", "60", "-r", "-pip"}, 3},
      {"through_a_temporary_file", 0444, 0644, {"-km", "60", "-r"}, 0},
      {"users_read_only", 0644, 0444, {"-km", "60", "-r", "-u", kUsers, "-ku", "90"}, 0},
      {"repair_in_place", 0444, 0644, {"-fix"}, 3},
      {"both_read_only", 0444, 0444, {"-km", "60", "-r", "-pip", "-u", kUsers, "-ku", "90"}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReadOnlyFixture real(c.msg_mode, c.users_mode);
    real.host.console = ScriptedConsole("3\n10\n");
    const int real_code = real.run(c.args);
    ASSERT_EQ(real_code, c.code) << real.console();
    ReadOnlyFixture dry(c.msg_mode, c.users_mode);
    dry.host.console = ScriptedConsole("3\n10\n");
    std::vector<std::string> dry_args = c.args;
    dry_args.push_back("-n");
    const int dry_code = dry.run(dry_args);
    EXPECT_EQ(dry_code, real_code) << "--- dry run\n"
                                   << dry.console() << "--- real run\n"
                                   << real.console();
    EXPECT_EQ(dry.msg_file(), dry.original);
    EXPECT_EQ(dry.host.mem.contents(kUsers), dry.users_before);
    const char* const kRefused = "! Error opening /bbs/TENNISM.DEF: permission denied.\n";
    EXPECT_EQ(dry.console().find(kRefused) != std::string::npos,
              real.console().find(kRefused) != std::string::npos)
        << dry.console();
    if (real_code != 0) {
      EXPECT_EQ(real.msg_file(), real.original) << real.console();
      EXPECT_EQ(real.host.mem.contents(kUsers), real.users_before);
    }
  }
}

}  // namespace
}  // namespace pelkaro
