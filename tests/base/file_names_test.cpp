/*
 * Checks how the names of temporary and record files are formed from a data file's name, and
 * whether a derived name still lies in the data file's directory. Names are handled as text, with
 * "/", "\" and a drive's ":" ending the directory part, so dots before them must not be taken for
 * an extension. The tables feed one parameterized test each; the single tests cover the placement
 * record, a separate work directory and the length limit.
 */
#include "base/file_names.h"

#include <gtest/gtest.h>

#include <string>

#include "support/case_names.h"

namespace pelkaro {
namespace {

// --- Names formed from a data file's name ---------------------------------

struct DerivedCase {
  const char* name;
  const char* data_name;
  const char* ext;
  const char* derived;
};

class DerivedNames : public testing::TestWithParam<DerivedCase> {};

// Without a work directory temp_file_name() must agree with with_extension(). A dot that begins
// the file's own name starts no extension, so ".tennis" becomes ".tennis.$$M", while ".tennis.def"
// loses its ".def".
TEST_P(DerivedNames, ReplaceOnlyTheExtensionOfTheFilesOwnName) {
  const DerivedCase& c = GetParam();
  EXPECT_EQ(with_extension(c.data_name, c.ext), c.derived);
  EXPECT_EQ(temp_file_name(std::nullopt, c.data_name, c.ext),
            std::optional<std::string>(c.derived));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DerivedNames,
    testing::Values(
        DerivedCase{"plain", "TENNISM.DEF", ".$$M", "TENNISM.$$M"},
        DerivedCase{"no_extension", "MESSAGES", ".$$M", "MESSAGES.$$M"},
        DerivedCase{"dotted_directory_slash", "bbs.d/MESSAGES", ".$$M", "bbs.d/MESSAGES.$$M"},
        DerivedCase{"dotted_directory_backslash", "C:\\BBS.1\\MESSAGES", ".$$U",
                    "C:\\BBS.1\\MESSAGES.$$U"},
        DerivedCase{"hidden_directory", "~/.bbs/USERS", ".$$U", "~/.bbs/USERS.$$U"},
        DerivedCase{"dots_in_both", "bbs.d/TENNISM.DEF", ".$$M", "bbs.d/TENNISM.$$M"},
        DerivedCase{"last_dot_of_two", "bbs.d/MSG.OLD.DEF", ".$$M", "bbs.d/MSG.OLD.$$M"},
        DerivedCase{"drive_only", "A.B:MESSAGES", ".$$M", "A.B:MESSAGES.$$M"},
        DerivedCase{"hidden_file", "bbs.d/.tennis", ".$$M", "bbs.d/.tennis.$$M"},
        DerivedCase{"hidden_file_with_extension", "/srv/.tennis.def", ".$$M", "/srv/.tennis.$$M"}),
    RowName());

TEST(DerivedNames, PlacementRecordLiesBesideAnExtensionlessMessageFile) {
  EXPECT_EQ(placement_record_name("bbs.d/MESSAGES"), "bbs.d/MESSAGES.$$I");
  EXPECT_EQ(placement_record_name("/srv/bbs.d/TENNISM.DEF"), "/srv/bbs.d/TENNISM.$$I");
}

// In a work directory the data file's name is dropped and just the extension is kept, so two data
// files using the same directory and extension get the same temporary name. The join is a
// backslash even after a path written with "/".
TEST(DerivedNames, AWorkDirectoryGivesItsOwnFixedName) {
  EXPECT_EQ(temp_file_name(std::string("/tmp/work.d"), "bbs.d/MESSAGES", ".$$M"),
            std::optional<std::string>("/tmp/work.d\\PELKARO.$$M"));
}

TEST(DerivedNames, ANameLongerThanAPathCanHoldIsRefusedNotCut) {
  const std::string dir(250, 'D');
  // 250 + 1 + 4 + 4 = 259 characters, exactly the limit. One more letter in the next line is
  // refused, and so is the work directory's name with 250 + 12 = 262.
  EXPECT_EQ(temp_file_name(std::nullopt, dir + "/" + "MSGS", ".$$M")->size(), kMaxPathName);
  EXPECT_FALSE(temp_file_name(std::nullopt, dir + "/" + "MSGS1", ".$$M"));
  EXPECT_FALSE(temp_file_name(dir, "MESSAGES", ".$$M"));
}

// --- Where a derived file lies --------------------------------------------

struct BesideCase {
  const char* name;
  const char* data;
  const char* derived;
  bool beside;
};

class LiesBeside : public testing::TestWithParam<BesideCase> {};

// "bbs.$$M" is what cutting "bbs.d/MESSAGES" at its last dot would give, a file one directory too
// high. A name of ".." is refused on either side, even where the text before it matches, because
// it stands for a directory and not a file.
TEST_P(LiesBeside, OnlyAFileInTheDataFilesOwnDirectory) {
  const BesideCase& c = GetParam();
  EXPECT_EQ(lies_beside(c.data, c.derived), c.beside);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LiesBeside,
    testing::Values(BesideCase{"same_directory", "bbs.d/MESSAGES", "bbs.d/MESSAGES.$$M", true},
                    BesideCase{"current_directory", "MESSAGES", "MESSAGES.$$M", true},
                    BesideCase{"root", "/MESSAGES", "/MESSAGES.004", true},
                    BesideCase{"parent_directory", "bbs.d/MESSAGES", "bbs.$$M", false},
                    BesideCase{"other_directory", "/srv/a/MSGS", "/srv/b/MSGS.$$M", false},
                    BesideCase{"below_the_data_name", "bbs.d", "bbs.d/.$$M", false},
                    BesideCase{"data_name_is_dot_dot", "bbs.d/..", "bbs.d/..$$M", false},
                    BesideCase{"derived_is_dot_dot", "bbs.d/M", "bbs.d/..", false}),
    RowName());

}  // namespace
}  // namespace pelkaro
