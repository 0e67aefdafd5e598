// Names for the cases of a parameterised test whose rows carry no name of
// their own: the option words of the row, so that a failing case reads as
// "mm_200" rather than as "/1".
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace pelkaro {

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
      for (char c : word.substr(first))
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    }
    return name.empty() ? "no_options" : name;
  }
};

}  // namespace pelkaro
