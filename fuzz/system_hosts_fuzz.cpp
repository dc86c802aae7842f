// The hosts database read once per run: parseSystemHosts (common/system_hosts) and the
// Resolver's answer from it (common/resolver, common/address_order).
//
// Input: byte 0 (% 32) is the length of the name looked up, then the name; the rest is the
// hosts file.
//
// The reference is c-ares itself: a channel that consults only the hosts file, reading the same
// text from a file (ARES_AI_ENVHOSTS). Both answers (addresses in order, or the error text)
// must be equal. Not compared: texts with a NUL byte, since how c-ares reads past one depends
// on where its line buffer happened to end; and names or texts with an address c-ares' reader
// does not write whole (a short IPv4 form "10.1", a network number "10.0.1/8" or "::1/28"),
// whose missing bytes c-ares leaves as they were on its stack.
#include <ares.h>
#include <arpa/inet.h>
#include <sanitizer/lsan_interface.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/resolver.hpp"
#include "core/dial_failure_text.hpp"
#include "fuzz/fuzz_support.hpp"

namespace {

struct Answer {
  std::vector<std::string> endpoints;
  std::string error;
  bool operator==(const Answer&) const = default;
};

std::string describe(const Answer& a) {
  std::string out = "[";
  for (const auto& ep : a.endpoints) out += ep + " ";
  return out + "] " + a.error;
}

bool isWordSeparator(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == '#';
}

// c-ares' address reader takes `word` but does not write every byte of the address: a short
// IPv4 form, or a network number whose prefix is shorter than the address.
bool isPartialAddress(const std::string& word) {
  for (int family : {AF_INET, AF_INET6}) {
    unsigned char zeros[16] = {};
    unsigned char ones[16];
    std::memset(ones, 0xff, sizeof ones);
    const size_t size = family == AF_INET ? 4 : 16;
    if (ares_inet_pton(family, word.c_str(), zeros) == 1 &&
        (ares_inet_pton(family, word.c_str(), ones) != 1 || std::memcmp(zeros, ones, size) != 0)) {
      return true;
    }
  }
  return false;
}

bool hasPartialAddress(std::string_view text) {
  size_t at = 0;
  while (at < text.size()) {
    size_t end = at;
    while (end < text.size() && !isWordSeparator(text[end])) ++end;
    if (end > at && isPartialAddress(std::string(text.substr(at, end - at)))) return true;
    at = end + 1;
  }
  return false;
}

const std::string& hostsPath() {
  static const std::string path = "/tmp/vorn-fuzz-hosts-" + std::to_string(getpid());
  return path;
}

Answer caresAnswer(const std::string& name) {
  static ares_channel channel = [] {
    ares_library_init(ARES_LIB_INIT_ALL);
    setenv("CARES_HOSTS", hostsPath().c_str(), 1);
    unsetenv("HOSTALIASES");
    ares_channel c = nullptr;
    ares_options opts{};
    char filesOnly[] = "f";
    opts.lookups = filesOnly;
    if (ares_init_options(&c, &opts, ARES_OPT_LOOKUPS) != ARES_SUCCESS) fuzz::fail("ares_init");
    return c;
  }();
  struct Asked {
    const std::string* name;
    Answer answer;
    bool called = false;
  } asked{&name, {}};
  ares_addrinfo_hints hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = ARES_AI_ENVHOSTS;
  // c-ares 1.18 loses a copy of the name when it answers "localhost" by itself; that is the
  // reference's leak, not ours.
  __lsan_disable();
  ares_getaddrinfo(
      channel, name.c_str(), nullptr, &hints,
      [](void* arg, int status, int, ares_addrinfo* res) {
        auto* a = static_cast<Asked*>(arg);
        a->called = true;
        if (status != ARES_SUCCESS) {
          a->answer.error = vorn::lookupFailureText(common::lookupFailureOf(*a->name, status));
        } else {
          for (const ares_addrinfo_node* n = res->nodes; n != nullptr; n = n->ai_next) {
            common::Endpoint ep;
            std::memcpy(&ep.addr, n->ai_addr, n->ai_addrlen);
            ep.len = n->ai_addrlen;
            common::setEndpointPort(ep, 22);
            a->answer.endpoints.push_back(common::endpointText(ep));
          }
        }
        ares_freeaddrinfo(res);
      },
      &asked);
  __lsan_enable();
  fuzz::check(asked.called, "c-ares did not answer from the file alone", name);
  return asked.answer;
}

Answer ourAnswer(std::string_view text, const std::string& name) {
  auto sources = std::make_shared<common::NameSources>();
  sources->order = "f";
  sources->hosts =
      common::parseSystemHosts(text, common::FoldedNames(std::vector<std::string>{name}));
  auto resolver = common::Resolver::create([](int, bool, bool) {}, sources);
  if (!resolver) fuzz::fail("Resolver::create", resolver.error());
  Answer a;
  bool called = false;
  (*resolver)->resolve(
      name, 22,
      [&](std::vector<common::Endpoint> eps, std::optional<common::LookupFailure> failure) {
        called = true;
        for (const auto& ep : eps) a.endpoints.push_back(common::endpointText(ep));
        if (failure) a.error = vorn::lookupFailureText(*failure);
      });
  fuzz::check(called, "no answer before resolve returned", name);
  return a;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  fuzz::ByteReader in(data, size);
  const std::string name(in.Bytes(in.U8() % 32));
  const std::string_view text = in.rest();
  if (name.empty() || name.find('\0') != std::string::npos) return 0;
  if (text.find('\0') != std::string_view::npos) return 0;
  if (isPartialAddress(name) || hasPartialAddress(text)) return 0;

  FILE* f = std::fopen(hostsPath().c_str(), "wb");
  if (f == nullptr) fuzz::fail("cannot write the hosts file");
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);

  const Answer theirs = caresAnswer(name);
  const Answer ours = ourAnswer(text, name);
  if (!(ours == theirs)) {
    fuzz::fail("the answer differs from c-ares'",
               "name " + name + "\nours   " + describe(ours) + "\ntheirs " + describe(theirs));
  }
  return 0;
}
