/*
 * Checks the order in which a name's addresses are to be tried, and the kernel probe that finds
 * the source address for each. The ordering tests pass in a probe of their own, which looks
 * sources up in a table, so their results do not depend on the machine's network. Addresses are
 * written as text and converted to endpoints and back for comparison. Only the last test asks the
 * real kernel.
 */
#include "common/address_order.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

using common::Endpoint;
using common::SourceAddress;

// A colon marks the text as IPv6. The length must match the family, since it tells how much of the
// address storage is in use.
Endpoint endpoint(const std::string& text) {
  Endpoint ep;
  if (text.find(':') != std::string::npos) {
    auto* sin6 = reinterpret_cast<sockaddr_in6*>(&ep.addr);
    sin6->sin6_family = AF_INET6;
    EXPECT_EQ(inet_pton(AF_INET6, text.c_str(), &sin6->sin6_addr), 1) << text;
    ep.len = sizeof(sockaddr_in6);
  } else {
    auto* sin = reinterpret_cast<sockaddr_in*>(&ep.addr);
    sin->sin_family = AF_INET;
    EXPECT_EQ(inet_pton(AF_INET, text.c_str(), &sin->sin_addr), 1) << text;
    ep.len = sizeof(sockaddr_in);
  }
  return ep;
}

std::string addressText(const Endpoint& ep) {
  std::string text = common::endpointText(ep);  // "1.2.3.4:0" or "[::1]:0"
  // Cuts at the last colon, because an IPv6 address holds colons of its own: "[::1]:0" becomes
  // "[::1]", and the next line strips the brackets.
  text.resize(text.rfind(':'));
  if (text.front() == '[') text = text.substr(1, text.size() - 2);
  return text;
}

TEST(orderByPreference, TheRulesCAresApplies) {
  struct Case {
    const char* what;
    std::vector<std::string> listed;
    // The source address of each destination: none for an unreachable one, "failed" for a
    // probe that fails.
    std::map<std::string, std::string> sources;
    std::vector<std::string> want;
  };
  // Up to the ties, each case lists the expected loser first, so leaving the list alone would
  // fail. For the longest prefix, source 2001:db8:2::5 shares 46 leading bits with 2001:db8:1::1
  // but more than 48 with 2001:db8:2::1. In the tie, all three destinations share 28 bits with
  // 10.0.0.9. The last case repeats the addresses of the first, where ::1 would win, to show that
  // one failed probe cancels the reordering.
  const Case cases[] = {
      {"IPv6 loopback before IPv4 loopback (precedence)",
       {"127.0.0.1", "::1"},
       {{"127.0.0.1", "127.0.0.1"}, {"::1", "::1"}},
       {"::1", "127.0.0.1"}},
      {"unreachable destinations last",
       {"::1", "127.0.0.1"},
       {{"127.0.0.1", "127.0.0.1"}},
       {"127.0.0.1", "::1"}},
      {"IPv6 without an IPv6 source",
       {"2001:db8::1", "10.0.0.1"},
       {{"10.0.0.1", "10.0.0.5"}},
       {"10.0.0.1", "2001:db8::1"}},
      {"matching scope",
       {"fe80::1", "10.0.0.1"},
       {{"fe80::1", "2001:db8::5"}, {"10.0.0.1", "10.0.0.2"}},
       {"10.0.0.1", "fe80::1"}},
      {"matching label",
       {"2002::1", "2001:db8::9"},
       {{"2002::1", "2001:db8::1"}, {"2001:db8::9", "2001:db8::1"}},
       {"2001:db8::9", "2002::1"}},
      {"global IPv6 before IPv4 (precedence)",
       {"10.0.0.1", "2001:db8::1"},
       {{"10.0.0.1", "10.0.0.2"}, {"2001:db8::1", "2001:db8::2"}},
       {"2001:db8::1", "10.0.0.1"}},
      {"IPv4 before unique-local IPv6 (precedence)",
       {"fd00::1", "10.0.0.1"},
       {{"fd00::1", "fd00::2"}, {"10.0.0.1", "10.0.0.2"}},
       {"10.0.0.1", "fd00::1"}},
      {"smaller scope",
       {"10.0.0.1", "169.254.0.1"},
       {{"10.0.0.1", "10.0.0.2"}, {"169.254.0.1", "169.254.0.2"}},
       {"169.254.0.1", "10.0.0.1"}},
      {"longest matching prefix",
       {"2001:db8:1::1", "2001:db8:2::1"},
       {{"2001:db8:1::1", "2001:db8:2::5"}, {"2001:db8:2::1", "2001:db8:2::5"}},
       {"2001:db8:2::1", "2001:db8:1::1"}},
      {"ties keep the listed order",
       {"10.0.0.3", "10.0.0.1", "10.0.0.2"},
       {{"10.0.0.1", "10.0.0.9"}, {"10.0.0.2", "10.0.0.9"}, {"10.0.0.3", "10.0.0.9"}},
       {"10.0.0.3", "10.0.0.1", "10.0.0.2"}},
      {"a failed probe leaves the list as it is",
       {"127.0.0.1", "::1"},
       {{"127.0.0.1", "127.0.0.1"}, {"::1", "failed"}},
       {"127.0.0.1", "::1"}},
  };
  for (const Case& c : cases) {
    std::vector<Endpoint> endpoints;
    for (const auto& text : c.listed) endpoints.push_back(endpoint(text));
    common::orderByPreference(endpoints, [&](const Endpoint& destination) {
      auto it = c.sources.find(addressText(destination));
      // A destination missing from the table gets a default SourceAddress, which stands for no
      // source; that differs from a failed probe, which stops the ordering.
      if (it == c.sources.end()) return SourceAddress{};
      if (it->second == "failed") return SourceAddress{SourceAddress::Found::failed, {}};
      return SourceAddress{SourceAddress::Found::yes, endpoint(it->second)};
    });
    std::vector<std::string> got;
    for (const auto& ep : endpoints) got.push_back(addressText(ep));
    EXPECT_EQ(got, c.want) << c.what;
  }
}

// A name's one address has nothing to be ordered against: it costs the kernel no probe.
TEST(orderByPreference, OneAddressIsNotProbed) {
  std::vector<Endpoint> endpoints{endpoint("10.0.0.1")};
  int probes = 0;
  common::orderByPreference(endpoints, [&](const Endpoint&) {
    ++probes;
    return SourceAddress{};
  });
  // The count proves that the callback was not run, which the unchanged list alone could not show.
  EXPECT_EQ(probes, 0);
  ASSERT_EQ(endpoints.size(), 1u);
  EXPECT_EQ(addressText(endpoints[0]), "10.0.0.1");
}

TEST(probeSourceAddress, AsksTheKernelWithoutSending) {
  const SourceAddress loopback = common::probeSourceAddress(endpoint("127.0.0.1"));
  ASSERT_EQ(loopback.found, SourceAddress::Found::yes);
  EXPECT_EQ(addressText(loopback.address), "127.0.0.1");
  // An endpoint without a family or length has no source; that is reported as no, not as failed.
  EXPECT_EQ(common::probeSourceAddress(Endpoint{}).found, SourceAddress::Found::no);
}

}  // namespace
