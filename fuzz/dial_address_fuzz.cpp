// splitDialAddress (common/dial) against a reference written from the rules of a dial address:
// "host:port" or "[host]:port"; the port a decimal number up to 65535 or a service name; a NUL
// byte in the host refused; every failure a "dial tcp" text (core/dial_failure_text). Accepted
// addresses must also split again to the same host and port once written back.
//
// Input: the address, every byte of it. The services database is a fixed table ("ssh" 22,
// "http" 80, "max" 65535), so the outcome depends on the input alone.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/dial.hpp"
#include "core/dial_failure_text.hpp"
#include "fuzz/fuzz_support.hpp"

namespace {

std::optional<uint16_t> Services(const std::string& name) {
  if (name == "ssh") return 22;
  if (name == "http") return 80;
  if (name == "max") return 65535;
  return std::nullopt;
}

struct Outcome {
  bool ok = false;
  std::string host;
  uint32_t port = 0;
  std::string error;
};

bool Has(std::string_view s, char c) { return s.find(c) != std::string_view::npos; }

Outcome Reference(std::string_view a) {
  Outcome out;
  const auto bad = [&](std::string_view why) {
    out.error = "dial tcp: address " + std::string(a) + ": " + std::string(why);
    return out;
  };
  if (!Has(a, ':')) return bad("missing port in address");
  std::string_view host, port;
  if (a[0] == '[') {
    const size_t close = a.find(']');
    if (close == std::string_view::npos) return bad("missing ']' in address");
    const std::string_view after = a.substr(close + 1);  // must be ":" and the port
    if (after.empty() || after[0] != ':') return bad("missing port in address");
    if (Has(after.substr(1), ':')) return bad("too many colons in address");
    if (Has(a.substr(1), '[')) return bad("unexpected '[' in address");
    if (Has(after, ']')) return bad("unexpected ']' in address");
    host = a.substr(1, close - 1);
    port = after.substr(1);
  } else {
    const size_t colon = a.rfind(':');
    host = a.substr(0, colon);
    port = a.substr(colon + 1);
    if (Has(host, ':')) return bad("too many colons in address");
    if (Has(a, '[')) return bad("unexpected '[' in address");
    if (Has(a, ']')) return bad("unexpected ']' in address");
  }
  if (Has(host, '\0')) {
    out.error = "dial tcp: lookup " + std::string(host) + ": no such host";
    return out;
  }
  if (port.empty()) return bad("missing port in address");
  bool digits = true;
  for (char c : port) digits = digits && c >= '0' && c <= '9';
  if (digits) {
    // Leading zeros do not count; past five significant digits it is too large anyway.
    const size_t first = port.find_first_not_of('0');
    const std::string_view significant =
        first == std::string_view::npos ? std::string_view("0") : port.substr(first);
    if (significant.size() > 5 || std::stoul(std::string(significant)) > 65535) {
      out.error = "dial tcp: address " + std::string(port) + ": invalid port";
      return out;
    }
    out.port = static_cast<uint32_t>(std::stoul(std::string(significant)));
  } else {
    const std::optional<uint16_t> p = Services(std::string(port));
    if (!p) {
      out.error = "dial tcp: lookup tcp/" + std::string(port) + ": unknown port";
      return out;
    }
    out.port = *p;
  }
  out.ok = true;
  out.host = std::string(host);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  const auto got = common::splitDialAddress(in, Services);
  const Outcome want = Reference(in);
  const std::string error = got.ok() ? std::string() : vorn::addressErrorText(got.error());

  fuzz::check(got.ok() == want.ok, "accepted where the reference refuses, or the reverse",
              got.ok() ? got->host : error);
  if (!got.ok()) {
    fuzz::check(error == want.error, "error text differs from the reference", error);
    fuzz::check(error.rfind("dial tcp", 0) == 0, "error text is not a dial text", error);
    return 0;
  }
  fuzz::check(got->host == want.host, "host differs from the reference", got->host);
  fuzz::check(got->port == want.port, "port differs from the reference", in);
  fuzz::check(!Has(got->host, '\0'), "a host with a NUL byte was accepted", got->host);

  // Written back in the usual form, the address splits to the same target.
  const bool v6 = got->host.find(':') != std::string::npos;
  const std::string again = (v6 ? "[" + got->host + "]" : got->host) + ":" +
                            std::to_string(got->port);
  const auto back = common::splitDialAddress(again, Services);
  fuzz::check(back.ok() && back->host == got->host && back->port == got->port,
              "the address written back splits differently", again);
  return 0;
}
