// make_conference: writes a sample conference, a message file and with
// --users a users file, into a folder, everything from a seed. Unless
// --damage is given, `pelkaro -check` finds the conference clean.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "base/day_number.h"
#include "msgfile/decimal_field.h"
#include "msgfile/records.h"
#include "sample_conference.h"
#include "sample_users.h"

namespace {

constexpr char kUsage[] =
    "Usage: make_conference [OPTION]... FOLDER\n"
    "Writes a sample conference into FOLDER: the message file NAMEM.DEF and,\n"
    "with --users, the users file NAMEU.DEF. The same options and seed always\n"
    "give the same files (the messages are dated back from today).\n"
    "\n"
    "  --name NAME       the conference's name, 1 to 7 letters or digits\n"
    "                    (default TENNIS: TENNISM.DEF and TENNISU.DEF)\n"
    "  --seed N          the seed of everything random (default 1)\n"
    "  --messages N      messages to write (default 200)\n"
    "  --records N       instead: as many messages as fill N records\n"
    "  --nodes N         NODE records (default 3)\n"
    "  --users N         users to write into the users file (default none)\n"
    "  --slots N         slots of the users file, 1 to 32766 (default N users * 1.5)\n"
    "  --names KIND      the users' names: ordinary, hostile (long probe\n"
    "                    sequences) or clustered (one probe sequence for all)\n"
    "  --damage          leave the faults a board leaves: the HEADER's user\n"
    "                    count at 0, last-read pointers above the highest\n"
    "                    message number, users a lookup may not find\n"
    "  --help            show this help and exit\n"
    "\n"
    "Exit status: 0 written, 1 a file could not be written, 2 a bad option.\n";

// slots stays 0 when --slots is absent, and main then derives the number from users. users at 0
// means that no users file is built or written.
struct Options {
  std::string folder;
  std::string name = "TENNIS";
  pelkaro::SampleMessageFile shape;
  int users = 0;
  int slots = 0;
  pelkaro::SampleNames names = pelkaro::SampleNames::kOrdinary;
  bool damage = false;
  bool help = false;
};

int refuse(const std::string& why) {
  std::fprintf(stderr, "make_conference: %s\nTry 'make_conference --help'.\n", why.c_str());
  return 2;
}

// Converts all of text or nothing: strtol stops at the first character it can't use, so "12x"
// fails on *end and an empty string on end == text. errno is cleared first because strtol sets it
// on overflow but doesn't reset it. The range is tested while the value is still a long, so the
// narrowing to int loses nothing. On failure *out keeps its old value.
bool whole_number(const char* text, int low, int high, int* out) {
  errno = 0;
  char* end = nullptr;
  long value = std::strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || value < low || value > high) return false;
  *out = static_cast<int>(value);
  return true;
}

// Uppercases while checking, so "tennis" becomes TENNIS. The limit of 7 leaves room for the M or U
// that main appends, which makes 8 characters before .DEF. The work is done on a copy, so *out
// changes only when the whole name passes.
bool conference_name(const char* text, std::string* out) {
  std::string name = text;
  if (name.empty() || name.size() > 7) return false;
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) return false;
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  *out = name;
  return true;
}

// Reads the command line into `o`; returns 0, or the exit code of a refusal.
int parse(int argc, char** argv, Options& o) {
  struct Number {
    const char* option;
    int* value;
    int low, high;
  };
  int seed = 1;
  // Each row ties an option to the variable it fills and its inclusive range. The lower bound of 1
  // for --records and --slots keeps 0 free to mean not given, and the upper bounds keep the counts
  // within a signed 16-bit number.
  const Number numbers[] = {
      {"--seed", &seed, 0, 2147483647},          {"--messages", &o.shape.messages, 0, 32766},
      {"--records", &o.shape.records, 1, 32767}, {"--nodes", &o.shape.node_count, 0, 100},
      {"--users", &o.users, 0, 32766},           {"--slots", &o.slots, 1, 32766},
  };
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      o.help = true;
      return 0;
    }
    if (arg == "--damage") {
      o.damage = true;
      continue;
    }
    if (arg.rfind("-", 0) != 0) {
      if (!o.folder.empty()) return refuse("one folder only, not both " + o.folder + " and " + arg);
      o.folder = arg;
      continue;
    }
    // From here on every option takes a value, which is consumed before the option is recognised.
    // An unknown option at the end of the line is therefore reported as needing a value.
    if (i + 1 >= argc) return refuse(arg + " needs a value");
    const char* value = argv[++i];
    bool known = false;
    for (const Number& n : numbers) {
      if (arg != n.option) continue;
      known = true;
      if (!whole_number(value, n.low, n.high, n.value))
        return refuse(arg + " takes a whole number from " + std::to_string(n.low) + " to " +
                      std::to_string(n.high) + ", not \"" + value + "\"");
    }
    if (known) continue;
    if (arg == "--name") {
      if (!conference_name(value, &o.name))
        return refuse(std::string("--name takes 1 to 7 letters or digits, not \"") + value + "\"");
    } else if (arg == "--names") {
      const std::string kind = value;
      if (kind == "ordinary")
        o.names = pelkaro::SampleNames::kOrdinary;
      else if (kind == "hostile")
        o.names = pelkaro::SampleNames::kHostile;
      else if (kind == "clustered")
        o.names = pelkaro::SampleNames::kClustered;
      else
        return refuse("--names takes ordinary, hostile or clustered, not \"" + kind + "\"");
    } else {
      return refuse("unknown option " + arg);
    }
  }
  o.shape.seed = static_cast<uint32_t>(seed);
  if (o.folder.empty()) return refuse("no folder given");
  return 0;
}

bool write_file(const std::string& path, const std::vector<uint8_t>& data) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
  // fclose stands first so that it runs even after a short fwrite. It also writes out buffered
  // bytes, so its failure counts as a failed write. A failure can leave a partial file behind.
  return std::fclose(f) == 0 && ok;
}

bool write_or_say(const std::string& path, const std::vector<uint8_t>& data) {
  if (write_file(path, data)) return true;
  std::fprintf(stderr, "make_conference: %s: %s\n", path.c_str(), std::strerror(errno));
  return false;
}

// Gives the day in UTC. tm_year counts from 1900, so 2024 is passed as 124, and tm_mon counts from
// 0, hence the + 1.
int16_t today_of(int64_t seconds) {
  std::time_t now = static_cast<std::time_t>(seconds);
  std::tm tm = {};
  gmtime_r(&now, &tm);
  return pelkaro::day_number(tm.tm_year, tm.tm_mon + 1, tm.tm_mday);
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  // The clock is read once, so the message dates and the users' last-on dates count back from the
  // same moment.
  o.shape.now_seconds = static_cast<int64_t>(std::time(nullptr));
  if (int code = parse(argc, argv, o)) return code;
  if (o.help) {
    std::fputs(kUsage, stdout);
    // fputs may only fill the buffer, so the flush is what reveals a full disk behind redirected
    // output and turns it into exit status 1.
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
  }
  std::vector<uint8_t> msgs = pelkaro::make_sample_message_file(o.shape);
  std::vector<int16_t> numbers = pelkaro::sample_message_numbers(msgs);
  const int16_t highest = static_cast<int16_t>(
      pelkaro::read_decimal_field(msgs.data(), pelkaro::kHighestMsgNumberField).value_or(1));

  std::vector<uint8_t> user_file;
  if (o.users > 0) {
    // By default there are half as many slots again as users: 100 users get 150, while 30000 would
    // get 45000 and are held to 32766. An explicit --slots may be below the user count, and users
    // who find no slot are then left out.
    int slots = o.slots > 0 ? o.slots : std::min(32766, o.users + o.users / 2);
    user_file = pelkaro::make_sample_users_file(o.shape.seed, slots, o.users, highest,
                                                today_of(o.shape.now_seconds), o.names);
    if (!o.damage) {
      // The HEADER holds the users file's user count, as a user pass leaves it.
      int kept = pelkaro::tidy_sample_users_file(user_file, highest);
      pelkaro::put_decimal_field(msgs.data(), pelkaro::kUserCountField, static_cast<int16_t>(kept));
    }
  }

  const std::string msg_path = o.folder + "/" + o.name + "M.DEF";
  if (!write_or_say(msg_path, msgs)) return 1;
  std::printf("%s: %zu records, %zu msgs\n", msg_path.c_str(), msgs.size() / 128, numbers.size());
  if (o.users > 0) {
    const std::string user_path = o.folder + "/" + o.name + "U.DEF";
    if (!write_or_say(user_path, user_file)) return 1;
    std::printf("%s: %zu slots\n", user_path.c_str(), user_file.size() / 128);
  }
  return 0;
}
