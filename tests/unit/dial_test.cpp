#include "common/dial.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/resolver.hpp"

namespace {

using namespace std::string_literals;

// A services database of our own, so the table does not depend on the machine's.
std::optional<uint16_t> fakeServices(const std::string& name) {
  static const std::map<std::string, uint16_t> kServices = {
      {"ssh", 22}, {"http", 80}, {"www", 80}, {"top", 65535}};
  auto it = kServices.find(name);
  if (it == kServices.end()) return std::nullopt;
  return it->second;
}

TEST(splitDialAddress, HostAndNumericPortOrTheRecordText) {
  struct Case {
    std::string address;
    std::string host;   // when it splits
    int port;           // when it splits
    std::string error;  // else the text of the host's record
  };
  const Case cases[] = {
      {"h1:22", "h1", 22, ""},
      {"192.0.2.1:2022", "192.0.2.1", 2022, ""},
      {"[::1]:22", "::1", 22, ""},
      {"[fe80::1%lo]:22", "fe80::1%lo", 22, ""},
      {"h1:0", "h1", 0, ""},
      {"h1:65535", "h1", 65535, ""},
      {"h1:0022", "h1", 22, ""},
      {"h1:00000000000000000000065535", "h1", 65535, ""},
      // Service names, for names and literals alike.
      {"localhost:http", "localhost", 80, ""},
      {"127.0.0.1:http", "127.0.0.1", 80, ""},
      {"[::1]:ssh", "::1", 22, ""},
      {"h1:www", "h1", 80, ""},
      {"h1:top", "h1", 65535, ""},
      // The host is left to the resolver, even when empty.
      {":22", "", 22, ""},
      // Ports that are neither.
      {"localhost:65536", "", 0, "dial tcp: address 65536: invalid port"},
      {"localhost:65558", "", 0, "dial tcp: address 65558: invalid port"},
      {"h1:99999999999999999999999", "", 0,
       "dial tcp: address 99999999999999999999999: invalid port"},
      {"h1:nope", "", 0, "dial tcp: lookup tcp/nope: unknown port"},
      {"127.0.0.1:nope", "", 0, "dial tcp: lookup tcp/nope: unknown port"},
      {"h1:-1", "", 0, "dial tcp: lookup tcp/-1: unknown port"},
      {"h1:+22", "", 0, "dial tcp: lookup tcp/+22: unknown port"},
      {"h1: 22", "", 0, "dial tcp: lookup tcp/ 22: unknown port"},
      {"h1:22 ", "", 0, "dial tcp: lookup tcp/22 : unknown port"},
      {"h1:HTTP", "", 0, "dial tcp: lookup tcp/HTTP: unknown port"},
      {"h1:", "", 0, "dial tcp: address h1:: missing port in address"},
      {"[::1]:", "", 0, "dial tcp: address [::1]:: missing port in address"},
      // A NUL byte would cut every C string below at the prefix.
      {"h1\0evil:22"s, "", 0, "dial tcp: lookup h1\0evil: no such host"s},
      {"127.0.0.1\0x:22"s, "", 0, "dial tcp: lookup 127.0.0.1\0x: no such host"s},
      {"h1:ss\0h"s, "", 0, "dial tcp: lookup tcp/ss\0h: unknown port"s},
      {"h1:22\0"s, "", 0, "dial tcp: lookup tcp/22\0: unknown port"s},
      // Shapes of the address itself.
      {"h1", "", 0, "dial tcp: address h1: missing port in address"},
      {"", "", 0, "dial tcp: address : missing port in address"},
      {"::1", "", 0, "dial tcp: address ::1: too many colons in address"},
      {"fe80::1:22", "", 0, "dial tcp: address fe80::1:22: too many colons in address"},
      {"[::1]", "", 0, "dial tcp: address [::1]: missing port in address"},
      {"[::1", "", 0, "dial tcp: address [::1: missing ']' in address"},
      {"[::1]22", "", 0, "dial tcp: address [::1]22: missing port in address"},
      {"[::1]:22:23", "", 0, "dial tcp: address [::1]:22:23: too many colons in address"},
      {"[h[1]:22", "", 0, "dial tcp: address [h[1]:22: unexpected '[' in address"},
      {"[h1]:2]2", "", 0, "dial tcp: address [h1]:2]2: unexpected ']' in address"},
      {"a[b:1", "", 0, "dial tcp: address a[b:1: unexpected '[' in address"},
      {"a]b:1", "", 0, "dial tcp: address a]b:1: unexpected ']' in address"},
  };
  for (const Case& c : cases) {
    auto got = common::splitDialAddress(c.address, fakeServices);
    if (c.error.empty()) {
      ASSERT_TRUE(got.ok()) << c.address << ": " << got.error();
      EXPECT_EQ(got->host, c.host) << c.address;
      EXPECT_EQ(got->port, c.port) << c.address;
    } else {
      ASSERT_FALSE(got.ok()) << c.address;
      EXPECT_EQ(got.error(), c.error) << c.address;
    }
  }
}

TEST(splitDialAddress, ServiceNamesComeFromTheSystemsDatabase) {
  // Debian's /etc/services (netbase) names these; the default lookup reads it.
  auto ssh = common::splitDialAddress("localhost:ssh");
  ASSERT_TRUE(ssh.ok()) << ssh.error();
  EXPECT_EQ(ssh->port, 22);
  auto http = common::splitDialAddress("127.0.0.1:http");
  ASSERT_TRUE(http.ok()) << http.error();
  EXPECT_EQ(http->port, 80);
  EXPECT_EQ(common::lookupTcpService("no-such-service-here"), std::nullopt);
  EXPECT_EQ(common::lookupTcpService("ss\0h"s), std::nullopt);
  EXPECT_EQ(common::lookupTcpService(""), std::nullopt);
}

TEST(parseNumericHost, LiteralsGetThePortNamesAreLeftToTheResolver) {
  struct Case {
    std::string host;
    uint16_t port;
    std::string want;  // endpointText of the one endpoint; empty: a name
  };
  const Case cases[] = {
      {"127.0.0.1", 22, "127.0.0.1:22"},
      {"127.1", 2022, "127.0.0.1:2022"},
      {"::1", 65535, "[::1]:65535"},
      {"192.0.2.7", 0, "192.0.2.7:0"},
      {"localhost", 22, ""},
      {"h1.example", 22, ""},
      {"", 22, ""},
  };
  for (const Case& c : cases) {
    std::vector<common::Endpoint> eps;
    const bool literal = common::parseNumericHost({c.host, c.port}, eps);
    if (c.want.empty()) {
      EXPECT_FALSE(literal) << c.host;
      EXPECT_TRUE(eps.empty()) << c.host;
    } else {
      ASSERT_TRUE(literal) << c.host;
      ASSERT_EQ(eps.size(), 1u) << c.host;
      EXPECT_EQ(common::endpointText(eps[0]), c.want) << c.host;
    }
  }
}

TEST(lookupReason, TheNetworkLayersWords) {
  struct Case {
    int status;
    std::string want;
  };
  // c-ares status numbers (ares.h): ENODATA 1, EFORMERR 2, ESERVFAIL 3, ENOTFOUND 4,
  // EREFUSED 6, ETIMEOUT 12, ECONNREFUSED 11.
  const Case cases[] = {
      {4, "no such host"},
      {1, "no such host"},
      {12, "i/o timeout"},
      {3, "server misbehaving"},
      {6, "server misbehaving"},
      {2, "server misbehaving"},
      {11, "could not contact DNS servers"},
  };
  for (const Case& c : cases) EXPECT_EQ(common::lookupReason(c.status), c.want) << c.status;
}

TEST(Resolver, NamesFromTheHostsFileAndUnusableNamesNeedNoQuery) {
  // Debian's /etc/hosts lists localhost; the answer comes before resolve returns, with the
  // port of the dial address set.
  std::vector<int> watched;
  auto r = common::Resolver::create([&](int fd, bool, bool) { watched.push_back(fd); },
                                    common::loadNameSources({"localhost"}));
  ASSERT_TRUE(r.ok()) << r.error();
  struct Answer {
    bool called = false;
    std::vector<std::string> endpoints;
    std::string error;
  };
  auto ask = [&](const std::string& host, uint16_t port) {
    Answer a;
    (*r)->resolve(host, port, [&a](std::vector<common::Endpoint> eps, std::string error) {
      a.called = true;
      for (const auto& ep : eps) a.endpoints.push_back(common::endpointText(ep));
      a.error = std::move(error);
    });
    return a;
  };
  Answer local = ask("localhost", 2022);
  ASSERT_TRUE(local.called);
  EXPECT_EQ(local.error, "");
  ASSERT_FALSE(local.endpoints.empty());
  EXPECT_EQ(local.endpoints[0], "127.0.0.1:2022");
  Answer empty = ask("", 22);
  ASSERT_TRUE(empty.called);
  EXPECT_EQ(empty.error, "dial tcp: lookup : no such host");
  Answer nul = ask("localhost\0x"s, 22);
  ASSERT_TRUE(nul.called);
  EXPECT_EQ(nul.error, "dial tcp: lookup localhost\0x: no such host"s);
  EXPECT_TRUE(watched.empty());
  EXPECT_EQ((*r)->pending(), 0u);
}

}  // namespace
