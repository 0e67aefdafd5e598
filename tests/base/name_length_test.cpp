// The length limit of the names the program forms, on both sides: a
// temporary file name of kMaxPathName characters is taken, one more is
// refused, whether the name comes from the data file's name or from a work
// directory.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "base/file_names.h"
#include "support/case_names.h"

namespace pelkaro {
namespace {

struct LengthCase {
  const char* name;
  bool work_dir;          // the name is formed in a work directory
  size_t part;            // length of the directory part (and of the data name's base)
  const char* data_tail;  // behind the directory part of the data name
  size_t formed;          // length of the name formed, 0 when refused
};

std::string data_name(const LengthCase& c) {
  return c.work_dir ? "bbs/TENNISM.DEF" : std::string(c.part, 'D') + c.data_tail;
}

class NameLength : public testing::TestWithParam<LengthCase> {};

TEST_P(NameLength, TakenUpToTheLimitRefusedPastIt) {
  const LengthCase& c = GetParam();
  std::optional<std::string> work;
  if (c.work_dir) work = std::string(c.part, 'W');
  const std::optional<std::string> formed = temp_file_name(work, data_name(c), ".$$M");
  if (c.formed == 0) {
    EXPECT_FALSE(formed) << *formed;
    return;
  }
  ASSERT_TRUE(formed);
  EXPECT_EQ(formed->size(), c.formed);
  const std::string want =
      c.work_dir ? *work + "\\PELKARO.$$M" : with_extension(data_name(c), ".$$M");
  EXPECT_EQ(*formed, want);
}

// "\PELKARO.$$M" is 12 characters; ".$$M" replaces ".DEF" (same length) or
// is appended to a name without one (4 more).
INSTANTIATE_TEST_SUITE_P(
    Limits, NameLength,
    testing::Values(LengthCase{"work_dir_at_the_limit", true, 247, "", 259},
                    LengthCase{"work_dir_one_past", true, 248, "", 0},
                    LengthCase{"extension_replaced_at_the_limit", false, 247, "/TENNISM.DEF", 259},
                    LengthCase{"extension_replaced_one_past", false, 248, "/TENNISM.DEF", 0},
                    LengthCase{"extension_appended_at_the_limit", false, 245, "/TENNISMSG", 259},
                    LengthCase{"extension_appended_one_past", false, 246, "/TENNISMSG", 0},
                    LengthCase{"short_name", false, 3, "/M.DEF", 9}),
    RowName());

}  // namespace
}  // namespace pelkaro
