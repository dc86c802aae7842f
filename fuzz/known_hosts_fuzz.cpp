// The known_hosts reader: KnownHosts::Parse, Check, preferredHostKeyAlgorithms, the lookup of
// many hosts at once (listings) and coverage.
//
// Input: byte 0 (% 4) picks the port (22, 2222, 1, 65535), byte 1 the length of the host name
// (% 32), then the host name, byte n the length of the key blob (% 64), the key blob; the rest
// is the file.
//
// Checks, besides running every lookup: the preferred algorithms are a comma-separated list
// without empty or repeated names (checked when the file has no comma at all, since a key
// type read from the file may itself hold one); and after appending a line that lists a key for the host
// (its name in mixed case, "[host]:port" for other ports), that key is never "unknown" or
// "changed" for it, and its type is among the preferred algorithms unless it is revoked; the
// host's lines found in one batch with others are those found for it alone, and are taken
// from the batch's table afterwards; a key recognised means the host has a usable key.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "common/base64.hpp"
#include "common/known_hosts.hpp"
#include "fuzz/fuzz_support.hpp"

namespace {

void CheckAlgorithmList(const std::string& list) {
  if (list.empty()) return;
  std::set<std::string> seen;
  size_t start = 0;
  for (;;) {
    const size_t comma = list.find(',', start);
    const std::string name = list.substr(start, comma == std::string::npos ? comma : comma - start);
    fuzz::check(!name.empty(), "empty name among the preferred algorithms", list);
    fuzz::check(seen.insert(name).second, "repeated preferred algorithm", list);
    if (comma == std::string::npos) return;
    start = comma + 1;
  }
}

bool Lists(const std::string& list, std::string_view name) {
  size_t start = 0;
  for (;;) {
    const size_t comma = list.find(',', start);
    const std::string_view item =
        std::string_view(list).substr(start, comma == std::string::npos ? comma : comma - start);
    if (item == name) return true;
    if (comma == std::string::npos) return false;
    start = comma + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  fuzz::ByteReader in(data, size);
  static constexpr int kPorts[] = {22, 2222, 1, 65535};
  const int port = kPorts[in.U8() % 4];
  const std::string host(in.Bytes(in.U8() % 32));
  const std::string blob(in.Bytes(in.U8() % 64));
  const std::string_view text = in.rest();

  const common::KnownHosts kh = common::KnownHosts::parse(text);
  (void)kh.check(host, port, blob);
  const bool commaFree = text.find(',') == std::string_view::npos;
  const std::string fromText = kh.preferredHostKeyAlgorithms(host, port);
  if (commaFree) CheckAlgorithmList(fromText);

  // A plain name: letters, digits, dots and dashes, compared without regard to ASCII case.
  std::string name, lookup;
  for (char c : host) {
    const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    if ((lower >= 'a' && lower <= 'z') || (lower >= '0' && lower <= '9') || c == '.' || c == '-') {
      name.push_back(c);
      lookup.push_back((name.size() % 2 == 0) ? lower : c);
    }
  }
  if (name.empty()) return 0;
  // The key type: printable, without blanks, '#' or ',' (which no algorithm name holds); a
  // blob that carries it.
  std::string type;
  for (char c : blob) {
    if (c > ' ' && c < 0x7F && c != '#' && c != ',') type.push_back(c);
  }
  if (type.empty()) type = "ssh-ed25519";
  std::string key;
  const uint32_t n = static_cast<uint32_t>(type.size());
  key.push_back(static_cast<char>(n >> 24));
  key.push_back(static_cast<char>(n >> 16));
  key.push_back(static_cast<char>(n >> 8));
  key.push_back(static_cast<char>(n));
  key += type;
  key += blob;

  std::string file(text);
  file += "\n";
  file += port == 22 ? name : "[" + name + "]:" + std::to_string(port);
  file += " " + type + " ";
  common::base64Encode(key, file);
  file += "\n";

  const common::KnownHosts with = common::KnownHosts::parse(file);
  const common::KnownHosts::Verdict v = with.check(lookup, port, key);
  fuzz::check(v == common::KnownHosts::Verdict::Match || v == common::KnownHosts::Verdict::Revoked,
              "a listed key is not recognised", file);
  const std::string preferred = with.preferredHostKeyAlgorithms(lookup, port);
  if (commaFree) CheckAlgorithmList(preferred);
  if (v == common::KnownHosts::Verdict::Match) {
    fuzz::check(Lists(preferred, type), "a listed key type is not preferred", preferred);
  }

  const common::KnownHosts::Listing alone = with.listing(lookup, port);
  fuzz::check(v != common::KnownHosts::Verdict::Match ||
                  with.coverage(alone) == common::KnownHosts::Coverage::usable,
              "a recognised key leaves the host without a usable one", file);
  const common::KnownHosts batched = common::KnownHosts::parse(file);
  const auto found = batched.listings({{host, port}, {lookup, port}, {name, 22}, {host, port}});
  fuzz::check(found[1] == alone && found[3] == found[0], "a batch finds other lines", file);
  fuzz::check(found[0] == with.listing(host, port) && found[2] == with.listing(name, 22),
              "a batch finds other lines", file);
  const size_t passes = batched.hashedPasses();
  fuzz::check(batched.listing(lookup, port) == alone && batched.hashedPasses() == passes,
              "a host found in a batch is looked for again", file);
  return 0;
}
