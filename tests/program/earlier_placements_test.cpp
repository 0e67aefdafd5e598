// Whole runs that find a placement record an earlier run left: the run, its
// dry run and -check say the same about it, and a record that is not to be
// trusted moves nothing, anywhere.
#include <gtest/gtest.h>

#include <map>

#include "program/run_sequence.h"
#include "storage/placement_intent.h"
#include "support/msg_file_builder.h"
#include "support/test_host.h"
#include "support/user_file_builder.h"
#include "testing/forwarding_file_system.h"

namespace pelkaro {
namespace {

constexpr const char* kMsg = "/bbs/TENNISM.DEF";
constexpr const char* kUsers = "/bbs/TENNISU.DEF";
constexpr const char* kRecord = "/bbs/TENNISM.$$I";
const std::vector<std::string> kLine = {"-m", kMsg,   "-km", "60", "-r",
                                        "-u", kUsers, "-ku", "90", "-q"};

// Messages 10 to 15, of which 11 and 13 are old; three users reading them.
std::vector<uint8_t> messages() {
  MsgFileBuilder b(2);
  for (int n = 10; n <= 15; ++n) b.add_message(n, n == 11 || n == 13 ? "10-01-91" : "01-05-92");
  return b.bytes();
}

std::vector<uint8_t> users() {
  return UserFileBuilder()
      .add_user("ANNA BERG", 5, "01-02-92", 12)
      .add_user("JAN JANSEN", 5, "01-02-92", 15)
      .add_empty_slot()
      .bytes();
}

// What a clean run of the line leaves.
struct CleanRun {
  CleanRun() {
    TestHost host;
    host.mem.add_file(kMsg, messages());
    host.mem.add_file(kUsers, pelkaro::users());
    EXPECT_EQ(host.run(kLine), 0) << host.output_after_banner();
    msgs = host.mem.contents(kMsg);
    users_after = host.mem.contents(kUsers);
  }
  std::vector<uint8_t> msgs, users_after;
};

// The conference as a run leaves it that died just before its first rename:
// the old files, their successors beside them and the record of both.
struct Left {
  Left() {
    host.mem.add_file(kMsg, messages());
    host.mem.add_file(kUsers, pelkaro::users());
    host.mem.add_file("/etc/passwd", bytes_of("root:x:0:0"));
    host.mem.add_file("/bbs/TENNISM.$$M", clean().msgs);
    host.mem.add_file("/bbs/TENNISU.$$U", clean().users_after);
    std::vector<PlannedPlacement> both(2);
    const char* incoming[] = {"/bbs/TENNISM.$$M", "/bbs/TENNISU.$$U"};
    const char* target[] = {kMsg, kUsers};
    for (int i = 0; i < 2; ++i) {
      PlannedPlacement& p = both[size_t(i)];
      p.incoming = incoming[i];
      p.target = target[i];
      EXPECT_TRUE(hash_file(host.mem, p.incoming, &p.size, &p.hash).ok());
      p.incoming_as = *host.mem.identity(p.incoming);
      p.target_as = *host.mem.identity(p.target);
    }
    EXPECT_TRUE(write_placement_intent(host.mem, kRecord, "/bbs/TENNISM.$$J", kMsg, both).ok());
  }
  static const CleanRun& clean() {
    static const CleanRun run;
    return run;
  }
  std::string record_text() const { return host.file_text(kRecord); }
  void replace_in_record(const std::string& from, const std::string& to) {
    std::string text = record_text();
    text.replace(text.find(from), from.size(), to);
    host.mem.add_file(kRecord, bytes_of(text));
  }
  // Every file of the host with its bytes and what it is.
  std::map<std::string, std::string> tree() {
    std::map<std::string, std::string> all;
    for (const std::string& path : host.mem.all_files()) {
      uint32_t user = 0, group = 0, mode = 0;
      host.mem.get_owner(path, &user, &group);
      host.mem.get_permissions(path, &mode);
      const auto id = host.mem.identity(path);
      all[path] = host.file_text(path) + "|" + std::to_string(user) + ":" + std::to_string(mode) +
                  ":" + (id ? std::to_string(id->inode) + ":" + std::to_string(id->mtime_ns) : "");
    }
    return all;
  }
  TestHost host;
};

struct RefusalCase {
  const char* name;
  void (*plant)(Left&);
  bool name_users;   // -u on the line
  const char* says;  // the Alert's words after "! " (without "Would refuse: ")
};

const RefusalCase kRefusals[] = {
    {"a_target_outside_the_conference",
     [](Left& f) { f.replace_in_record("\n/bbs/TENNISU.DEF\n", "\n/etc/passwd\n"); }, true,
     "/BBS/TENNISM.$$I names other files than this run's: only a run with -m /bbs/TENNISM.DEF "
     "-u /etc/passwd can finish it"},
    {"a_staged_name_outside_the_conference",
     [](Left& f) { f.replace_in_record("/bbs/TENNISU.$$U", "/etc/passwd"); }, true,
     "/BBS/TENNISM.$$I names other files than this run's: only a run with -m /bbs/TENNISM.DEF "
     "-u /bbs/TENNISU.DEF can finish it"},
    {"a_target_with_control_bytes",
     [](Left& f) { f.replace_in_record("\n/bbs/TENNISU.DEF\n", "\n/bbs/\x1b[2J\r\n"); }, true,
     "/BBS/TENNISM.$$I names other files than this run's: only a run with -m /bbs/TENNISM.DEF "
     "-u /bbs/?[2J? can finish it"},
    {"a_run_without_the_users_file", [](Left&) {}, false,
     "/BBS/TENNISM.$$I names other files than this run's: only a run with -m /bbs/TENNISM.DEF "
     "-u /bbs/TENNISU.DEF can finish it"},
    {"a_link",
     [](Left& f) {
       f.host.mem.add_file("/elsewhere/R", bytes_of(f.record_text()));
       EXPECT_TRUE(f.host.mem.remove(kRecord).ok());
       f.host.mem.add_symlink(kRecord, "/elsewhere/R");
     },
     true, "/BBS/TENNISM.$$I is not trusted: it is a symbolic link"},
    {"not_a_regular_file",
     [](Left& f) {
       EXPECT_TRUE(f.host.mem.remove(kRecord).ok());
       f.host.mem.add_directory(kRecord);
     },
     true, "/BBS/TENNISM.$$I is not trusted: it cannot be read as a regular file"},
    {"a_foreign_owner",
     [](Left& f) { EXPECT_TRUE(f.host.mem.set_owner(kRecord, 4242, 4242).ok()); }, true,
     "/BBS/TENNISM.$$I is not trusted: it belongs to user 4242, not to the message file's owner "
     "(1000) or root"},
    {"longer_than_a_record",
     [](Left& f) {
       f.host.mem.add_file(kRecord, bytes_of(f.record_text() + std::string(4000, 'x')));
     },
     true, "/BBS/TENNISM.$$I is not trusted: it is "},
    {"cut_short",
     [](Left& f) {
       const std::string text = f.record_text();
       f.host.mem.add_file(kRecord, bytes_of(text.substr(0, text.size() / 2)));
     },
     true, "/BBS/TENNISM.$$I is not trusted: it is damaged or cut short"},
    {"an_old_format",
     [](Left& f) {
       f.host.mem.add_file(kRecord, bytes_of("PELKARO placements 1\n2\n512\nabc\n/bbs/TENNISM.$$M\n"
                                             "/bbs/TENNISM.DEF\n384\ndef\n/bbs/TENNISU.$$U\n"
                                             "/bbs/TENNISU.DEF\nend\n"));
     },
     true, "/BBS/TENNISM.$$I is not trusted: it was written by an earlier version"},
};

TEST(EarlierPlacements, ARecordNotToBeTrustedIsRefusedByTheRunItsDryRunAndTheCheck) {
  for (const RefusalCase& c : kRefusals) {
    SCOPED_TRACE(c.name);
    Left f;
    c.plant(f);
    std::vector<std::string> line = kLine;
    if (!c.name_users) line.erase(line.begin() + 5, line.begin() + 9);  // -u, -ku
    const auto before = f.tree();

    EXPECT_EQ(f.host.run(line), 3);
    const std::string out = f.host.output_after_banner();
    EXPECT_NE(out.find(std::string("! ") + c.says), std::string::npos) << out;
    EXPECT_NE(out.find("nothing placed or deleted, /BBS/TENNISM.$$I left as it is"),
              std::string::npos)
        << out;
    EXPECT_EQ(f.tree(), before) << out;

    line.push_back("-n");
    EXPECT_EQ(f.host.run(line), 3);
    EXPECT_NE(f.host.output_after_banner().find(std::string("! Would refuse: ") + c.says),
              std::string::npos)
        << f.host.output_after_banner();

    std::vector<std::string> check = {"-check", "-m", kMsg};
    if (c.name_users) check.insert(check.end(), {"-u", kUsers});
    EXPECT_EQ(f.host.run(check), 4);
    EXPECT_NE(
        f.host.output_after_banner().find(std::string("! /BBS/TENNISM.DEF record 1: ") + c.says),
        std::string::npos)
        << f.host.output_after_banner();
    EXPECT_EQ(f.tree(), before);
  }
}

// -n finishes the placements on its overlay and then reports what the run
// would do to the files as they are after it: here nothing more, as they
// are what the earlier run made.
TEST(EarlierPlacements, ADryRunSaysItWouldFinishAndReportsTheRunAfterThat) {
  Left f;
  const auto before = f.tree();
  // No renumbering: the message phase leaves the file as the recovery made
  // it, and the report must compare against that, not against the disk.
  const std::vector<std::string> line = {"-m", kMsg, "-km", "60", "-u", kUsers, "-ku", "90", "-n"};
  EXPECT_EQ(f.host.run(line), 0);
  const std::string out = f.host.output_after_banner();
  EXPECT_NE(out.find("* Would finish the placement of /BBS/TENNISM.DEF and /BBS/TENNISU.DEF "
                     "that an earlier run left unfinished.\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("  The message file would stay as it was.\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("msgs would go"), std::string::npos) << out;
  EXPECT_EQ(f.tree(), before);

  EXPECT_EQ(f.host.run(kLine), 0);
  EXPECT_NE(f.host.output_after_banner().find("* Finished the placement of /BBS/TENNISM.DEF and "
                                              "/BBS/TENNISU.DEF that an earlier run left "
                                              "unfinished.\n"),
            std::string::npos);
  EXPECT_EQ(f.host.mem.contents(kMsg), Left::clean().msgs);
  EXPECT_EQ(f.host.mem.contents(kUsers), Left::clean().users_after);
}

// A staged file gone between the renames: the record is dropped and the
// line says which file is the new one, and the run stops there.
TEST(EarlierPlacements, ADroppedRecordSaysWhichFileIsNewAndWhichOld) {
  Left f;
  ASSERT_TRUE(f.host.mem.rename("/bbs/TENNISM.$$M", kMsg).ok());
  ASSERT_TRUE(f.host.mem.remove("/bbs/TENNISU.$$U").ok());
  EXPECT_EQ(f.host.run(kLine), 3);
  const std::string out = f.host.output_after_banner();
  EXPECT_NE(out.find("! Dropped the unfinished placements of an earlier run (/BBS/TENNISM.$$I): "
                     "a staged file is missing or not whole; /BBS/TENNISM.DEF is the new file, "
                     "/BBS/TENNISU.DEF the old one: the users' last-read pointers do not follow "
                     "the messages' numbers.\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(f.host.mem.contents(kMsg), Left::clean().msgs);
  EXPECT_EQ(f.host.mem.contents(kUsers), users());
  EXPECT_EQ(f.host.mem.all_files(),
            (std::vector<std::string>{"/bbs/TENNISM.DEF", "/bbs/TENNISU.DEF", "/etc/passwd"}));
}

TEST(EarlierPlacements, ARecordWhoseFilesAreAllOldIsDroppedAndTheRunGoesOn) {
  Left f;
  ASSERT_TRUE(f.host.mem.remove("/bbs/TENNISU.$$U").ok());
  EXPECT_EQ(f.host.run(kLine), 0);
  EXPECT_NE(
      f.host.output_after_banner().find(
          "! Dropped the unfinished placements of an earlier run (/BBS/TENNISM.$$I): a staged "
          "file is missing or not whole; /BBS/TENNISM.DEF and /BBS/TENNISU.DEF are as they "
          "were.\n"),
      std::string::npos)
      << f.host.output_after_banner();
  // The run itself then did the work.
  EXPECT_EQ(f.host.mem.contents(kMsg), Left::clean().msgs);
  EXPECT_EQ(f.host.mem.contents(kUsers), Left::clean().users_after);
}

// The board registers a user while a run is at work: after the run read the
// users file and checked it once more, as it writes its record (a hook at the
// record's creation; a change before that check leaves both files as they
// were, see TargetChanged). The run places the renumbered
// messages, finds the users file changed and keeps the record; the next run
// must not place the remapped users over the board's new one.
struct BoardRegistersAsTheRecordIsWritten : ForwardingFileSystem {
  using ForwardingFileSystem::ForwardingFileSystem;
  Status open(const std::string& path, OpenMode mode, std::unique_ptr<File>* file) override {
    if (mode == OpenMode::kCreateNew && path == "/bbs/TENNISM.$$J" && !registered) {
      registered = true;
      std::unique_ptr<File> users;
      EXPECT_TRUE(ForwardingFileSystem::open(kUsers, OpenMode::kReadWrite, &users).ok());
      const UserRecord rec = user_record("NEW DURING THE RUN", 5, "01-05-92");
      users->seek(2 * kUserRecordSize);  // the empty slot
      users->write(rec.data(), rec.size());
      users->close();
    }
    return ForwardingFileSystem::open(path, mode, file);
  }
  bool registered = false;
};

TEST(EarlierPlacements, AUsersFileChangedDuringTheRunKeepsTheRecordAndTheNextRunRefuses) {
  TestHost host;
  host.mem.add_file(kMsg, messages());
  host.mem.add_file(kUsers, users());
  BoardRegistersAsTheRecordIsWritten board(host.mem);
  Platform platform{board, host.console, host.clock, host.alloc};
  host.console.clear_output();
  EXPECT_EQ(run_program(platform, kLine), 3);
  ASSERT_TRUE(board.registered);
  EXPECT_NE(host.output_after_banner().find(
                "! /BBS/TENNISU.DEF changed during the run after /BBS/TENNISM.DEF was renumbered: "
                "the new one waits beside it (/BBS/TENNISM.$$I); the sysop must decide.\n"),
            std::string::npos)
      << host.output_after_banner();
  EXPECT_EQ(host.mem.contents(kMsg), Left::clean().msgs);
  EXPECT_TRUE(host.mem.has_file(kRecord));
  EXPECT_TRUE(host.mem.has_file("/bbs/TENNISU.$$U"));

  EXPECT_EQ(host.run(kLine), 3);
  EXPECT_NE(host.output_after_banner().find("! /BBS/TENNISU.DEF changed since an earlier run left "
                                            "its placements unfinished (/BBS/TENNISM.$$I): "
                                            "/BBS/TENNISM.DEF is the new file, /BBS/TENNISU.DEF "
                                            "the old one"),
            std::string::npos)
      << host.output_after_banner();
  EXPECT_NE(host.file_text(kUsers).find("NEW DURING THE RUN"), std::string::npos);
  EXPECT_TRUE(host.mem.has_file(kRecord));
}

}  // namespace
}  // namespace pelkaro
