// The end of a run for want of memory, each in a child process of its own
// (the guard is the whole process's): what it says, what it deletes and
// what it leaves, and the exit code. The failed requests are the standard
// library's answer called directly, as operator new calls it.
#include "platform/want_of_memory.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <new>
#include <string>

#include "platform/held_interrupts.h"
#include "platform/real_clock.h"
#include "platform/real_file_system.h"
#include "storage/staged_file.h"
#include "support/disk_files.h"
#include "support/scratch_directory.h"

namespace pelkaro {
namespace {

namespace fs = std::filesystem;

constexpr int kCode = 7;  // any code: the one given is the one the run ends with
constexpr const char* kEndLine =
    "! ! Error allocating memory for the run: it ends here; files it had not replaced yet are "
    "left as they were.\n";

using ScratchDir = ScratchDirectory;

FileIdentity identity_of(const fs::path& path) {
  struct stat st = {};
  stat(path.c_str(), &st);
  FileIdentity id;
  id.device = st.st_dev;
  id.inode = st.st_ino;
  return id;
}

void make_file(const fs::path& path, const std::string& text) {
  write_bytes(path, std::vector<uint8_t>(text.begin(), text.end()));
}

// The console's pending output, pushed out before the Alert line.
void say_pending(void*) {
  const char text[] = "pending output\n";
  ssize_t put = write(STDERR_FILENO, text, sizeof text - 1);
  static_cast<void>(put);
}

// The child's standard output, where the line goes too, kept off the
// test's own; the line is read on standard error.
void quiet_stdout() {
  const int null = open("/dev/null", O_WRONLY);
  if (null >= 0) dup2(null, STDOUT_FILENO);
}

void fail_a_request() {
  std::get_new_handler()();
}

TEST(WantOfMemoryDeathTest, TheEndDeletesTheFilesTheRunStillOwnsAndNothingElse) {
  ScratchDir dir;
  ASSERT_TRUE(dir.made());
  const fs::path owned = dir.path / "MSGS.$$M", disowned = dir.path / "MSGS.$$U",
                 replaced = dir.path / "MSGS.$$I", other = dir.path / "MSGS";
  for (const fs::path& p : {owned, disowned, replaced, other}) make_file(p, "x");
  EXPECT_EXIT(
      {
        quiet_stdout();
        guard_against_want_of_memory(kCode, say_pending, nullptr);
        own_temporary_file(owned.string(), identity_of(owned));
        own_temporary_file(disowned.string(), identity_of(disowned));
        disown_temporary_file(disowned.string());
        // Deleted and made anew by someone else: not the file this run made.
        own_temporary_file(replaced.string(), identity_of(replaced));
        make_file(dir.path / "new", "y");
        fs::rename(dir.path / "new", replaced);
        end_for_want_of_memory();
      },
      testing::ExitedWithCode(kCode), "^pending output\n" + std::string(kEndLine) + "$");
  EXPECT_FALSE(fs::exists(owned));
  EXPECT_TRUE(fs::exists(disowned));
  ASSERT_TRUE(fs::exists(replaced));
  EXPECT_EQ(read_bytes(replaced), std::vector<uint8_t>{'y'});
  EXPECT_TRUE(fs::exists(other));
}

// The first failed request gives up the reserve and the run goes on; with
// the reserve gone the next one ends the run. The allocator takes the
// reserve again when there is memory for it, and a second shortage then
// gives it up again instead of ending the run.
TEST(WantOfMemoryDeathTest, TheReserveCarriesTheRunOverOneShortageTheNextEndsIt) {
  EXPECT_EXIT(
      {
        quiet_stdout();
        guard_against_want_of_memory(kCode, nullptr, nullptr);
        fail_a_request();
        std::fputs("went on\n", stderr);
        if (!memory_reserve_held()) std::fputs("no reserve\n", stderr);
        fail_a_request();
        std::fputs("went on again\n", stderr);
        fail_a_request();
        std::fputs("went on a third time\n", stderr);
        std::_Exit(0);
      },
      testing::ExitedWithCode(kCode), "^went on\nwent on again\n" + std::string(kEndLine) + "$");
}

TEST(WantOfMemoryDeathTest, WhileWritingInPlaceTheLineSaysTheFileMayBeDamaged) {
  EXPECT_EXIT(
      {
        quiet_stdout();
        guard_against_want_of_memory(kCode, nullptr, nullptr);
        begin_writing_in_place();
        fail_a_request();
        fail_a_request();
      },
      testing::ExitedWithCode(kCode),
      "^! ! Error allocating memory for the rewrite in place: it stopped halfway; the message "
      "file may be damaged, see -check.\n$");
  // The rewrite in place holds its signals for as long as it writes: that
  // is the stretch the line speaks of.
  EXPECT_EXIT(
      {
        quiet_stdout();
        guard_against_want_of_memory(kCode, nullptr, nullptr);
        HeldInterrupts writing;
        fail_a_request();
        fail_a_request();
      },
      testing::ExitedWithCode(kCode), "stopped halfway; the message file may be damaged");
  EXPECT_EXIT(
      {
        quiet_stdout();
        guard_against_want_of_memory(kCode, nullptr, nullptr);
        { HeldInterrupts written; }
        begin_writing_in_place();
        end_writing_in_place();
        fail_a_request();
        fail_a_request();
      },
      testing::ExitedWithCode(kCode), "^" + std::string(kEndLine) + "$");
}

// The staged files tell the guard what they own: the temporary file of a
// rewrite goes, one kept for the next run to place stays, and so does a
// placed one's new target.
TEST(WantOfMemoryDeathTest, StagedFilesAreDeletedUnlessPlacedOrKeptForTheNextRun) {
  ScratchDir dir;
  ASSERT_TRUE(dir.made());
  for (const char* name : {"MSGS", "USERS", "OTHER"}) make_file(dir.path / name, "old");
  const std::string d = dir.path.string();
  EXPECT_EXIT(
      {
        quiet_stdout();
        guard_against_want_of_memory(kCode, nullptr, nullptr);
        RealFileSystem disk;
        RealClock clock;
        MadeStagedFile msgs = StagedFile::create(disk, clock, d + "/MSGS.$$M", d + "/MSGS", "");
        MadeStagedFile users = StagedFile::create(disk, clock, d + "/USERS.$$U", d + "/USERS", "");
        MadeStagedFile other = StagedFile::create(disk, clock, d + "/OTHER.$$M", d + "/OTHER", "");
        if (!msgs.file || !users.file || !other.file) std::_Exit(1);
        users.file->keep_for_recovery();
        other.file->file().write("new", 3);
        EXPECT_TRUE(other.file->finish().ok());
        if (other.file->place() != StagedFile::Placement::kPlaced) std::_Exit(1);
        end_for_want_of_memory();
      },
      testing::ExitedWithCode(kCode), "");
  EXPECT_FALSE(fs::exists(dir.path / "MSGS.$$M"));
  EXPECT_TRUE(fs::exists(dir.path / "USERS.$$U"));
  EXPECT_EQ(read_bytes(dir.path / "OTHER"), (std::vector<uint8_t>{'n', 'e', 'w'}));
  EXPECT_EQ(read_bytes(dir.path / "MSGS"), (std::vector<uint8_t>{'o', 'l', 'd'}));
}

}  // namespace
}  // namespace pelkaro
