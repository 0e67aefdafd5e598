// A users file that belongs to a sample conference, for demonstrations and
// timing: users at their hash slots, some slots empty, NEWUSER placeholders,
// locked-out, exempt and idle users, and last-read pointers around the
// message numbers of the message file.
#pragma once

#include <cstdint>
#include <vector>

namespace pelkaro {

// The users file's bytes: `slot_count` records (1 to 32766) holding up to
// `users` users, each placed by the probe sequence for its name (a user that
// finds no slot is left out), and a few placeholders in slots left free.
// Security levels: about 1 user in 12 locked out (0 or below), 1 in 10 at 10
// or above (exempt with -xu 10), the rest 1 to 9. About a third last logged
// on 100 to 400 days before `today` (a day number), the rest within 60 days.
// Last-read pointers lie between 0 and `highest_msg_number` + 5, most near
// the top. The same seed always gives the same file.
std::vector<uint8_t> make_sample_users_file(uint32_t seed, int slot_count, int users,
                                            int16_t highest_msg_number, int16_t today);

}  // namespace pelkaro
