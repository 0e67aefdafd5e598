/*
 * Holds the program's fixed screen texts and prints the two-part usage screen. The banner, version
 * and help texts are single strings that the header makes visible to other code, while the option
 * list, the key prompt and the examples stay private here and come out only through show_usage.
 * That function writes the option list to the console, puts the prompt out through the progress
 * object, waits for a key if someone can press one, and then writes the examples. No state is kept
 * between calls, but the order of those steps matters, because the examples take over the row the
 * prompt stood on.
 */
#include "program/usage.h"

#include "base/version.h"

namespace pelkaro {

// PELKARO_VERSION has to be a string literal macro, since the compiler joins it with the literals
// around it into one array. Keep the blank before the macro: without it C++ reads the name as a
// suffix of the literal and the text no longer compiles. A const at namespace scope is private to
// its source file by default; the extern declaration in usage.h is what lets other files link to
// this one. The text ends in two line feeds, so a blank row separates it from whatever is printed
// next.
const char kBanner[] = "\n     PELKARO v" PELKARO_VERSION
                       " of Januari 5, 1992 - a maintenance utility for ZOLB-PC.\n"
                       "     Host edition: DOS conference files kept on a POSIX system.\n\n";

// Takes its number from the same macro as the banner, so the two cannot disagree. The name and
// version stand alone on the first row, with the licence on the second.
const char kVersionText[] =
    "PELKARO v" PELKARO_VERSION
    "\n"
    "Copyright 2026 The PELKARO developers. Expat licence; there is NO WARRANTY.\n";

// The option ranges are the ones the command line checks; the texts fit 80 columns.
const char kHelpText[] =
    "Usage: pelkaro [OPTION]...\n"
    "  or:  pelkaro -check -m MSGFILE [-u USRFILE] [-q]\n"
    "  or:  pelkaro -undo -m MSGFILE [-u USRFILE] [-n]\n"
    "Purge, renumber and repair the message file of a bulletin-board conference,\n"
    "and clean the users file that goes with it. Without arguments pelkaro shows\n"
    "the host's own usage screen.\n"
    "\n"
    "Files:\n"
    "  -m MSGFILE      the message file to work on; every phase needs it\n"
    "  -u USRFILE      the users file; the user pass runs only with -ku\n"
    "  -l LOGFILE      append the activity log to LOGFILE (default: no log)\n"
    "  -w WORKDIR      make the temporary files in WORKDIR (default: beside the\n"
    "                  data files; ignored with -pip)\n"
    "  -report FILE    append a record of the run, one line of JSON, to FILE\n"
    "                  (with -n and -check too)\n"
    "\n"
    "Message phase, started by -km, -mm or -r:\n"
    "  -km N           remove the messages more than N days old\n"
    "                  (N = 1...32767; default 32000)\n"
    "  -mm N           then remove the oldest until at most N are left\n"
    "                  (N = 1...32767; default 999; after -fix only when given)\n"
    "  -r              renumber the messages 1, 2, 3 ...; give -u and -ku too, so\n"
    "                  that the users' last-read pointers follow the new numbers\n"
    "  -s              append the removed messages to the archive NAME.NNN (the\n"
    "                  message file's name, the day of the year as extension)\n"
    "  -pip            pack in place: write over the message file itself, without\n"
    "                  a temporary file\n"
    "\n"
    "User pass, started by -ku:\n"
    "  -ku N           delete the users who have not logged on for more than\n"
    "                  N days (N = 1...32767; default 32000)\n"
    "  -xu N           keep the users of security level N or higher\n"
    "                  (N = -32768...32767; default 32000)\n"
    "\n"
    "Repair:\n"
    "  -fix            rebuild the message file's HEADER and NODE records: asks for\n"
    "                  the node count and the security level, then renumbers\n"
    "\n"
    "Other:\n"
    "  -q              quiet: one mark per 32 items instead of a line for each\n"
    "  -n              dry run: show what the run would do, and write nothing\n"
    "  -bak            keep the message file and the users file that the run\n"
    "                  replaces beside them (NAME.$$B, NAME.$$C), for -undo\n"
    "  -undo           put back the files as they were before the last -bak run\n"
    "                  (give its -m and -u); refused when any changed since\n"
    "  -check          health check: report every problem found, and write\n"
    "                  nothing; no phase runs\n"
    "  -h, -?, --help  show this help and exit\n"
    "      --version   show the version and the licence, and exit\n"
    "\n"
    "Option words are matched without regard to case; the value of an option is\n"
    "the next argument. Lines that report a failure begin with '!' and go to\n"
    "standard error; everything else goes to standard output.\n"
    "\n"
    "Exit status:\n"
    "  0  every phase asked for completed (also after this help and --version)\n"
    "  1  the message file's HEADER record is inconsistent: repair it with -fix\n"
    "  2  a word that is no option, an option without its value or with a bad\n"
    "     one, -m and -u naming one file, or no memory for a table\n"
    "  3  something asked for did not complete, standard output included: the\n"
    "     lines on standard error say what; the data files are always whole,\n"
    "     old or new\n"
    "  4  -check found a problem\n"
    "\n"
    "Full documentation: man pelkaro\n";

namespace {

// Every entry carries its own line ends, because show_usage writes the entries one after another
// and adds nothing between them. The heading entry fills four rows and the twenty entries after it
// one row each, 24 in all, so the key prompt lands on the 25th row counted from the heading. A
// further entry pushes the prompt down by one row. An option that needs two rows has its second as
// a separate entry, indented to line up with the descriptions.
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
    " -n            dry run: show what the run would do, write nothing.\n",
    " -check        health check: report every problem found, write nothing.\n",
    " -report file  append a record of the run (one line of JSON) to file.\n",
    " -bak          keep the replaced msgfile and usrfile, for -undo.\n",
    " -undo         put back the files as they were before the last -bak run.\n",
};

// Stands at the foot of the first screen while a key is awaited; the next
// screen starts over it.
constexpr const char* kPressAKey = "Press any key to continue...";

const char* const kExamples[] = {
    "Some Examples:           \n",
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

}  // namespace

// The key wait is the only conditional step. With input or output redirected, the option list, the
// prompt and the examples follow each other without a pause, so a script never hangs here. The key
// itself is ignored: whichever one is pressed, the examples come next.
void show_usage(Console& console, Progress& progress) {
  // The loop takes its bounds from the array, so an entry can be added or removed without a count
  // or an end marker to keep in step.
  for (const char* text : kUsage) console.write(text);
  // Has to come before the wait, or the reader would face a halted screen with no hint why. The
  // text has no line end, which leaves the output position on the prompt's own row.
  progress.append(kPressAKey);
  // Someone reads the screen and can press a key only when both ends are a terminal.
  if (console.input_is_terminal() && console.output_is_terminal()) console.read_key();
  // Belongs after the wait, so that the prompt's row is not given up while the reader is still on
  // the first screen. It runs without a key wait too, since the prompt was put out in that case as
  // well.
  progress.line_start();
  // Relies on the return to the line start just before it: otherwise the first entry would be
  // joined to the prompt, as "continue...Some Examples:".
  for (const char* text : kExamples) console.write(text);
}

}  // namespace pelkaro
