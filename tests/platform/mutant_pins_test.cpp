// Behaviour that the mutation run (tools/mutate.sh) found no test pinning.
#include <gtest/gtest.h>

#include "platform/host_path.h"
#include "testing/mem_file_system.h"

namespace pelkaro {
namespace {

// Every letter from a to z matches its capital either way round, the last
// letters of the alphabet included.
TEST(HostPathPins, EveryLetterMatchesItsCapitalInBothDirections) {
  MemFileSystem fs;
  fs.add_file("/srv/abcdefghijklm/nopqrstuvwxyz.def", {});
  fs.add_file("/srv/NOPQRSTUVWXYZ/ABCDEFGHIJKLM.DEF", {});
  EXPECT_EQ(resolve_existing(fs, "/SRV/ABCDEFGHIJKLM/NOPQRSTUVWXYZ.DEF"),
            "/srv/abcdefghijklm/nopqrstuvwxyz.def");
  EXPECT_EQ(resolve_existing(fs, "/srv/nopqrstuvwxyz/abcdefghijklm.def"),
            "/srv/NOPQRSTUVWXYZ/ABCDEFGHIJKLM.DEF");
}

}  // namespace
}  // namespace pelkaro
