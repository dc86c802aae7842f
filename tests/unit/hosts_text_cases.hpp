#pragma once
// Hosts texts, one name of a run each, and what the hosts database lists for the name (as
// "address:0", in file order). system_hosts_test checks the reader against the lists;
// resolver_test checks every case against c-ares reading the same text as its hosts file,
// except where c-ares' answer is not defined.
#include <string>
#include <vector>

struct HostsTextCase {
  const char* what;
  std::string text;
  std::string name;  // the run's one name, asked for as written
  std::vector<std::string> want;
  // c-ares' IPv4 reader writes only the bytes a short form gives ("10.1" is 10.1, then the
  // network's class widens it to two bytes) and leaves the rest of c-ares' buffer as it was on
  // its stack; the reader here leaves them zero.
  bool caresDefined = true;
};

inline const std::vector<HostsTextCase>& hostsTextCases() {
  using namespace std::string_literals;
  static const std::vector<HostsTextCase> kCases = {
      {"IPv4", "10.0.0.1 web-001\n", "web-001", {"10.0.0.1:0"}},
      {"IPv6", "fd00::5 web-001\n", "web-001", {"[fd00::5]:0"}},
      {"an alias", "10.0.0.1 canon a1 web-001 a3\n", "web-001", {"10.0.0.1:0"}},
      {"the canonical name", "10.0.0.1 web-001 a1\n", "web-001", {"10.0.0.1:0"}},
      {"case of the file", "10.0.0.1 WEB-001\n", "web-001", {"10.0.0.1:0"}},
      {"case of the name", "10.0.0.1 web-001\n", "Web-001", {"10.0.0.1:0"}},
      {"every line that lists it, in file order",
       "10.0.0.2 web-001\n10.0.0.9 other\n::1 web-001\n10.0.0.1 x web-001\n",
       "web-001",
       {"10.0.0.2:0", "[::1]:0", "10.0.0.1:0"}},
      {"listed twice on one line counts once",
       "10.0.0.1 web-001 WEB-001\n",
       "web-001",
       {"10.0.0.1:0"}},
      {"the same address on two lines counts twice",
       "10.0.0.1 web-001\n10.0.0.1 web-001\n",
       "web-001",
       {"10.0.0.1:0", "10.0.0.1:0"}},
      {"a commented line", "# 10.0.0.1 web-001\n", "web-001", {}},
      {"a comment after the names",
       "10.0.0.1 a # web-001\n10.0.0.2 web-001 # a\n",
       "web-001",
       {"10.0.0.2:0"}},
      {"a comment inside a word",
       "10.0.0.1 web-001#x\n10.0.0.2 x#web-001\n",
       "web-001",
       {"10.0.0.1:0"}},
      {"a comment right after the address", "10.0.0.1#web-001\n", "web-001", {}},
      {"tabs, carriage returns and leading white space",
       "\t 10.0.0.1\t\tweb-001\r\n \v10.0.0.2\fweb-001 \r\n",
       "web-001",
       {"10.0.0.1:0", "10.0.0.2:0"}},
      {"an address alone", "10.0.0.1\nweb-001\n", "web-001", {}},
      {"an address that is a name", "web-001 web-001\n", "web-001", {}},
      {"an octet out of range", "10.0.0.256 web-001\n", "web-001", {}},
      {"an IPv6 scope zone", "fe80::1%lo web-001\n", "web-001", {}},
      {"the short IPv4 form, its missing bytes zero",
       "10.1 web-001\n",
       "web-001",
       {"10.1.0.0:0"},
       false},
      {"a network number with a CIDR suffix",
       "10.0.1/8 web-001\n",
       "web-001",
       {"10.0.1.0:0"},
       false},
      {"a CIDR suffix", "10.0.0.1/8 web-001\n", "web-001", {"10.0.0.1:0"}},
      {"an IPv4-mapped IPv6 address",
       "::ffff:10.0.0.1 web-001\n",
       "web-001",
       {"[::ffff:10.0.0.1]:0"}},
      {"a longer word that starts with the name", "10.0.0.1 web-0011 web-00\n", "web-001", {}},
      {"a name with a trailing dot is another name",
       "10.0.0.1 web-001.\n10.0.0.2 web-001\n",
       "web-001.",
       {"10.0.0.1:0"}},
      {"a last line without its newline",
       "10.0.0.9 x\n10.0.0.1 web-001",
       "web-001",
       {"10.0.0.1:0"}},
      {"a NUL byte drops the rest of its line and joins the next",
       "10.0.0.1 we\0junk 10.0.0.3 z\nb-001\n10.0.0.2 web-001\n"s,
       "web-001",
       {"10.0.0.1:0", "10.0.0.2:0"}},
      {"a NUL byte in a comment swallows the next line",
       "10.0.0.1 x #\0\n10.0.0.2 web-001\n"s,
       "web-001",
       {}},
      {"an empty file", "", "web-001", {}},
  };
  return kCases;
}
