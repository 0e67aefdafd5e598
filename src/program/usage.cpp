#include "program/usage.h"

#include "base/version.h"

namespace pelkaro {

const char kBanner[] = "\n     PELKARO v" PELKARO_VERSION
                       " of Januari 5, 1992 - a maintenance utility for ZOLB-PC.\n"
                       "     Host edition: DOS conference files kept on a POSIX system.\n\n";

const char kVersionLine[] = "PELKARO v" PELKARO_VERSION "\n";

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
    " -n            dry run: show what the run would do, write nothing.\n",
    " -check        health check: report every problem found, write nothing.\n",
    "Press any key to continue...",
};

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

}  // namespace

void show_usage(Console& console) {
  for (const char* text : kUsage) console.write(text);
  if (console.input_is_terminal()) console.read_key();
  for (const char* text : kExamples) console.write(text);
}

}  // namespace pelkaro
