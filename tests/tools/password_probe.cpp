// Calls ReadPassword once with vorn's prompt and prints what it returned on one line, escaped so
// that a test driving a pseudo-terminal can read it back exactly:
//   password=<bytes>   or   error=<text>
// Printable ASCII stands as it is, a backslash as "\\", every other byte as "\xHH".
#include <cstdio>
#include <string>

#include "common/password.hpp"
#include "vorn/config.hpp"

namespace {

std::string escape(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c >= 0x20 && c < 0x7f) {
      out += static_cast<char>(c);
    } else {
      char buf[5];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    }
  }
  return out;
}

}  // namespace

int main() {
  auto r = common::ReadPassword(vorn::kPasswordPrompt);
  std::string line = r ? "password=" + escape(*r) : "error=" + escape(r.error());
  std::printf("%s\n", line.c_str());
  return r ? 0 : 3;
}
