#include "common/resolver.hpp"

#include <ares.h>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/fd.hpp"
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

// A resolver callback that keeps its answer in `a`, as the failure texts show it.
common::Resolver::Callback answerInto(Answer& a) {
  return [&a](std::vector<common::Endpoint> eps, std::optional<common::LookupFailure> failure) {
    a.called = true;
    for (const auto& ep : eps) a.endpoints.push_back(common::endpointText(ep));
    if (failure) a.error = vorn::lookupFailureText(*failure);
  };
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
  (*r)->resolve(name, port, answerInto(a));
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

// A DNS server on a loopback UDP port that answers every query with `rcode` and no records
// (2 SERVFAIL, 3 NXDOMAIN, 5 REFUSED), served from the test's own poll loop; or, with no
// rcode, a port where nothing listens, so that every query is refused by the system.
class FakeDns {
 public:
  explicit FakeDns(std::optional<int> rcode) : rcode_(rcode) {
    sock_.reset(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    EXPECT_EQ(::bind(sock_.get(), reinterpret_cast<sockaddr*>(&a), len), 0);
    EXPECT_EQ(::getsockname(sock_.get(), reinterpret_cast<sockaddr*>(&a), &len), 0);
    port_ = ntohs(a.sin_port);
    // Closed at once: the port was free a moment ago and stays so for the test's few queries.
    if (!rcode_) sock_.reset();
  }
  std::string servers() const { return "127.0.0.1:" + std::to_string(port_); }
  int fd() const { return sock_.get(); }
  int queries() const { return queries_; }

  void answer() {
    unsigned char packet[512];
    sockaddr_storage from{};
    socklen_t fromLen = sizeof from;
    const ssize_t n = ::recvfrom(sock_.get(), packet, sizeof packet, 0,
                                 reinterpret_cast<sockaddr*>(&from), &fromLen);
    if (n < 12) return;
    ++queries_;
    packet[2] = static_cast<unsigned char>(0x80 | (packet[2] & 0x01));  // response, RD kept
    packet[3] = static_cast<unsigned char>(0x80 | *rcode_);             // RA, the rcode
    std::memset(packet + 6, 0, 6);  // no answer, authority or additional records
    ::sendto(sock_.get(), packet, static_cast<size_t>(n), 0, reinterpret_cast<sockaddr*>(&from),
             fromLen);
  }

 private:
  std::optional<int> rcode_;
  common::UniqueFd sock_;
  uint16_t port_ = 0;
  int queries_ = 0;
};

// Our resolver's answer for `name`, looked up in `order` with `hostsText` as the hosts file and
// `dns` as the only DNS server, driven by a poll loop over the resolver's sockets and the
// server's until it answers.
Answer resolverAnswerWithDns(const std::string& order, const std::string& hostsText,
                             const std::string& name, FakeDns& dns) {
  TempDir dir;
  auto sources = common::loadNameSources({name}, {order, dir.place("hosts", withText(hostsText)),
                                                  ""});
  std::map<int, short> watched;
  auto r = common::Resolver::create(
      [&](int fd, bool read, bool write) {
        if (!read && !write) {
          watched.erase(fd);
        } else {
          watched[fd] = static_cast<short>((read ? POLLIN : 0) | (write ? POLLOUT : 0));
        }
      },
      sources, dns.servers());
  if (!r) {
    ADD_FAILURE() << r.error();
    return {};
  }
  Answer a;
  (*r)->resolve(name, 2022, answerInto(a));
  // Far beyond the milliseconds a loopback answer takes, short of c-ares' own time limits.
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!a.called && std::chrono::steady_clock::now() < giveUp) {
    std::vector<pollfd> fds;
    if (dns.fd() >= 0) fds.push_back({dns.fd(), POLLIN, 0});
    for (const auto& [fd, events] : watched) fds.push_back({fd, events, 0});
    int waitMs = 100;
    if (auto due = (*r)->nextTimer()) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          *due - std::chrono::steady_clock::now());
      waitMs = static_cast<int>(std::clamp<int64_t>(left.count(), 0, waitMs));
    }
    if (::poll(fds.data(), fds.size(), waitMs) <= 0) {
      (*r)->onTimer();
      continue;
    }
    for (const pollfd& p : fds) {
      if (p.revents == 0) continue;
      if (p.fd == dns.fd()) {
        dns.answer();
      } else {
        (*r)->onSocket(p.fd, (p.revents & (POLLIN | POLLERR | POLLHUP)) != 0,
                       (p.revents & POLLOUT) != 0);
      }
    }
  }
  return a;
}

TEST(Resolver, GoesOnFromDnsThatCannotAnswerToTheHostsFile) {
  // As glibc's "hosts: dns files" does: a name DNS does not know, or cannot be asked about, is
  // still found in the file after it. What the file does not list fails as DNS failed.
  constexpr int kServFail = 2, kNxDomain = 3, kRefused = 5;
  const std::string listed = "10.0.0.7 web-001\n";
  const std::vector<std::string> fromFile{"10.0.0.7:2022"};
  struct Case {
    const char* what;
    std::optional<int> rcode;  // none: nothing listens
    std::string order;
    std::string hostsText;
    std::vector<std::string> endpoints;
    std::string error;
  };
  const Case cases[] = {
      {"nothing listens", std::nullopt, "bf", listed, fromFile, ""},
      {"the server fails", kServFail, "bf", listed, fromFile, ""},
      {"the server refuses", kRefused, "bf", listed, fromFile, ""},
      {"no such name", kNxDomain, "bf", listed, fromFile, ""},
      {"nothing listens, not in the file", std::nullopt, "bf", "10.0.0.7 other\n", {},
       "dial tcp: lookup web-001: could not contact DNS servers"},
      // c-ares 1.18 takes a failing answer for a server not reached, and says so.
      {"the server fails, not in the file", kServFail, "bf", "10.0.0.7 other\n", {},
       "dial tcp: lookup web-001: could not contact DNS servers"},
      {"no such name, not in the file", kNxDomain, "bf", "10.0.0.7 other\n", {},
       "dial tcp: lookup web-001: no such host"},
      {"nothing listens, DNS alone", std::nullopt, "b", listed, {},
       "dial tcp: lookup web-001: could not contact DNS servers"},
      {"the server fails, DNS alone", kServFail, "b", listed, {},
       "dial tcp: lookup web-001: could not contact DNS servers"},
  };
  for (const Case& c : cases) {
    FakeDns dns(c.rcode);
    const Answer got = resolverAnswerWithDns(c.order, c.hostsText, "web-001", dns);
    EXPECT_EQ(got, (Answer{true, c.endpoints, c.error})) << c.what;
    if (c.rcode) EXPECT_GT(dns.queries(), 0) << c.what << ": DNS was not asked";
  }
}

}  // namespace
