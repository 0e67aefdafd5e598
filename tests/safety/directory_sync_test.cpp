// Power loss at every changing call of runs whose files lie in more than one
// directory: a message file reached through a link into another directory
// (its archive goes beside the link, in another directory than the file), a users file in a
// directory of its own. The memory file system makes a directory's entries durable only at that
// directory's sync, so a sync of the wrong directory, or one left out, loses a file the run
// reported done or breaks the pair of placements.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "base/day_number.h"
#include "sample_conference.h"
#include "sample_users.h"
#include "support/fault_sweep.h"
#include "support/test_host.h"
#include "testing/opened.h"

namespace pelkaro {
namespace {

using Tree = std::map<std::string, std::vector<uint8_t>>;

struct Layout {
  const char* name;
  const char* msg_name;  // as the command line gives it
  const char* msg_file;  // where the file lies
  const char* users;     // empty: no user pass
  const char* archive;   // where the archive of 5 January must lie
  const char* record;    // where the record of a pair of placements lies
};

const Layout kLayouts[] = {
    {"linked_message_file", "/bbs/TENNISM.DEF", "/data/TENNISM.DEF", "", "/bbs/TENNISM.004", ""},
    {"users_in_another_directory", "/bbs/TENNISM.DEF", "/bbs/TENNISM.DEF", "/users/TENNISU.DEF",
     "/bbs/TENNISM.004", "/bbs/TENNISM.$$I"},
    {"linked_message_file_with_users", "/bbs/TENNISM.DEF", "/data/TENNISM.DEF", "/bbs/TENNISU.DEF",
     "/bbs/TENNISM.004", "/data/TENNISM.$$I"},
};

struct Conference {
  explicit Conference(const Layout& l) : layout(l) {
    SampleMessageFile shape;
    shape.seed = 3;
    shape.messages = 30;
    shape.now_seconds = FixedClock(1992, 1, 5).now();
    messages = make_sample_message_file(shape);
    host.mem.add_file(l.msg_file, messages);
    host.mem.add_directory("/bbs");
    if (std::string(l.msg_name) != l.msg_file) host.mem.add_symlink(l.msg_name, l.msg_file);
    if (*l.users) {
      auto numbers = sample_message_numbers(messages);
      const int16_t highest = *std::max_element(numbers.begin(), numbers.end());
      users = make_sample_users_file(9, 40, 25, highest, day_number(92, 1, 5));
      host.mem.add_file(l.users, users);
    }
  }
  std::vector<std::string> args() const {
    std::vector<std::string> a = {"-m", layout.msg_name, "-km", "60", "-mm", "20", "-r", "-s",
                                  "-q"};
    if (*layout.users) a.insert(a.end(), {"-u", layout.users, "-ku", "90"});
    return a;
  }
  int run() { return host.run(args()); }
  Tree tree() const {
    Tree t;
    for (const std::string& path : host.mem.all_files()) t[path] = host.mem.contents(path);
    return t;
  }
  std::vector<uint8_t> at(const char* path) const { return host.mem.contents(path); }

  const Layout& layout;
  TestHost host;
  std::vector<uint8_t> messages, users;
};

// The model itself: a change to a directory's entries survives a power loss
// only once that directory, and no other, is synced.
TEST(DirectorySync, EachDirectoryIsDurableOnlyAtItsOwnSync) {
  struct Case {
    const char* name;
    const char* change;  // "create", "rename" (/a/X to /b/X) or "remove"
    std::vector<std::string> synced;
    std::vector<std::string> after;  // the files a power loss leaves
  };
  const Case cases[] = {
      {"created_unsynced", "create", {}, {"/a/X"}},
      {"created_other_directory_synced", "create", {"/a"}, {"/a/X"}},
      {"created_synced", "create", {"/b"}, {"/a/X", "/b/N"}},
      {"renamed_unsynced", "rename", {}, {"/a/X"}},
      {"renamed_target_synced", "rename", {"/b"}, {"/a/X", "/b/X"}},
      {"renamed_source_synced", "rename", {"/a"}, {}},
      {"renamed_both_synced", "rename", {"/a", "/b"}, {"/b/X"}},
      {"removed_unsynced", "remove", {"/b"}, {"/a/X"}},
      {"removed_synced", "remove", {"/a"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemFileSystem fs;
    fs.add_directory("/b");
    fs.add_file("/a/X", bytes_of("x"));
    const std::string change = c.change;
    if (change == "create") {
      auto file = opened(fs, "/b/N", OpenMode::kCreateNew);
      file->write("n", 1);
      file->sync();
    } else if (change == "rename") {
      ASSERT_TRUE(fs.rename("/a/X", "/b/X").ok());
    } else {
      ASSERT_TRUE(fs.remove("/a/X").ok());
    }
    for (const std::string& dir : c.synced) ASSERT_TRUE(fs.sync_directory(dir).ok());
    fs.crash();
    EXPECT_EQ(fs.all_files(), c.after);
  }
}

TEST(DirectorySync, APowerLossKeepsWhatTheRunReportedDoneInEveryDirectory) {
  for (const Layout& l : kLayouts) {
    Conference clean(l);
    ASSERT_EQ(clean.run(), 0) << l.name << clean.host.output_after_banner();
    ASSERT_FALSE(clean.at(l.archive).empty()) << l.name << ": no archive at " << l.archive;
    const Tree complete = clean.tree();
    // What the completed run left must survive a power loss right after it.
    // The record of two placements is deleted without waiting for it, so it
    // may come back; its work is done, and the next run removes it without
    // a word and changes nothing else.
    clean.host.mem.crash();
    Tree after = clean.tree();
    for (auto it = after.begin(); it != after.end();) {
      it = it->first.size() > 4 && it->first.compare(it->first.size() - 4, 4, ".$$I") == 0
               ? after.erase(it)
               : std::next(it);
    }
    EXPECT_EQ(after, complete) << l.name << ": lost once the run was done";
    if (clean.tree() != complete) {
      clean.host.run({"-m", l.msg_file});
      EXPECT_EQ(clean.tree(), complete) << l.name << ": the done record was not removed";
    }

    int points = sweep_changing_calls([&](int k) {
      SCOPED_TRACE(testing::Message() << l.name << ": power lost at changing call " << k);
      Conference f(l);
      const FaultedRun r =
          run_faulted(f.host, FaultFileSystem::Fault::kCrash, k, [&] { return f.run(); });
      if (!r.tripped) return false;
      const auto msgs = f.at(l.msg_file);
      EXPECT_TRUE(msgs == f.messages || msgs == complete.at(l.msg_file));
      const auto archive = f.at(l.archive);
      const auto& full = complete.at(l.archive);
      EXPECT_TRUE(archive.size() <= full.size() &&
                  std::equal(archive.begin(), archive.end(), full.begin()));
      if (msgs != f.messages) {
        EXPECT_EQ(archive, full) << "removed messages gone from both files";
      }
      if (!*l.users) return true;
      const auto users = f.at(l.users);
      EXPECT_TRUE(users == f.users || users == complete.at(l.users));
      if (msgs != f.messages && users == f.users) {
        EXPECT_TRUE(f.host.mem.has_file(l.record))
            << "renumbered messages beside the old users, and no record of the pair";
      }
      // The next run finishes, or drops, what the power loss cut in two.
      f.host.faults.arm(FaultFileSystem::Fault::kNone, 0);
      f.host.run({"-m", l.msg_name, "-u", l.users, "-q"});
      EXPECT_EQ(f.at(l.msg_file) == complete.at(l.msg_file), f.at(l.users) == complete.at(l.users))
          << f.host.output_after_banner();
      EXPECT_FALSE(f.host.mem.has_file(l.record));
      return true;
    });
    EXPECT_GT(points, 10) << l.name;
  }
}

}  // namespace
}  // namespace pelkaro
