/*
 * Reads JSON text by recursive descent and builds a tree of Json nodes. parse_json clears the
 * result and hands it to a Reader, whose value() looks at the next character and passes on to the
 * matching method; objects and arrays call value() again one level deeper. These methods share the
 * text and the position i_, and a false from object, array, string or number ends the whole parse.
 * The tree is then searched with member().
 */
#include "all/json.h"

#include <cstdlib>

namespace pelkaro::all {

namespace {

// Bounds the recursion of value(), and so the stack it takes: the outermost value has depth 0, a
// value at depth 64 is still read, one at 65 refused.
constexpr int kMaxDepth = 64;

class Reader {
 public:
  explicit Reader(std::string_view text) : s_(text) {}

  bool document(Json& out) {
    if (!value(out, 0)) return false;
    skip_space();
    return i_ == s_.size();
  }

 private:
  void skip_space() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r'))
      ++i_;
  }
  bool take(char c) {
    if (i_ < s_.size() && s_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }
  bool word(std::string_view w) {
    if (s_.substr(i_, w.size()) != w) return false;
    i_ += w.size();
    return true;
  }

  bool value(Json& out, int depth) {
    skip_space();
    if (i_ >= s_.size() || depth > kMaxDepth) return false;
    char c = s_[i_];
    if (c == '{') return object(out, depth);
    if (c == '[') return array(out, depth);
    if (c == '"') {
      out.kind = Json::Kind::kString;
      return string(out.text);
    }
    // Leaves out untouched, which is right only because the callers pass a fresh Json, whose kind
    // is already kNull.
    if (word("null")) return true;
    if (word("true") || word("false")) {
      out.kind = Json::Kind::kBool;
      // i_ is already past the word: four characters back is the t of true but the a of false.
      out.boolean = s_[i_ - 1] == 'e' && s_[i_ - 4] == 't';
      return true;
    }
    out.kind = Json::Kind::kNumber;
    return number(out.number);
  }

  bool object(Json& out, int depth) {
    out.kind = Json::Kind::kObject;
    ++i_;
    skip_space();
    if (take('}')) return true;
    do {
      skip_space();
      std::pair<std::string, Json> m;
      // A name is required after a comma, so a trailing comma as in {"a":1,} fails.
      if (!string(m.first)) return false;
      skip_space();
      if (!take(':') || !value(m.second, depth + 1)) return false;
      out.members.push_back(std::move(m));
      skip_space();
    } while (take(','));
    return take('}');
  }

  bool array(Json& out, int depth) {
    out.kind = Json::Kind::kArray;
    ++i_;
    skip_space();
    if (take(']')) return true;
    do {
      out.items.emplace_back();
      if (!value(out.items.back(), depth + 1)) return false;
      skip_space();
    } while (take(','));
    return take(']');
  }

  // -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
  bool number(double& out) {
    size_t start = i_;
    take('-');
    if (take('0')) {
    } else if (!digits()) {
      return false;
    }
    if (take('.') && !digits()) return false;
    if (take('e') || take('E')) {
      if (!take('+')) take('-');
      if (!digits()) return false;
    }
    // strtod needs a terminated string, which a view into the text is not; the copy also keeps it
    // to the characters matched above.
    std::string copy(s_.substr(start, i_ - start));
    out = std::strtod(copy.c_str(), nullptr);
    return true;
  }
  bool digits() {
    size_t start = i_;
    while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
    return i_ > start;
  }

  bool hex4(unsigned& out) {
    if (s_.size() - i_ < 4) return false;
    out = 0;
    for (int k = 0; k < 4; ++k) {
      char c = s_[i_++];
      unsigned d = c >= '0' && c <= '9'   ? c - '0'
                   : c >= 'a' && c <= 'f' ? c - 'a' + 10
                   : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                          : 16;
      if (d == 16) return false;
      out = out * 16 + d;
    }
    return true;
  }

  bool string(std::string& out) {
    if (!take('"')) return false;
    while (i_ < s_.size()) {
      unsigned char c = s_[i_++];
      if (c == '"') return true;
      if (c < 0x20) return false;
      if (c != '\\') {
        out += static_cast<char>(c);
      } else if (!escape(out)) {
        return false;
      }
    }
    return false;
  }

  bool escape(std::string& out) {
    if (i_ >= s_.size()) return false;
    char c = s_[i_++];
    // The two strings run in parallel: n is at index 5 of kFrom, and kTo holds the line feed at 5.
    static constexpr std::string_view kFrom = "\"\\/bfnrt", kTo = "\"\\/\b\f\n\r\t";
    if (size_t k = kFrom.find(c); k != std::string_view::npos) {
      out += kTo[k];
      return true;
    }
    unsigned code = 0;
    if (c != 'u' || !hex4(code)) return false;
    if (code >= 0xDC00 && code <= 0xDFFF) return false;
    if (code >= 0xD800 && code <= 0xDBFF) {
      unsigned low = 0;
      if (!word("\\u") || !hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
      // Each half carries ten bits: D83D and DE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
      code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
    }
    append_utf8(out, code);
    return true;
  }

  // The first byte tells the length and the later ones carry six bits each: 0x20AC becomes E2 82
  // AC.
  static void append_utf8(std::string& out, unsigned code) {
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xC0 | (code >> 6));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      out += static_cast<char>(0xE0 | (code >> 12));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (code >> 18));
      out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    }
  }

  std::string_view s_;
  size_t i_ = 0;
};

}  // namespace

bool parse_json(std::string_view text, Json& out) {
  out = Json{};
  return Reader(text).document(out);
}

// Takes nullptr so that lookups can be chained through parts that may be absent. The result points
// into the tree of value and lasts only as long as that tree stays unchanged.
const Json* member(const Json* value, std::string_view key) {
  if (value == nullptr || value->kind != Json::Kind::kObject) return nullptr;
  const Json* found = nullptr;
  for (const auto& m : value->members) {
    if (m.first == key) found = &m.second;
  }
  return found;
}

}  // namespace pelkaro::all
