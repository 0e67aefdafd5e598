// The console: formatted output, one key without echo, and a line typed at a prompt.
#pragma once

#include <string>
#include <string_view>

namespace pelkaro {

class Console {
 public:
  virtual ~Console() = default;
  virtual void write(std::string_view text) = 0;
  // Pushes buffered output out (before a prompt, at the end of the program).
  virtual void flush() = 0;
  // Waits for one key and returns it, or -1 when the input has ended.
  // Never echoes the key.
  virtual int read_key() = 0;
  // Reads one line (without its line end); false when the input has ended
  // before any character of a line.
  virtual bool read_line(std::string* line) = 0;
};

}  // namespace pelkaro
