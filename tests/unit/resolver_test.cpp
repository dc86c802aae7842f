#include "common/resolver.hpp"

#include <ares.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "core/dial_failure_text.hpp"
#include "hosts_text_cases.hpp"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

// c-ares 1.18 loses a copy of the name when it answers "localhost" by itself
// (ares__addrinfo_localhost sets the answer's name over the one its file reader set). Our
// resolver never takes that path; the reference answers below do, and are not ours to fix.
class CAresLeaksIgnored {
 public:
  CAresLeaksIgnored() {
#if defined(__SANITIZE_ADDRESS__)
    __lsan_disable();
#endif
  }
  ~CAresLeaksIgnored() {
#if defined(__SANITIZE_ADDRESS__)
    __lsan_enable();
#endif
  }
  CAresLeaksIgnored(const CAresLeaksIgnored&) = delete;
  CAresLeaksIgnored& operator=(const CAresLeaksIgnored&) = delete;
};

using namespace std::string_literals;

struct Answer {
  bool called = false;
  std::vector<std::string> endpoints;
  std::string error;
};

std::ostream& operator<<(std::ostream& os, const Answer& a) {
  os << (a.called ? "answered" : "not answered") << " [";
  for (const auto& ep : a.endpoints) os << ep << " ";
  return os << "] \"" << a.error << "\"";
}
bool operator==(const Answer& a, const Answer& b) {
  return a.called == b.called && a.endpoints == b.endpoints && a.error == b.error;
}

// A file a case needs: its text; none at all; a path that cannot be opened (through a file);
// or one that opens but cannot be read (a folder).
struct FileSetup {
  enum class Kind { text, missing, unopenable, unreadable };
  Kind kind = Kind::missing;
  std::string text;
};
FileSetup withText(std::string text) {
  return {FileSetup::Kind::text, std::move(text)};
}
const FileSetup kMissing{};
const FileSetup kUnopenable{FileSetup::Kind::unopenable, {}};
const FileSetup kUnreadable{FileSetup::Kind::unreadable, {}};

class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/resolver_test.XXXXXX";
    if (mkdtemp(tmpl) != nullptr) path_ = tmpl;
  }
  ~TempDir() { std::system(("rm -rf '" + path_ + "'").c_str()); }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // The path of the file `name` made as `setup` says; empty for a missing one.
  std::string place(const std::string& name, const FileSetup& setup) const {
    const std::string path = path_ + "/" + name;
    switch (setup.kind) {
      case FileSetup::Kind::text:
        std::ofstream(path, std::ios::binary) << setup.text;
        return path;
      case FileSetup::Kind::missing:
        return {};
      case FileSetup::Kind::unopenable:
        std::ofstream(path) << "";
        return path + "/x";
      case FileSetup::Kind::unreadable:
        return path_;
    }
    return {};
  }

 private:
  std::string path_;
};

Answer answerOf(const std::string& name, uint16_t port, int status, const ares_addrinfo* res) {
  Answer a;
  a.called = true;
  if (status != ARES_SUCCESS) {
    a.error = vorn::lookupFailureText(common::lookupFailureOf(name, status));
    return a;
  }
  for (const ares_addrinfo_node* n = res->nodes; n != nullptr; n = n->ai_next) {
    common::Endpoint ep;
    std::memcpy(&ep.addr, n->ai_addr, n->ai_addrlen);
    ep.len = n->ai_addrlen;
    common::setEndpointPort(ep, port);
    a.endpoints.push_back(common::endpointText(ep));
  }
  return a;
}

// What c-ares itself answers when it reads the hosts file at `hostsPath` (told where it is by
// CARES_HOSTS) and the aliases file at `aliasesPath` (HOSTALIASES; unset when empty), consulting
// the sources in `order`; DNS only for a name it never sends there.
Answer caresOwnAnswer(const std::string& order, const std::string& hostsPath,
                      const std::string& aliasesPath, const std::string& name, uint16_t port) {
  ares_channel channel = nullptr;
  ares_options opts{};
  std::string lookups = order;
  opts.lookups = lookups.data();
  EXPECT_EQ(ares_init_options(&channel, &opts, ARES_OPT_LOOKUPS), ARES_SUCCESS);
  // A missing hosts file is a path where nothing is.
  setenv("CARES_HOSTS", hostsPath.empty() ? "/nonexistent/hosts" : hostsPath.c_str(), 1);
  if (aliasesPath.empty()) {
    unsetenv("HOSTALIASES");
  } else {
    setenv("HOSTALIASES", aliasesPath.c_str(), 1);
  }
  struct Asked {
    std::string name;
    uint16_t port;
    Answer answer;
  } asked{name, port, {}};
  ares_addrinfo_hints hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = ARES_AI_ENVHOSTS;
  const CAresLeaksIgnored leaksIgnored;
  ares_getaddrinfo(
      channel, name.c_str(), nullptr, &hints,
      [](void* arg, int status, int, ares_addrinfo* res) {
        auto* a = static_cast<Asked*>(arg);
        a->answer = answerOf(a->name, a->port, status, res);
        ares_freeaddrinfo(res);
      },
      &asked);
  ares_destroy(channel);
  unsetenv("CARES_HOSTS");
  unsetenv("HOSTALIASES");
  return asked.answer;
}

// What our resolver answers from the same files, read once for the run's one name. The answer
// must come before resolve returns, without a socket.
Answer resolverAnswer(const std::string& order, const std::string& hostsPath,
                      const std::string& aliasesPath, const std::string& name, uint16_t port) {
  auto sources = common::loadNameSources(
      {name}, {order, hostsPath.empty() ? "/nonexistent/hosts" : hostsPath, aliasesPath});
  int watched = 0;
  auto r = common::Resolver::create([&](int, bool, bool) { ++watched; }, sources);
  if (!r) {
    ADD_FAILURE() << r.error();
    return {};
  }
  Answer a;
  (*r)->resolve(
      name, port,
      [&a](std::vector<common::Endpoint> eps, std::optional<common::LookupFailure> failure) {
        a.called = true;
        for (const auto& ep : eps) a.endpoints.push_back(common::endpointText(ep));
        if (failure) a.error = vorn::lookupFailureText(*failure);
      });
  EXPECT_EQ(watched, 0) << name;
  EXPECT_EQ((*r)->pending(), 0u) << name;
  return a;
}

struct Case {
  const char* what;
  FileSetup hosts;
  FileSetup aliases;
  std::string name;
  std::string order = "f";  // DNS only where it is never asked
};

void expectAsCAres(const Case& c) {
  TempDir dir;
  const std::string hosts = dir.place("hosts", c.hosts);
  const std::string aliases = dir.place("aliases", c.aliases);
  const Answer theirs = caresOwnAnswer(c.order, hosts, aliases, c.name, 2022);
  EXPECT_TRUE(theirs.called) << c.what;
  EXPECT_EQ(resolverAnswer(c.order, hosts, aliases, c.name, 2022), theirs) << c.what;
}

TEST(Resolver, ReadsEveryHostsTextAsCAresReadsItsFile) {
  for (const HostsTextCase& c : hostsTextCases()) {
    if (c.caresDefined) expectAsCAres({c.what, withText(c.text), kMissing, c.name});
  }
}

TEST(Resolver, AnswersWithoutDnsAsCAresDoes) {
  const Case cases[] = {
      {"IPv4 and IPv6 of one name, in c-ares' order",
       withText("127.0.0.1 web-001\n::1 web-001\n10.0.0.1 web-001\n"), kMissing, "web-001"},
      {"a name not listed", withText("10.0.0.1 web-002\n"), kMissing, "web-001"},
      {"localhost not listed", withText("10.0.0.1 x\n"), kMissing, "localhost"},
      {"localhost listed", withText("127.0.0.2 localhost\n"), kMissing, "localhost"},
      {"LOCALHOST not listed is not localhost", withText("10.0.0.1 x\n"), kMissing, "LOCALHOST"},
      {"localhost without a hosts file", kMissing, kMissing, "localhost"},
      {"localhost with a hosts file that cannot be opened", kUnopenable, kMissing, "localhost"},
      {"localhost with a hosts file that cannot be read", kUnreadable, kMissing, "localhost"},
      {"a name with a trailing dot", withText("10.0.0.1 web-001.\n"), kMissing, "web-001."},
      {"digits with an 08 octet, listed", withText("10.0.0.1 1.2.3.08\n"), kMissing, "1.2.3.08"},
      {"digits with an 08 octet, not listed", withText("10.0.0.1 x\n"), kMissing, "1.2.3.08"},
      {"an IPv6 network number", withText("10.0.0.1 ::1/128\n"), kMissing, "::1/128"},
      {"an onion name, listed", withText("10.0.0.1 web.onion\n"), kMissing, "web.ONION"},
      {"an onion name with a trailing dot", withText("10.0.0.1 web.onion.\n"), kMissing,
       "web.onion."},
      {"an alias", withText("10.0.0.1 web\n10.0.0.2 web-001.example\n"),
       withText("web web-001.example\n"), "web"},
      {"an alias, the name in another case", withText("10.0.0.2 web-001.example\n"),
       withText("web web-001.example\n"), "WEB"},
      {"no alias for a name with a dot", withText("10.0.0.1 web.x\n10.0.0.2 a.example\n"),
       withText("web.x a.example\n"), "web.x"},
      {"an alias that is localhost", withText("10.0.0.1 x\n"), withText("lh localhost\n"), "lh"},
      {"an aliases file that cannot be read", withText("10.0.0.1 web\n"), kUnreadable, "web"},
      {"an aliases file that cannot be opened", withText("10.0.0.1 web\n"), kUnopenable, "web"},
      {"an aliases file that cannot be read, a name with a dot", withText("10.0.0.1 web.x\n"),
       kUnreadable, "web.x"},
      // localhost never goes to DNS: the file comes next.
      {"localhost, DNS first", withText("127.0.0.2 localhost\n"), kMissing, "localhost", "bf"},
      {"localhost, DNS only", withText("127.0.0.2 localhost\n"), kMissing, "localhost", "b"},
      {"localhost, files then DNS, not listed", kMissing, kMissing, "localhost", "fb"},
      {"an alias that is localhost, DNS first", withText("127.0.0.3 localhost\n"),
       withText("lh localhost\n"), "lh", "bf"},
  };
  for (const Case& c : cases) expectAsCAres(c);
}

TEST(Resolver, AnswersFromTheRunsTableOnly) {
  // The table is read once; a file changed later is not read again.
  TempDir dir;
  const std::string hosts = dir.place("hosts", withText("10.0.0.1 web-001\n"));
  auto sources = common::loadNameSources({"web-001"}, {"f", hosts, ""});
  dir.place("hosts", withText("10.0.0.2 web-001\n"));
  auto r = common::Resolver::create([](int, bool, bool) {}, sources);
  ASSERT_TRUE(r.ok()) << r.error();
  std::vector<std::string> got;
  (*r)->resolve(
      "web-001", 22,
      [&](std::vector<common::Endpoint> eps, std::optional<common::LookupFailure> failure) {
        EXPECT_EQ(failure, std::nullopt);
        for (const auto& ep : eps) got.push_back(common::endpointText(ep));
      });
  EXPECT_EQ(got, std::vector<std::string>{"10.0.0.1:22"});
}

}  // namespace
