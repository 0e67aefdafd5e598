/*
 * Turns the argument list into run.opts in one pass from left to right, and holds the texts of the
 * banner and the usage screen. Each argument is looked up as an option word, joined by the
 * argument after it when the option takes a value, and stored by the switch. Most options only set
 * fields that the phases read later, and a repeated option overwrites the earlier value. -l acts
 * during the pass itself, so the log is already open while the options after it are read.
 */
#include "run/command_line.h"

#include <cstdint>

#include "platform/file_system.h"
#include "run/exit_request.h"
#include "run/run.h"
#include "run/sixteen_bit.h"

namespace pelkaro {

const char kBanner[] =
    "\n     PELKARO v2.01 of Januari 5, 1992 - a maintenance utility for ZOLB-PC.\n"
    "     Host edition: DOS conference files kept on a POSIX system.\n\n";

namespace {

const char* const kUsage[] = {
    "Usage: PELKARO [options]\n\nOptions are:\n\n",
    " -w  workdir   drive\\path to be used as workdir, preferably a VDISK.\n",
    " -l  logfile   the name of the logfile to use.\n",
    " -m  msgfile   the name of the msgfile to process.\n",
    " -km N         maximum age of msgs (n = 1...32767).\n",
    " -mm N         maximum number of msgs that will be left in the msgfile after\n",
    "               processing is done (n = 1...999).\n",
    " -r            renumber msgs in msgsfile. Requires usrfile too!\n",
    " -pip          Pack in place, do not use temporary file.\n",
    " -s            Save old messages to a file XXXX.NNN, where XXXX is the name of\n",
    "               conference and NNN is the current daynumber.\n",
    " -u usrfile    name of usrfile to process.\n",
    " -ku N         days of inactivity before user is deleted (n = 1...32767).\n",
    " -xu N         user level exempted from cleanup (n = 1...32767).\n",
    " -q            quiet, minimum progress indication. Runs faster.\n",
    " -fix          repair message file's HEADER & NODE records.\n",
    "Press any key to continue...",
};

// The first text starts with a carriage return because the key prompt that ends kUsage has no line
// feed, so the heading is written from the start of the prompt's line.
const char* const kExamples[] = {
    "\rSome Examples:           \n",
    "PELKARO -w E:\\ -m MESSAGES -r -km 60 -mm 200 -r  -u USERS -ku 60 -xu 10\n",
    " Removes killed msgs and all msgs older than 60 days from file MESSAGES.\n",
    " If needed, removes additional msgs untill 200 msgs are left.\n",
    " Renumbers msgs in file MESSAGES, update last msg read for all users. Then\n",
    " cleans USERS file from users that have not logged on for 60 days or more,\n",
    " except users with access level 10 or higher. Uses Drive E:\\ as workdir.\n\n",
    "PELKARO -m IBMPCM.DEF -mm 5000 -q\n",
    " Removes killed msgs and as many additional msgs until a maximum of 500\n",
    " msgs is left in the file IBMPCM.DEF. Runs in quiet mode.\n\n",
    "PELKARO -m TENNISM.DEF -r -u TENNISU.DEF -ku 90 -l PELKARO.LOG\n",
    " Renumbers msgs in the file TENNISM.DEF, adjusts the last msg read pointers\n",
    " in the file TENNISU.DEF. Deletes users that have not logged on for 90 days.\n",
    " Writes activities and deleted users to PELKARO.LOG.\n\n",
    "PELKARO -m TENNISM.DEF -fix\n",
    " Repair header & node records of messages file TENNISM.DEF.\n",
};

// The option words, in the order they are tried.
enum class Word { kM, kKM, kMM, kR, kS, kPIP, kFIX, kU, kKU, kXU, kQ, kL, kW, kNone };
// Must keep the order of Word, because word_of turns the position of a match straight into the
// enum value. kNone stays last, as it also serves as the number of words.
const char* const kWords[] = {"-M", "-KM", "-MM", "-R", "-S", "-PIP", "-FIX",
                              "-U", "-KU", "-XU", "-Q", "-L", "-W"};

// Changes only the letters a to z; other bytes pass through as they are, whatever the locale.
std::string upper_cased(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// Only a whole word matches, so a value joined to its option, as in "-KM60", gives kNone.
Word word_of(const std::string& upper) {
  for (int i = 0; i < static_cast<int>(Word::kNone); ++i) {
    if (upper == kWords[i]) return static_cast<Word>(i);
  }
  return Word::kNone;
}

// A new option with a value has to be listed here too. Otherwise its value stays empty and the
// argument meant for it is read as the next option word.
bool takes_value(Word w) {
  switch (w) {
    case Word::kM:
    case Word::kKM:
    case Word::kMM:
    case Word::kU:
    case Word::kKU:
    case Word::kXU:
    case Word::kL:
    case Word::kW:
      return true;
    default:
      return false;
  }
}

void open_log(Run& run, const std::string& name) {
  auto file = run.platform.fs.open(name, OpenMode::kAppend);
  if (!file) {
    // An earlier -l may have opened a log. It is closed here, so after a failed -l the run goes on
    // without one.
    run.log.close();
    run.platform.console.write("\n!Cannot open logfile.\n");
    return;
  }
  run.log.open(std::move(file));
  log_line(run, "Begin PELKARO v2.01", false, LogLevel::kRun);
}

// Takes off one separator at most: "E:\" becomes "E:", and "/" becomes empty. The test for an
// empty string comes first because back() needs a character.
std::string without_trailing_separator(std::string dir) {
  if (!dir.empty() && (dir.back() == '\\' || dir.back() == '/')) dir.pop_back();
  return dir;
}

}  // namespace

// Examples: "60" gives 60, "-5" becomes 65531 and wraps back to -5, "40000" gives -25536, and
// "70000" gives 4464. Text without digits gives 0.
int16_t option_number(const std::string& text) {
  size_t at = 0;
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
  uint32_t value = 0;  // kept modulo 65536 as the digits come
  while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
    // Reducing at each digit keeps the product small: at most 65535 * 10 + 9 = 655359, so a string
    // of any length fits in 32 bits.
    value = (value * 10 + static_cast<uint32_t>(text[at] - '0')) & 0xFFFF;
    ++at;
  }
  if (negative) value = (0x10000 - value) & 0xFFFF;
  return wrap16(static_cast<int32_t>(value));
}

void show_usage(Run& run) {
  Console& console = run.platform.console;
  for (const char* text : kUsage) console.write(text);
  console.read_key();
  for (const char* text : kExamples) console.write(text);
}

void parse_command_line(Run& run, const std::vector<std::string>& args) {
  RunOptions& o = run.opts;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string word = upper_cased(args[i]);
    const Word w = word_of(word);
    // An unknown word is skipped without a message, and the pass goes on with the next argument.
    if (w == Word::kNone) continue;
    std::string value;
    if (takes_value(w)) {
      if (i + 1 >= args.size()) {
        run.platform.console.write("Bad argument for switch \"" + word +
                                   "\"\n, please perform RTFM\n");
        // Throws ExitRequest, so the remaining arguments are not read; run_program catches it and
        // closes a log that was opened before.
        end_program(kExitBadArgumentOrMemory);
      }
      // The next argument is taken whatever it looks like: in "-km -q" the "-q" becomes the value,
      // converts to 0, and quiet stays off.
      value = args[++i];
    }
    switch (w) {
      case Word::kM:
        o.msg_file_name = upper_cased(value);
        break;
      case Word::kKM:
        o.max_msg_age = option_number(value);
        // Either limit, -km or -mm, asks for the message phase. -m alone only names the file,
        // while -r starts the phase through its own flag in run_phases.
        o.msg_phase_wanted = true;
        break;
      case Word::kMM:
        o.max_msgs = option_number(value);
        o.msg_phase_wanted = true;
        break;
      case Word::kR:
        o.renumber = true;
        break;
      case Word::kS:
        o.save_old = true;
        break;
      case Word::kPIP:
        // run_phases clears work_dir_given after the whole line is read, so -pip overrides -w in
        // either order.
        o.pack_in_place = true;
        break;
      case Word::kFIX:
        o.fix = true;
        break;
      case Word::kU:
        o.user_file_name = upper_cased(value);
        break;
      case Word::kKU:
        o.max_idle_days = option_number(value);
        o.user_phase_wanted = true;
        break;
      case Word::kXU:
        o.exempt_level = option_number(value);
        break;
      case Word::kQ:
        o.quiet = true;
        break;
      case Word::kL:
        // The log name is used as typed, unlike the message file, user file and work directory
        // names, which are upper-cased.
        open_log(run, value);
        break;
      case Word::kW:
        o.work_dir = upper_cased(without_trailing_separator(value));
        o.work_dir_given = true;
        break;
      case Word::kNone:
        break;
    }
  }
}

}  // namespace pelkaro
