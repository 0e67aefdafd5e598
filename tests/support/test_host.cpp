/*
 * Runs the program in-process on this host and hands its output and files to a test as text.
 * Output is cleared before each run; the file tree is not reset.
 */
#include "support/test_host.h"

#include "program/run_sequence.h"
#include "program/usage.h"

namespace pelkaro {

int TestHost::run(const std::vector<std::string>& args) {
  console.clear_output();
  return run_program(platform, args);
}

std::string TestHost::output_after_banner() const {
  const std::string& out = console.output();
  std::string banner = kBanner;
  // Output that does not begin with the banner comes back whole.
  if (out.compare(0, banner.size(), banner) == 0) return out.substr(banner.size());
  return out;
}

std::string TestHost::file_text(const std::string& path) const {
  auto data = mem.contents(path);
  return std::string(data.begin(), data.end());
}

std::vector<uint8_t> bytes_of(const std::string& text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

}  // namespace pelkaro
