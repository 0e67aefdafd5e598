// Names for the cases of a parameterised test: the name a row carries, or
// for rows that carry no name of their own the option words of the row, so
// that a failing case reads as "mm_200" rather than as "/1".
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace pelkaro {

// `text` as a test name: every character that a test name cannot hold made a '_'.
inline std::string test_name_of(const std::string& text) {
  std::string name = text;
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

// Names each case by the `name` of its row: the namer of
// INSTANTIATE_TEST_SUITE_P for a table whose rows carry their names.
struct RowName {
  template <typename Param>
  std::string operator()(const testing::TestParamInfo<Param>& info) const {
    return test_name_of(info.param.name);
  }
};

// The same, for rows that carry their name as `label`.
struct RowLabel {
  template <typename Param>
  std::string operator()(const testing::TestParamInfo<Param>& info) const {
    return test_name_of(info.param.label);
  }
};

// The words of `param.args` joined by '_', each without its leading '-' and
// with every character that a test name cannot hold made a '_'; "no_options"
// for a row without words.
struct OptionWordsName {
  template <typename Param>
  std::string operator()(const testing::TestParamInfo<Param>& info) const {
    std::string name;
    for (const std::string& word : info.param.args) {
      const size_t first = word.find_first_not_of('-');
      if (first == std::string::npos) continue;
      if (!name.empty()) name += '_';
      name += test_name_of(word.substr(first));
    }
    return name.empty() ? "no_options" : name;
  }
};

}  // namespace pelkaro
