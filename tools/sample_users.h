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
// finds no slot, or none when the file is rebuilt in its own order, is left
// out), and a few placeholders in slots left free.
// Security levels: about 1 user in 12 locked out (0 or below), 1 in 10 at 10
// or above (exempt with -xu 10), the rest 1 to 9. About a third last logged
// on 100 to 400 days before `today` (a day number), the rest within 60 days.
// Last-read pointers lie between 0 and `highest_msg_number` + 5, most near
// the top. The same seed always gives the same file.
//
// With `SampleNames::kHostile` the names make long probe sequences: every
// second byte is 128 or more (a negative step, mostly one of the smallest,
// -3 to -153 on a large file) and half the first bytes are too (a home value
// of 0 or below), so that the probes fall through the values below 1, wrap
// past -32768 and come back from the top of the file.
// With `SampleNames::kClustered` every name has the same first, second,
// middle and last byte: all users share one home and one probe sequence.
enum class SampleNames { kOrdinary, kHostile, kClustered };
std::vector<uint8_t> make_sample_users_file(uint32_t seed, int slot_count, int users,
                                            int16_t highest_msg_number, int16_t today,
                                            SampleNames names = SampleNames::kOrdinary);

// Makes a file from make_sample_users_file one that the health check finds
// clean: a last-read pointer above `highest_msg_number` is lowered to it,
// and a user whom a lookup of the name would not find (a user left out of
// the file can open a gap in another's probe sequence) is left out too,
// until every user left is found. Returns the number of users left.
int tidy_sample_users_file(std::vector<uint8_t>& file, int16_t highest_msg_number);

}  // namespace pelkaro
