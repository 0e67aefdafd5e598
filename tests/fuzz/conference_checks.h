// What every fuzz target demands of the files a run leaves: a message file
// whose HEADER record loads and whose message chain walks unbroken from
// first_msg_record to next_free_record, the console's summaries telling the
// truth about it, a users file in which every user is found again along its
// probe sequence, and work bounded by the size of the input.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fuzz_host.h"

namespace pelkaro {

// The numbers of the last "Msgs: %05d deleted, %05d active." line.
struct MsgSummary {
  int deleted = 0;
  int active = 0;
};
std::optional<MsgSummary> last_msg_summary(const std::string& console);
// The number of the last "Found %05d active msgs." line.
std::optional<int> last_found_count(const std::string& console);
// The numbers of the last "Usrs: %05d deleted, %05d active (...)" line.
std::optional<MsgSummary> last_user_summary(const std::string& console);

// The messages of a checked message file, in chain order.
struct ChainFacts {
  std::vector<int> numbers;  // msg_number of each message, killed ones included
  int killed = 0;
  int user_count = 0;  // the HEADER record's user_count
};

// Loads the HEADER record of `file` as the program does (aborting when it is
// inconsistent) and walks the chain: every record from first_msg_record on
// is a message's header block with a usable block count, the last one
// ends exactly at next_free_record, and next_free_record - 1 lies in the file.
// Without `walk` only the HEADER record is checked.
ChainFacts check_message_file(const std::vector<uint8_t>& file, const char* what, bool walk = true);

// A rewritten message file against the console of the run that made it (up
// to its user pass, whose users' names may read as a summary): the
// kept messages are as many as the summary says, and the scan's count is the
// summary's deleted plus active, no killed message is left (or, after "Msgfile is empty.", the
// chain is empty). With `renumbered` the messages carry 1, 2, 3 ...
void check_rewritten_message_file(const std::vector<uint8_t>& file, const std::string& console,
                                  bool renumbered);

// A rebuilt users file against the one it came from and the summary: as many
// records, the users of `before` that are in it (last-read pointers aside)
// and as many as the summary says, every user found again by the host's
// lookup of its name, deleted plus active the users of `before`.
void check_rebuilt_users_file(const std::vector<uint8_t>& after, const std::vector<uint8_t>& before,
                              const std::string& console);

// Bytes moved are bounded by a few passes over the input.
void check_work_bounded(const FuzzHost& host, size_t input_size);

// The files of the tree other than `expected`.
std::vector<std::string> unexpected_files(const FuzzHost& host,
                                          const std::vector<std::string>& expected);

}  // namespace pelkaro
