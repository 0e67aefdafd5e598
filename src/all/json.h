// A small reader of one JSON text: the line that a run of the program
// appends to its report, read back for the night's table and metrics.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pelkaro::all {

struct Json {
  enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject };
  Kind kind = Kind::kNull;
  bool boolean = false;
  double number = 0;
  std::string text;  // a string's value, in UTF-8
  std::vector<Json> items;
  std::vector<std::pair<std::string, Json>> members;
};

// Reads one JSON value that fills `text` (white space around it allowed);
// false when the text is not JSON (RFC 8259) or nests deeper than 64.
bool parse_json(std::string_view text, Json& out);

// The member `key` of an object, nullptr when there is none or `value` is
// no object; when a key occurs twice, the last one.
const Json* member(const Json* value, std::string_view key);

}  // namespace pelkaro::all
