/*
 * Checks the wording of dial errors, from a malformed address through a failed lookup to a failed
 * connect. Each test walks a table and compares whole strings, so a change of case or punctuation
 * fails a row. Address rows pass through splitDialAddress and addressErrorText, status rows
 * through lookupFailureOf and lookupFailureText; the other rows build the failure by hand. Service
 * names come from fakeServices, so those rows do not depend on the machine's own list.
 */
#include "core/dial_failure_text.hpp"

#include <arpa/inet.h>
#include <errno.h>
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "common/resolver.hpp"
#include "fake_services.hpp"

namespace {

using namespace std::string_literals;

using vorn::testing::fakeServices;

TEST(addressErrorText, HostAndNumericPortOrTheRecordText) {
  struct Case {
    std::string address;
    std::string host;   // when it splits
    int port;           // when it splits
    // An empty text marks a row that must split, and only then are host and port compared; in a
    // failing row those two are placeholders that nothing reads.
    std::string error;  // else the text of the host's record
  };
  // A port of digits alone is a number whatever its leading zeros: 0022 gives 22, while 65536 is
  // out of range, hence "invalid port". Another character makes it a service name, so -1 and +22
  // end as "unknown port". Case counts: http gives 80, HTTP is unknown.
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
      // ASSERT leaves the test at the first row that fails to split, because got-> below needs a
      // value to read.
      ASSERT_TRUE(got.ok()) << c.address << ": " << vorn::addressErrorText(got.error());
      EXPECT_EQ(got->host, c.host) << c.address;
      EXPECT_EQ(got->port, c.port) << c.address;
    } else {
      ASSERT_FALSE(got.ok()) << c.address;
      // Both sides are std::string, so bytes after a NUL count: for h1\0evil:22 the text must
      // carry all seven bytes of the host.
      EXPECT_EQ(vorn::addressErrorText(got.error()), c.error) << c.address;
    }
  }
}

TEST(lookupFailureText, TheNetworkLayersWords) {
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
  // Each status passes through both functions, so a row pins the sorting and the wording together.
  // Status 11 keeps c-ares' own reason, "Could not contact DNS servers", with its first letter
  // made small.
  for (const Case& c : cases) {
    EXPECT_EQ(vorn::lookupFailureText(common::lookupFailureOf("db.example", c.status)),
              "dial tcp: lookup db.example: " + c.want)
        << c.status;
  }
}

TEST(lookupFailureText, NamesTheHostAsAsked) {
  using Reason = common::LookupFailure::Reason;
  struct Case {
    common::LookupFailure failure;
    std::string want;
  };
  // An empty host leaves nothing between "lookup " and the colon, and an empty detail under
  // resolverFailed ends the text right after the colon and space.
  const Case cases[] = {
      {{"", Reason::noSuchHost, ""}, "dial tcp: lookup : no such host"},
      {{"h1\0x"s, Reason::noSuchHost, ""}, "dial tcp: lookup h1\0x: no such host"s},
      {{"db.example", Reason::timedOut, ""}, "dial tcp: lookup db.example: i/o timeout"},
      {{"db.example", Reason::serverMisbehaving, ""},
       "dial tcp: lookup db.example: server misbehaving"},
      // c-ares' reason, as when its configuration cannot be read.
      {{"db.example", Reason::resolverFailed, "Out of memory"},
       "dial tcp: lookup db.example: out of memory"},
      {{"db.example", Reason::resolverFailed, ""}, "dial tcp: lookup db.example: "},
  };
  for (const Case& c : cases) EXPECT_EQ(vorn::lookupFailureText(c.failure), c.want) << c.want;
}

TEST(connectFailureText, NamesTheEndpointTheCallAndTheReason) {
  using Kind = common::ConnectFailure::Kind;
  // Both calls append to this vector, so their order fixes the indexes used in the table:
  // parsed[0] is the IPv4 endpoint, parsed[1] the IPv6 one.
  std::vector<common::Endpoint> parsed;
  ASSERT_TRUE(common::parseNumericHost({"192.0.2.1", 22}, parsed));
  ASSERT_TRUE(common::parseNumericHost({"::1", 2022}, parsed));
  struct Case {
    common::ConnectFailure failure;
    std::string want;
  };
  // Kinds connect and socket name the call and add the words for the errno value; timedOut names
  // no call and carries 0. An IPv6 address gets brackets, which keep its colons apart from the
  // port: [::1]:2022.
  const Case cases[] = {
      {{parsed[0], Kind::connect, ECONNREFUSED},
       "dial tcp 192.0.2.1:22: connect: connection refused"},
      {{parsed[1], Kind::connect, ENETUNREACH},
       "dial tcp [::1]:2022: connect: network is unreachable"},
      {{parsed[0], Kind::socket, EMFILE}, "dial tcp 192.0.2.1:22: socket: too many open files"},
      {{parsed[1], Kind::timedOut, 0}, "dial tcp [::1]:2022: i/o timeout"},
  };
  for (const Case& c : cases) EXPECT_EQ(vorn::connectFailureText(c.failure), c.want) << c.want;
}

}  // namespace
