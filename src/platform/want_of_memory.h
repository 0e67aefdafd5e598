// What the program does when memory cannot be had outside the allocator's
// ordinary answers: a string, a list or a file's buffer that the standard
// library asks for and does not get.
//
// No such request may end the program by surprise, and none may throw: the
// program is sound built without exceptions too. The program answers every
// failed request (through the standard library's new handler) in two steps:
//  1. The first time, it gives up a reserve of memory that it took at the
//     start, and the request is tried again and met. From then on the
//     allocator refuses its large blocks (tables, message buffers) until the
//     reserve can be taken again, so the run meets the shortage on its
//     ordinary paths: a table that cannot be had, a batch written out early,
//     an archive that is cut back. The reserve pays for the small requests
//     on the way there.
//  2. When memory is wanted again with the reserve gone, the run ends at
//     once and allocates nothing more: the console's pending output and a
//     fixed Alert line go out, the temporary files this run made and still
//     owns are deleted (it holds their locks until it ends, so no other run
//     can have taken them), and the process exits with the code given.
//
// A rewrite in place must never stop halfway: it begins only with the
// reserve held (else the run ends there, before the first write), and as
// the allocator gives no block without the reserve, the reserve covers the
// little the rewrite asks of the library (a list of buffered messages, a
// line of text). Should it still run dry, the Alert line says that the
// message file may be damaged.
#pragma once

#include <string>

#include "platform/file.h"

namespace pelkaro {

// The memory given up at the first failed request.
constexpr size_t kMemoryReserveBytes = 1024 * 1024;

// Takes the stack the program needs and the reserve, and makes the
// program's answer the one above. Before
// the run ends for want of memory it calls `last_words(context)` (when
// given), which must not allocate: the console's pending output. Ends the
// process with `exit_code` when even the reserve cannot be had.
void guard_against_want_of_memory(int exit_code, void (*last_words)(void*), void* context);

// True when the reserve is held, taken again now if it had been given up;
// the allocator asks before each block. Always true before the guard.
bool memory_reserve_held();

// A temporary file this run made (`path`, the file `id`) and will place or
// delete itself: ended for want of memory, the run deletes it when the name
// still refers to that file. A few files at once, paths up to 4095 bytes;
// more are not recorded.
void own_temporary_file(const std::string& path, const FileIdentity& id);
// The file is placed, deleted, or kept on purpose (named by a placement
// record for the next run): no longer this run's to delete.
void disown_temporary_file(const std::string& path);

// The rewrite in place begins: with the reserve held, or the run ends here.
void begin_writing_in_place();
void end_writing_in_place();

// Ends the run for want of memory, as described above.
[[noreturn]] void end_for_want_of_memory();

}  // namespace pelkaro
