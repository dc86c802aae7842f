/*
 * Checks the steps that come before a connection: splitting a dial address, recognizing numeric
 * hosts, sorting c-ares statuses and resolving names that need no DNS query. Tables cover the
 * first three, mostly comparing structured values instead of printed text. Two tests also read the
 * machine they run on, taking service names from its database and localhost from its hosts file.
 */
#include "common/dial.hpp"

#include <ares.h>
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/resolver.hpp"
#include "core/dial_failure_text.hpp"
#include "fake_services.hpp"

namespace {

using namespace std::string_literals;

using vorn::testing::fakeServices;

TEST(splitDialAddress, FailuresSayWhatIsWrongAndWhere) {
  // The words are the front end's (core/dial_failure_text); here, what they are made from.
  using Kind = common::AddressError::Kind;
  // The last field holds the port text for the two port kinds and the third the host for
  // nulInHost; the other rows leave both empty. The whole value is compared, so a field filled
  // without need fails its row.
  const common::AddressError cases[] = {
      {Kind::missingPort, "h1", "", ""},
      {Kind::missingPort, "[::1]22", "", ""},
      {Kind::missingBracket, "[::1", "", ""},
      {Kind::tooManyColons, "fe80::1:22", "", ""},
      {Kind::unexpectedOpenBracket, "a[b:1", "", ""},
      {Kind::unexpectedCloseBracket, "[h1]:2]2", "", ""},
      {Kind::invalidPort, "h1:65536", "", "65536"},
      {Kind::unknownPort, "h1:nope", "", "nope"},
      {Kind::nulInHost, "h1\0evil:22"s, "h1\0evil"s, ""},
  };
  for (const common::AddressError& want : cases) {
    auto got = common::splitDialAddress(want.address, fakeServices);
    ASSERT_FALSE(got.ok()) << want.address;
    EXPECT_EQ(got.error(), want) << want.address;
  }
}

TEST(splitDialAddress, ServiceNamesComeFromTheSystemsDatabase) {
  // Debian's /etc/services (netbase) names these; the default lookup reads it.
  auto ssh = common::splitDialAddress("localhost:ssh");
  ASSERT_TRUE(ssh.ok()) << vorn::addressErrorText(ssh.error());
  EXPECT_EQ(ssh->port, 22);
  auto http = common::splitDialAddress("127.0.0.1:http");
  ASSERT_TRUE(http.ok()) << vorn::addressErrorText(http.error());
  EXPECT_EQ(http->port, 80);
  EXPECT_EQ(common::lookupTcpService("no-such-service-here"), std::nullopt);
  // The NUL is part of the name asked for; a lookup by C string would stop there and search for
  // "ss" instead.
  EXPECT_EQ(common::lookupTcpService("ss\0h"s), std::nullopt);
  EXPECT_EQ(common::lookupTcpService(""), std::nullopt);
}

TEST(parseNumericHost, LiteralsGetThePortNamesAreLeftToTheResolver) {
  struct Case {
    std::string host;
    uint16_t port;
    std::string want;  // endpointText of the one endpoint; empty: a name
  };
  // In the short form 127.1 the last number fills the remaining three bytes, giving 127.0.0.1.
  // Port 0 is kept as it is, and an empty host counts as a name.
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
    // A fresh vector for each row, since parseNumericHost appends; a name must leave it empty.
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

TEST(lookupFailureOf, SortsTheStatusesOfCAres) {
  using Reason = common::LookupFailure::Reason;
  struct Case {
    int status;
    Reason reason;
    std::string detail;
  };
  const Case cases[] = {
      {ARES_ENOTFOUND, Reason::noSuchHost, ""},
      {ARES_ENODATA, Reason::noSuchHost, ""},
      {ARES_ETIMEOUT, Reason::timedOut, ""},
      {ARES_ESERVFAIL, Reason::serverMisbehaving, ""},
      {ARES_ECONNREFUSED, Reason::resolverFailed, "Could not contact DNS servers"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(common::lookupFailureOf("h1", c.status),
              (common::LookupFailure{"h1", c.reason, c.detail}))
        << c.status;
  }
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
  // The callback writes to a local of this lambda, so ask suits only names that are answered
  // before resolve returns.
  auto ask = [&](const std::string& host, uint16_t port) {
    Answer a;
    (*r)->resolve(
        host, port,
        [&a](std::vector<common::Endpoint> eps, std::optional<common::LookupFailure> failure) {
          a.called = true;
          for (const auto& ep : eps) a.endpoints.push_back(common::endpointText(ep));
          if (failure) a.error = vorn::lookupFailureText(*failure);
        });
    return a;
  };
  Answer local = ask("localhost", 2022);
  ASSERT_TRUE(local.called);
  EXPECT_EQ(local.error, "");
  ASSERT_FALSE(local.endpoints.empty());
  // Only the first endpoint is fixed; the hosts file may list further addresses for localhost.
  EXPECT_EQ(local.endpoints[0], "127.0.0.1:2022");
  Answer empty = ask("", 22);
  ASSERT_TRUE(empty.called);
  EXPECT_EQ(empty.error, "dial tcp: lookup : no such host");
  // Cut at the NUL, this name would match localhost and succeed; it must fail, and the text must
  // show it whole.
  Answer nul = ask("localhost\0x"s, 22);
  ASSERT_TRUE(nul.called);
  EXPECT_EQ(nul.error, "dial tcp: lookup localhost\0x: no such host"s);
  // No descriptor was ever handed over for watching and no lookup is left open, so all three
  // answers came without a query.
  EXPECT_TRUE(watched.empty());
  EXPECT_EQ((*r)->pending(), 0u);
}

}  // namespace
