/*
 * Runs the parsing, lookup, failure wording and loading of OpenSSH known_hosts files against small
 * texts built in memory or in a temporary directory. Helpers turn one test key file into both the
 * text of a listing and the binary blob a server presents, so the two sides of a comparison come
 * from the same key. Several tests are tables whose rows pair a file text and a dialled host with
 * the wanted answer. Others share one parsed object between batches or threads, where what
 * listings() has already found affects later lookups. The loading tests work on real paths under a
 * directory that their fixture creates and removes.
 */
#include "common/known_hosts.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/ssh_failure_text.hpp"

namespace {

using common::KnownHosts;
using common::KnownHostsFile;
using common::loadKnownHosts;
using vorn::hostKeyFailureText;
using Verdict = KnownHosts::Verdict;

// A file that can't be opened is recorded as a test failure, yet the function goes on and returns
// an empty string. EXPECT is used because gtest's ASSERT macros can't be used in a function that
// returns a value.
std::string ReadData(const std::string& name) {
  std::ifstream in(std::string(VORN_TEST_DATA_DIR) + "/" + name, std::ios::binary);
  EXPECT_TRUE(in.good()) << "missing test data file " << name;
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// "type base64" of a test key.
std::string KeyLine(const char* file) {
  // The line end has to go because tests put this text in the middle of lines, with a comment or
  // another field after it. Blob also needs the key data to be the last thing in the text, so a
  // .pub file used here must hold just the type and the base64.
  std::string text = ReadData(std::string("keys/") + file + ".pub");
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// Base64 turns each started group of 3 bytes into 4 characters: a 20-byte salt gives 4 * ((20 + 2)
// / 3) = 28. EVP_EncodeBlock also writes a closing NUL, which falls on the string's own
// terminator, so no extra byte is set aside for it.
std::string B64Encode(std::string_view data) {
  std::string out(4 * ((data.size() + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(data.data()),
                          static_cast<int>(data.size()));
  out.resize(n);
  return out;
}
// Takes valid base64 in whole groups of four characters, with no line ends inside.
std::string B64Decode(std::string_view text) {
  std::string out(text.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()),
                          static_cast<int>(text.size()));
  // EVP_DecodeBlock counts the bytes that padding stands for, so "QQ==" gives n = 3 with two '='
  // signs, and 3 - 2 = 1 byte is the real length. Without the subtraction a padded blob would end
  // in extra zero bytes and equal no listed key.
  size_t padding = 0;
  while (padding < text.size() && text[text.size() - 1 - padding] == '=') padding++;
  out.resize(n - padding);
  return out;
}

// The wire blob the server would present for a test key.
std::string Blob(const char* file) {
  // The type before the first space is left out since the blob carries its own type name inside.
  std::string line = KeyLine(file);
  return B64Decode(line.substr(line.find(' ') + 1));
}

// A hashed host field, computed here with OpenSSL's HMAC independently of the reader.
std::string Hashed(const std::string& name, const std::string& salt = "0123456789abcdefghij") {
  // The name is hashed exactly as given, so callers pass the form that is looked up: lower case,
  // and "[host1]:2222" for a port other than 22.
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // The salt is the HMAC key and the name is the message. Swapping them would give fields that no
  // lookup could match.
  HMAC(EVP_sha1(), salt.data(), static_cast<int>(salt.size()),
       reinterpret_cast<const unsigned char*>(name.data()), name.size(), mac, &len);
  // A SHA-1 HMAC is 20 bytes, so the last part has 28 characters. The salt part varies with the
  // salt passed in, which lets tests try lengths other than the default 20.
  return "|1|" + B64Encode(salt) + "|" +
         B64Encode(std::string_view(reinterpret_cast<const char*>(mac), len));
}

// One row of the check test: a whole known_hosts text, the host and port dialled, the key the
// server shows, and the verdict wanted.
struct CheckCase {
  const char* name;
  // Complete text of the file, line ends included. Some rows leave out the last one on purpose.
  std::string file;
  std::string host;
  int port;
  // Names a file for Blob, not key text. It may differ from the key listed in the row, which is
  // how the Changed rows are made.
  const char* key;  // test key file presented by the server
  Verdict want;
};

// Covers the verdicts for a single lookup. Two Ed25519 keys are used so that a different key of
// the same type can be told from a key of another type.
TEST(KnownHosts, check) {
  const std::string ed = KeyLine("ed25519_openssh");
  const std::string ed2 = KeyLine("ed25519_pkcs8");
  const std::string ec = KeyLine("ecdsa256_openssh");
  const std::string rsa = KeyLine("rsa_openssh");
  // File names for the key column. The lower-case variables above hold the matching line text for
  // the file column.
  const char* ED = "ed25519_openssh";
  const char* ED2 = "ed25519_pkcs8";
  const char* EC = "ecdsa256_openssh";
  const char* RSA = "rsa_openssh";
  // An Ed25519 blob labelled ssh-rsa. The blob names its own type, so the label contradicts it and
  // the line must not count as a listing: the wanted verdict is Unknown, not Match or Changed.
  std::string wrongType = "host1 ssh-rsa " + ed.substr(ed.find(' ') + 1) + "\n";

  // Changed means that some line lists a key for the host, but not the one presented; Unknown
  // means that no usable line does. In the row with a negated line and another one, the first line
  // drops out for bad.example.com, the second still lists an ECDSA key, and so the Ed25519 key
  // presented gives Changed. Malformed lines are wanted as Unknown for the same reason: they list
  // nothing. For the 55-byte rows, 55 + 1 padding byte + 8 length bytes fill a 64-byte SHA-1 block
  // exactly, and 56 no longer fits.
  const CheckCase cases[] = {
      {"plain name", "host1 " + ed + "\n", "host1", 22, ED, Verdict::Match},
      {"no line end at the end", "host1 " + ed, "host1", 22, ED, Verdict::Match},
      {"names ignore case", "HOST1 " + ed + "\n", "Host1", 22, ED, Verdict::Match},
      {"another key of the same type", "host1 " + ed + "\n", "host1", 22, ED2, Verdict::Changed},
      {"a key of another type", "host1 " + ed + "\n", "host1", 22, EC, Verdict::Changed},
      {"host not listed", "host1 " + ed + "\n", "host2", 22, ED, Verdict::Unknown},
      {"empty file", "", "host1", 22, ED, Verdict::Unknown},
      {"one of several keys", "host1 " + ec + "\nhost1 " + rsa + "\nhost1 " + ed + "\n", "host1",
       22, ED, Verdict::Match},
      {"comma list, middle", "a,host1,b " + ed + "\n", "host1", 22, ED, Verdict::Match},
      {"comma list, last", "a,host1,b " + ed + "\n", "b", 22, ED, Verdict::Match},
      {"comma list, prefix is not a match", "a,host1,b " + ed + "\n", "host", 22, ED,
       Verdict::Unknown},
      {"star", "*.example.com " + ed + "\n", "x.example.com", 22, ED, Verdict::Match},
      {"star needs its dot", "*.example.com " + ed + "\n", "example.com", 22, ED, Verdict::Unknown},
      {"star matches nothing", "host1* " + ed + "\n", "host1", 22, ED, Verdict::Match},
      {"question mark", "host? " + ed + "\n", "host7", 22, ED, Verdict::Match},
      {"question mark is one character", "host? " + ed + "\n", "host12", 22, ED, Verdict::Unknown},
      {"wildcard beside a plain name", "host1,*.example.com " + ed + "\n", "a.example.com", 22, ED,
       Verdict::Match},
      {"negation excludes the line", "*.example.com,!bad.example.com " + ed + "\n",
       "bad.example.com", 22, ED, Verdict::Unknown},
      {"negation leaves others", "*.example.com,!bad.example.com " + ed + "\n", "good.example.com",
       22, ED, Verdict::Match},
      {"negation excludes a plain name on its line", "bad.example.com,!bad.example.com " + ed,
       "bad.example.com", 22, ED, Verdict::Unknown},
      {"negation with a wildcard", "*,!*.internal " + ed + "\n", "db.internal", 22, ED,
       Verdict::Unknown},
      {"negated line, other line lists the host",
       "*.example.com,!bad.example.com " + ed + "\nbad.example.com " + ec + "\n", "bad.example.com",
       22, ED, Verdict::Changed},
      {"negation alone matches nobody", "!host1 " + ed + "\n", "host2", 22, ED, Verdict::Unknown},
      {"port", "[host1]:2222 " + ed + "\n", "host1", 2222, ED, Verdict::Match},
      {"port 22 entry is not for another port", "host1 " + ed + "\n", "host1", 2222, ED,
       Verdict::Unknown},
      {"other-port entry is not for port 22", "[host1]:2222 " + ed + "\n", "host1", 22, ED,
       Verdict::Unknown},
      {"another port", "[host1]:2222 " + ed + "\n", "host1", 2223, ED, Verdict::Unknown},
      {"port with a wildcard host", "[*.example.com]:2222 " + ed + "\n", "a.example.com", 2222, ED,
       Verdict::Match},
      {"IPv6 address", "::1 " + ed + "\n", "::1", 22, ED, Verdict::Match},
      {"IPv6 address and port", "[::1]:2222 " + ed + "\n", "::1", 2222, ED, Verdict::Match},
      {"hashed name", Hashed("host1") + " " + ed + "\n", "host1", 22, ED, Verdict::Match},
      {"hashed name, upper case dialled", Hashed("host1") + " " + ed + "\n", "HOST1", 22, ED,
       Verdict::Match},
      {"hashed name, other host", Hashed("host1") + " " + ed + "\n", "host2", 22, ED,
       Verdict::Unknown},
      {"hashed name and port", Hashed("[host1]:2222") + " " + ed + "\n", "host1", 2222, ED,
       Verdict::Match},
      {"hashed name, changed key", Hashed("host1") + " " + ed + "\n", "host1", 22, ED2,
       Verdict::Changed},
      {"hashed with a long salt", Hashed("host1", std::string(100, 's')) + " " + ed + "\n", "host1",
       22, ED, Verdict::Match},
      {"hashed with a broken hash", "|1|MDEy|AAAA " + ed + "\n", "host1", 22, ED, Verdict::Unknown},
      // A name of up to 55 bytes fits the block after the key with its padding; longer ones
      // need a second block (a 70-byte label, or a long name with a port).
      {"hashed, 55-byte name", Hashed(std::string(55, 'n')) + " " + ed + "\n", std::string(55, 'n'),
       22, ED, Verdict::Match},
      {"hashed, 56-byte name", Hashed(std::string(56, 'n')) + " " + ed + "\n", std::string(56, 'n'),
       22, ED, Verdict::Match},
      {"hashed, 64-byte name", Hashed(std::string(64, 'n')) + " " + ed + "\n", std::string(64, 'n'),
       22, ED, Verdict::Match},
      {"hashed, 200-byte name and port",
       Hashed("[" + std::string(200, 'n') + "]:2222") + " " + ed + "\n", std::string(200, 'n'),
       2222, ED, Verdict::Match},
      {"hashed, 56-byte name, another one listed", Hashed(std::string(56, 'n')) + " " + ed + "\n",
       std::string(55, 'n') + "m", 22, ED, Verdict::Unknown},
      {"tabs and blanks",
       "  \thost1\t\t" + ed.substr(0, ed.find(' ')) + " \t" + ed.substr(ed.find(' ') + 1) + "\n",
       "host1", 22, ED, Verdict::Match},
      {"CRLF", "host1 " + ed + "\r\n", "host1", 22, ED, Verdict::Match},
      {"trailing comment", "host1 " + ed + " root@build  # the old one\n", "host1", 22, ED,
       Verdict::Match},
      {"comment line", "# host1 " + ed + "\n", "host1", 22, ED, Verdict::Unknown},
      {"indented comment line", "   # host1 " + ed + "\n", "host1", 22, ED, Verdict::Unknown},
      {"blank lines around", "\n\n  \nhost1 " + ed + "\n\n", "host1", 22, ED, Verdict::Match},
      {"revoked beats a plain listing", "@revoked host1 " + ed + "\nhost1 " + ed + "\n", "host1",
       22, ED, Verdict::Revoked},
      {"revoked after the plain listing", "host1 " + ed + "\n@revoked * " + ed + "\n", "host1", 22,
       ED, Verdict::Revoked},
      {"revoked for another host", "@revoked host2 " + ed + "\nhost1 " + ed + "\n", "host1", 22, ED,
       Verdict::Match},
      {"another key revoked", "@revoked host1 " + ed2 + "\nhost1 " + ed + "\n", "host1", 22, ED,
       Verdict::Match},
      {"revoked line lists no key for the host", "@revoked host1 " + ed2 + "\n", "host1", 22, ED,
       Verdict::Unknown},
      {"revoked hashed", "@revoked " + Hashed("host1") + " " + ed + "\nhost1 " + ed + "\n", "host1",
       22, ED, Verdict::Revoked},
      {"cert-authority is no host key", "@cert-authority *.example.com " + ed + "\n",
       "a.example.com", 22, ED, Verdict::Unknown},
      {"unknown marker", "@trusted host1 " + ed + "\n", "host1", 22, ED, Verdict::Unknown},
      {"type not the blob's", wrongType, "host1", 22, ED, Verdict::Unknown},
      {"bad base64", "host1 ssh-ed25519 AAAA!!!!\n", "host1", 22, ED, Verdict::Unknown},
      {"key missing", "host1 ssh-ed25519\n", "host1", 22, ED, Verdict::Unknown},
      {"old RSA1 line", "host1 1024 35 1234567890\n", "host1", 22, ED, Verdict::Unknown},
      {"bad line does not hide a good one", "host1 garbage\nhost1 " + ed + "\n", "host1", 22, ED,
       Verdict::Match},
      {"RSA key", "host1 " + rsa + "\n", "host1", 22, RSA, Verdict::Match},
      {"ECDSA key", "host1 " + ec + "\n", "host1", 22, EC, Verdict::Match},
  };
  // The rows are independent: each gets its own parsed object, so nothing found for one can
  // influence the next.
  for (const CheckCase& c : cases) {
    // All rows share one EXPECT, so the trace is what tells which row failed.
    SCOPED_TRACE(c.name);
    KnownHosts kh = KnownHosts::parse(c.file);
    EXPECT_EQ(kh.check(c.host, c.port, Blob(c.key)), c.want);
  }
}

// Reads hashed names made by another program, so that a mistake shared by Hashed and the reader
// can't go unnoticed.
TEST(KnownHosts, NamesHashedBySshKeygen) {
  KnownHosts kh = KnownHosts::parse(ReadData("known_hosts/hashed_by_ssh_keygen"));
  // One entry per hashed name and port: the three Match rows below each use a different one.
  EXPECT_EQ(kh.size(), 3u);
  // The same host on ports 22 and 2222 has different keys, which shows that the port is part of
  // what is hashed. The Ed25519 key that matches on port 22 is therefore Changed on 2222.
  const struct {
    const char* host;
    int port;
    const char* key;
    Verdict want;
  } cases[] = {
      {"hashed.example.com", 22, "ed25519_openssh", Verdict::Match},
      {"hashed.example.com", 2222, "ecdsa256_openssh", Verdict::Match},
      {"hashed.example.com", 2222, "ed25519_openssh", Verdict::Changed},
      {"10.1.2.3", 22, "rsa_openssh", Verdict::Match},
      {"10.1.2.3", 22, "ed25519_pkcs8", Verdict::Changed},
      {"10.1.2.4", 22, "rsa_openssh", Verdict::Unknown},
      {"other.example.com", 22, "ed25519_openssh", Verdict::Unknown},
  };
  // Host and port identify the row, although two rows can share them and differ in the key alone.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.host) + ":" + std::to_string(c.port));
    EXPECT_EQ(kh.check(c.host, c.port, Blob(c.key)), c.want);
  }
}

TEST(KnownHosts, ManyLinesAndHosts) {
  // Thousands of plain, wildcard and hashed lines: every host finds its own key only.
  const std::string ed = KeyLine("ed25519_openssh");
  // Two key types are alternated between hosts, so that a lookup landing on a neighbour's line
  // gives Changed instead of passing by luck.
  const std::string ec = KeyLine("ecdsa256_openssh");
  std::string file;
  // Even numbers get the ECDSA key and odd ones the Ed25519 key: host0 has ECDSA, host7 has
  // Ed25519.
  for (int i = 0; i < 3000; i++)
    file += "host" + std::to_string(i) + " " + (i % 2 ? ed : ec) + "\n";
  // Each line has its own salt, so a hash computed for one line is of no use for another, and a
  // lookup has to hash the name once per salt.
  for (int i = 0; i < 300; i++) {
    file += Hashed("hashed" + std::to_string(i), "salt-" + std::to_string(i)) + " " + ed + "\n";
  }
  file += "*.wild.example.com,!no.wild.example.com " + ec + "\n";
  KnownHosts kh = KnownHosts::parse(file);
  // 3000 plain + 300 hashed + 1 wildcard line = 3301. The wildcard line counts once though it
  // holds two patterns.
  EXPECT_EQ(kh.size(), 3301u);
  const std::string edBlob = Blob("ed25519_openssh");
  const std::string ecBlob = Blob("ecdsa256_openssh");
  // The step is odd, so the sampled hosts (0, 7, 14, ...) alternate between the two key types
  // while the test stays quick.
  for (int i = 0; i < 3000; i += 7) {
    std::string host = "host" + std::to_string(i);
    EXPECT_EQ(kh.check(host, 22, i % 2 ? edBlob : ecBlob), Verdict::Match) << host;
    EXPECT_EQ(kh.check(host, 22, i % 2 ? ecBlob : edBlob), Verdict::Changed) << host;
    // With a port other than 22 the name sought is "[host0]:2222", which no line lists.
    EXPECT_EQ(kh.check(host, 2222, edBlob), Verdict::Unknown) << host;
  }
  // Steps of 13 start at the first hashed line and end exactly at the last, 23 * 13 = 299.
  for (int i = 0; i < 300; i += 13) {
    EXPECT_EQ(kh.check("hashed" + std::to_string(i), 22, edBlob), Verdict::Match) << i;
  }
  // One past the last hashed name: all 300 salts are tried and none may match.
  EXPECT_EQ(kh.check("hashed300", 22, edBlob), Verdict::Unknown);
  EXPECT_EQ(kh.check("a.wild.example.com", 22, ecBlob), Verdict::Match);
  EXPECT_EQ(kh.check("no.wild.example.com", 22, ecBlob), Verdict::Unknown);
}

TEST(KnownHosts, ConcurrentLookups) {
  // The loops share one parsed file and look hosts up at the same time.
  const std::string ed = KeyLine("ed25519_openssh");
  // Plain and hashed lines are both present because they are matched in different ways, and both
  // ways have to hold up under simultaneous calls.
  std::string file;
  for (int i = 0; i < 200; i++) file += "host" + std::to_string(i) + " " + ed + "\n";
  for (int i = 0; i < 50; i++) file += Hashed("hashed" + std::to_string(i)) + " " + ed + "\n";
  const KnownHosts kh = KnownHosts::parse(file);
  const std::string blob = Blob("ed25519_openssh");
  // One slot per thread, so the threads count without a lock. The vector must not be resized while
  // they run.
  std::vector<int> mismatches(4, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; t++) {
    // The loop counter is captured by value, since it changes while earlier threads are running.
    // The rest is captured by reference and outlives the threads thanks to the joins below.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; i++) {
        if (kh.check("host" + std::to_string(i), 22, blob) != Verdict::Match) mismatches[t]++;
        // There are 50 hashed names, so each thread asks for each of them 200 / 50 = 4 times.
        if (kh.check("hashed" + std::to_string(i % 50), 22, blob) != Verdict::Match) {
          mismatches[t]++;
        }
      }
    });
  }
  // The counts may be read only after the joins, which also make the threads' writes visible here.
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

TEST(KnownHosts, ListingsOfManyHostsAtOnceAreThoseFoundOneByOne) {
  // Plain, wildcard, negated, revoked and hashed lines (short and long names, ports), looked up
  // in one batch with repeats and other cases, against each host looked up alone.
  const std::string ed = KeyLine("ed25519_openssh");
  const std::string ec = KeyLine("ecdsa256_openssh");
  // At 70 bytes the name needs a second SHA-1 block, so the batch mixes short and long hashed
  // names.
  const std::string longName(70, 'l');
  std::string file;
  for (int i = 0; i < 40; i++) file += "host" + std::to_string(i) + " " + (i % 2 ? ed : ec) + "\n";
  for (int i = 0; i < 40; i++) {
    file += Hashed("hashed" + std::to_string(i), "salt-" + std::to_string(i)) + " " + ed + "\n";
  }
  // hashed3 is listed under a port here and without one above, with different keys, so mixing up
  // the two would show in the listings.
  file += Hashed("[hashed3]:2222") + " " + ec + "\n" + Hashed(longName) + " " + ec + "\n";
  // The last line gives hashed3 a plain listing besides its hashed one, so its result has to
  // combine both kinds.
  file += "*.wild.example.com,!no.wild.example.com " + ec + "\n@revoked host1 " + ed +
          "\n@revoked " + Hashed("hashed2") + " " + ed + "\n[host1]:2222,hashed3 " + ed + "\n";
  // host1 appears twice and again as HOST1, and Hashed3 has a capital letter. hashed40 is one past
  // the last hashed name, and the long name is listed for port 22 but not for 2222.
  std::vector<std::pair<std::string, int>> hosts = {
      {"host1", 22},     {"HOST1", 22},      {"host1", 2222},    {"hashed2", 22},
      {"Hashed3", 2222}, {"hashed3", 22},    {"hashed39", 22},   {"hashed40", 22},
      {longName, 22},    {longName, 2222},   {"a.wild.example.com", 22},
      {"no.wild.example.com", 22},           {"nobody", 22},     {"host1", 22},
  };
  // Two objects parsed from the same text: a batch leaves results behind in its object, and the
  // single lookups it is compared with must not draw on them.
  const KnownHosts alone = KnownHosts::parse(file);
  const KnownHosts batched = KnownHosts::parse(file);
  std::vector<KnownHosts::HostPort> asked;
  for (const auto& [host, port] : hosts) asked.push_back({host, port});
  const std::vector<KnownHosts::Listing> found = batched.listings(asked);
  // One result per host asked, in the same order and with repeats kept. The loop indexes both
  // vectors together, so a different size has to stop the test.
  ASSERT_EQ(found.size(), hosts.size());
  for (size_t i = 0; i < hosts.size(); i++) {
    const auto& [host, port] = hosts[i];
    SCOPED_TRACE(host + ":" + std::to_string(port));
    EXPECT_TRUE(found[i] == alone.listing(host, port));
    // Asks the object that ran the batch again, one host at a time, to show that what it kept
    // gives the same answer as a fresh search.
    EXPECT_TRUE(batched.listing(host, port) == alone.listing(host, port));
    // One overload takes a listing already found and the other looks the host up itself; both must
    // give the same list.
    EXPECT_EQ(batched.preferredHostKeyAlgorithms(found[i]),
              alone.preferredHostKeyAlgorithms(host, port));
  }
  // The comparisons above would also pass if both ways were wrong alike, so two verdicts are
  // checked against fixed values.
  EXPECT_EQ(alone.check("hashed3", 2222, Blob("ecdsa256_openssh")), Verdict::Match);
  EXPECT_EQ(batched.check(longName, 22, Blob("ecdsa256_openssh")), Verdict::Match);
}

TEST(KnownHosts, HostsFoundTogetherAreNotLookedForAgain) {
  // What a front end's checks found before the run is what each connection's check uses.
  const std::string ed = KeyLine("ed25519_openssh");
  // hashedPasses() counts searches through the hashed lines, so this test can see whether a lookup
  // did the work or reused a result.
  const KnownHosts kh =
      KnownHosts::parse(Hashed("web1") + " " + ed + "\n" + Hashed("[web2]:2222") + " " + ed + "\n");
  EXPECT_EQ(kh.hashedPasses(), 0u);
  const auto found = kh.listings({{"web1", 22}, {"web2", 2222}, {"web3", 22}, {"WEB1", 22}});
  // Four hosts cost one pass together, not one each.
  EXPECT_EQ(kh.hashedPasses(), 1u);
  EXPECT_EQ(kh.check(found[0], Blob("ed25519_openssh")), Verdict::Match);
  // Found again in spite of the different case, since the remembered name ignores case as a lookup
  // does.
  EXPECT_EQ(kh.check("Web1", 22, Blob("ed25519_openssh")), Verdict::Match);
  EXPECT_EQ(kh.check("web2", 2222, Blob("ed25519_pkcs8")), Verdict::Changed);
  // web3 was in the batch but is not listed. That result is remembered too, so this check adds no
  // pass.
  EXPECT_EQ(kh.check("web3", 22, Blob("ed25519_openssh")), Verdict::Unknown);
  EXPECT_EQ(kh.preferredHostKeyAlgorithms("web1", 22), "ssh-ed25519");
  EXPECT_EQ(kh.hashedPasses(), 1u);
  // A host not found before is looked for, by itself, each time.
  EXPECT_EQ(kh.check("web2", 22, Blob("ed25519_openssh")), Verdict::Unknown);
  // The port makes this a different name from the [web2]:2222 of the batch. The result of a single
  // lookup isn't kept, so two checks add two passes: 1 + 2 = 3.
  EXPECT_EQ(kh.check("web2", 22, Blob("ed25519_openssh")), Verdict::Unknown);
  EXPECT_EQ(kh.hashedPasses(), 3u);
  // A second batch looks only for what the first did not find.
  kh.listings({{"web1", 22}, {"web4", 22}});
  // web1 is already known and web4 is new, so one pass is added. Repeating the same batch adds
  // none, although web4 was not found.
  EXPECT_EQ(kh.hashedPasses(), 4u);
  kh.listings({{"web1", 22}, {"web4", 22}});
  EXPECT_EQ(kh.hashedPasses(), 4u);
}

TEST(KnownHosts, Coverage) {
  // Whether a host has a key it can be accepted with, as OpenSSH judges it: a key marked
  // @revoked for the host is refused, whatever other line lists it.
  using Coverage = KnownHosts::Coverage;
  const std::string ed = KeyLine("ed25519_openssh");
  const std::string ed2 = KeyLine("ed25519_pkcs8");
  const std::string ec = KeyLine("ecdsa256_openssh");
  // Revocation goes by key and not by host alone: a @revoked line for ed2 leaves a listed ed
  // usable. With two keys listed, one unrevoked key is enough for usable. In the last row the
  // negation takes host1 out of the @revoked line, so its key stays usable.
  const struct {
    const char* name;
    std::string file;
    Coverage want;  // for host1, port 22
  } cases[] = {
      {"a key", "host1 " + ed + "\n", Coverage::usable},
      {"nothing listed", "host2 " + ed + "\n", Coverage::none},
      {"a revoked line alone", "@revoked host1 " + ed + "\n", Coverage::revokedOnly},
      {"the one key revoked for every host", "host1 " + ed + "\n@revoked * " + ed + "\n",
       Coverage::revokedOnly},
      {"the one key revoked, hashed", "host1 " + ed + "\n@revoked " + Hashed("host1") + " " + ed,
       Coverage::revokedOnly},
      {"every key revoked", "host1 " + ed + "\nhost1 " + ec + "\n@revoked * " + ec + "\n@revoked " +
           "host1 " + ed + "\n",
       Coverage::revokedOnly},
      {"one of two keys revoked", "host1 " + ed + "\nhost1 " + ec + "\n@revoked * " + ed + "\n",
       Coverage::usable},
      {"another key revoked", "host1 " + ed + "\n@revoked host1 " + ed2 + "\n", Coverage::usable},
      {"revoked for another host", "host1 " + ed + "\n@revoked host2 " + ed + "\n",
       Coverage::usable},
      {"revoked, negated for this host", "host1 " + ed + "\n@revoked *,!host1 " + ed + "\n",
       Coverage::usable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const KnownHosts kh = KnownHosts::parse(c.file);
    // Coverage is judged from the listing alone, with no key from a server, so it can be asked
    // before connecting.
    EXPECT_EQ(kh.coverage(kh.listing("host1", 22)), c.want);
  }
}

TEST(KnownHosts, BatchWhileOthersLookUp) {
  // One thread finds a batch while others look hosts up, some of them in it.
  const std::string ed = KeyLine("ed25519_openssh");
  std::string file;
  for (int i = 0; i < 50; i++) file += Hashed("hashed" + std::to_string(i)) + " " + ed + "\n";
  const KnownHosts kh = KnownHosts::parse(file);
  const std::string blob = Blob("ed25519_openssh");
  // Slot 0 belongs to the batch thread, slots 1 and 2 to the two threads that look hosts up
  // singly.
  std::vector<int> mismatches(3, 0);
  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    std::vector<std::string> names;
    // The batch has the 25 even numbers. The other threads ask for all 50, so they meet names that
    // the batch may be storing at that moment as well as names it never stores.
    for (int i = 0; i < 50; i += 2) names.push_back("hashed" + std::to_string(i));
    std::vector<KnownHosts::HostPort> batch;
    // All names are in place before entries are made from them, so the vector no longer grows and
    // moves its strings.
    for (const std::string& n : names) batch.push_back({n, 22});
    for (const KnownHosts::Listing& l : kh.listings(batch)) {
      if (kh.check(l, blob) != Verdict::Match) mismatches[0]++;
    }
  });
  // Starts at 1 to leave slot 0 to the batch.
  for (int t = 1; t < 3; t++) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; i++) {
        if (kh.check("hashed" + std::to_string(i), 22, blob) != Verdict::Match) mismatches[t]++;
      }
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(mismatches, std::vector<int>(3, 0));
}

// The list comes out in the order of the matching lines, with each algorithm named once.
TEST(KnownHosts, preferredHostKeyAlgorithms) {
  const std::string ed = KeyLine("ed25519_openssh");
  const std::string ed2 = KeyLine("ed25519_pkcs8");
  const std::string ec = KeyLine("ecdsa256_openssh");
  const std::string rsa = KeyLine("rsa_openssh");
  // In the first row "*.x" does not match host1 and is passed over. The ECDSA line comes first,
  // the RSA line then gives its three signature names, and the hashed line adds ssh-ed25519 last.
  // A host with no listing gives an empty string.
  const struct {
    const char* name;
    std::string file;
    const char* host;
    int port;
    const char* want;
  } cases[] = {
      {"file order, RSA expanded",
       "host1 " + ec + "\n*.x " + ed + "\nhost1 " + rsa + "\n" + Hashed("host1") + " " + ed2 + "\n",
       "host1", 22, "ecdsa-sha2-nistp256,rsa-sha2-512,rsa-sha2-256,ssh-rsa,ssh-ed25519"},
      {"each type once", "host1 " + ed + "\nhost1 " + ed2 + "\n", "host1", 22, "ssh-ed25519"},
      {"revoked keys are not offered", "@revoked host1 " + ec + "\nhost1 " + ed + "\n", "host1", 22,
       "ssh-ed25519"},
      {"by port", "host1 " + ec + "\n[host1]:2222 " + ed + "\n", "host1", 2222, "ssh-ed25519"},
      {"unknown host", "host1 " + ed + "\n", "host2", 22, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(KnownHosts::parse(c.file).preferredHostKeyAlgorithms(c.host, c.port), c.want);
  }
}

TEST(KnownHosts, FailureTexts) {
  // Port 22 leaves the host bare, even for "::1"; any other port gives "[host]:port", as in the
  // file itself. When missing is set, the text says that the file can't be read instead of that
  // the key isn't in it.
  const struct {
    Verdict v;
    const char* host;
    int port;
    bool missing;
    const char* want;
  } cases[] = {
      {Verdict::Unknown, "127.0.0.1", 2222, false,
       "knownhosts: key is unknown for [127.0.0.1]:2222 in /h/.ssh/known_hosts"},
      {Verdict::Unknown, "web1", 22, false,
       "knownhosts: key is unknown for web1 in /h/.ssh/known_hosts"},
      {Verdict::Unknown, "::1", 22, false,
       "knownhosts: key is unknown for ::1 in /h/.ssh/known_hosts"},
      {Verdict::Unknown, "::1", 2200, false,
       "knownhosts: key is unknown for [::1]:2200 in /h/.ssh/known_hosts"},
      {Verdict::Changed, "web1", 22, false,
       "knownhosts: key mismatch for web1: the key listed in /h/.ssh/known_hosts differs from "
       "the one presented"},
      {Verdict::Revoked, "web1", 2222, false,
       "knownhosts: key is revoked for [web1]:2222 in /h/.ssh/known_hosts"},
      {Verdict::Unknown, "web1", 22, true,
       "knownhosts: key is unknown for web1: cannot read /h/.ssh/known_hosts"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    // This overload takes the flag and the path separately and adds no reason; the one that takes
    // a KnownHostsFile, used further down, appends the read error.
    EXPECT_EQ(hostKeyFailureText(c.v, c.host, c.port, c.missing, "/h/.ssh/known_hosts"), c.want);
  }
}

// Gives each test an empty directory of its own, so tests can run side by side without sharing a
// known_hosts file.
class KnownHostsFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/vorn-known-hosts-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    // rmdir removes empty directories only, so the contents go first. Results are ignored because
    // not every test creates both entries. A test that adds anything else has to remove it itself.
    unlink((dir_ + "/known_hosts").c_str());
    rmdir((dir_ + "/adir").c_str());
    rmdir(dir_.c_str());
  }
  // Has no slash at the end; tests add one with the file name.
  std::string dir_;
};

TEST_F(KnownHostsFileTest, ReadsTheFile) {
  // The temporary stream is closed at the end of this statement, so the text is on disk before the
  // load below opens the file.
  std::ofstream(dir_ + "/known_hosts") << "host1 " << KeyLine("ed25519_openssh") << "\n";
  KnownHostsFile f = loadKnownHosts(dir_ + "/known_hosts");
  EXPECT_FALSE(f.missing);
  EXPECT_EQ(f.path, dir_ + "/known_hosts");
  EXPECT_EQ(f.readError, "");
  // Stops the test before the pointer is used on the next line.
  ASSERT_NE(f.hosts, nullptr);
  EXPECT_EQ(f.hosts->check("host1", 22, Blob("ed25519_openssh")), Verdict::Match);
}

TEST_F(KnownHostsFileTest, EmptyFileIsNotMissing) {
  // Opening the stream is enough to create the file, which stays at zero bytes.
  std::ofstream(dir_ + "/known_hosts").flush();
  KnownHostsFile f = loadKnownHosts(dir_ + "/known_hosts");
  EXPECT_FALSE(f.missing);
  EXPECT_EQ(f.hosts->check("host1", 22, Blob("ed25519_openssh")), Verdict::Unknown);
  // The file was read, so the wording is "unknown ... in" the path and not "cannot read".
  EXPECT_EQ(hostKeyFailureText(Verdict::Unknown, "host1", 22, f),
            "knownhosts: key is unknown for host1 in " + dir_ + "/known_hosts");
}

TEST_F(KnownHostsFileTest, MissingOrUnreadableFile) {
  ASSERT_EQ(mkdir((dir_ + "/adir").c_str(), 0700), 0);
  // missing covers any file that couldn't be read, not just one that is absent: a directory in its
  // place sets it too, and readError tells the cases apart.
  const struct {
    std::string path;
    const char* reason;
  } cases[] = {
      {dir_ + "/known_hosts", "no such file or directory"},
      {dir_ + "/nodir/known_hosts", "no such file or directory"},
      {dir_ + "/adir", "is a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    KnownHostsFile f = loadKnownHosts(c.path);
    EXPECT_TRUE(f.missing);
    EXPECT_EQ(f.readError, c.reason);
    // A failed load still gives an empty set of hosts, so a caller can check against it without a
    // special case and gets Unknown.
    ASSERT_NE(f.hosts, nullptr);
    EXPECT_EQ(f.hosts->size(), 0u);
    EXPECT_EQ(f.hosts->check("host1", 22, Blob("ed25519_openssh")), Verdict::Unknown);
    EXPECT_EQ(
        hostKeyFailureText(Verdict::Unknown, "10.0.0.1", 2222, f),
        "knownhosts: key is unknown for [10.0.0.1]:2222: cannot read " + c.path + ": " + c.reason);
  }
}

// A file longer than the bound is not read on; its hosts fail naming the file and the reason.
TEST_F(KnownHostsFileTest, LongerThanTheBound) {
  const std::string line = "host1 " + KeyLine("ed25519_openssh") + "\n";
  std::ofstream(dir_ + "/known_hosts") << line;
  // /dev/zero never ends and reports no size, so the bound has to be applied to the bytes read.
  // The link puts it under a path of the test's own.
  ASSERT_EQ(symlink("/dev/zero", (dir_ + "/zero").c_str()), 0);
  // The first two rows mark the edge: a file of exactly the limit is read, and one byte more than
  // the limit is refused.
  const struct {
    std::string path;
    size_t limit;
    bool read;
    // Wanted wording of the limit. It is left empty where the text isn't compared or is made from
    // the number in the loop.
    const char* bound;
  } cases[] = {
      {dir_ + "/known_hosts", line.size(), true, ""},
      {dir_ + "/known_hosts", line.size() - 1, false, ""},
      {dir_ + "/zero", 1 << 20, false, "1 MiB"},
      {dir_ + "/zero", common::kKnownHostsLimit, false, "256 MiB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " " + std::to_string(c.limit));
    KnownHostsFile f = loadKnownHosts(c.path, c.limit);
    ASSERT_NE(f.hosts, nullptr);
    if (c.read) {
      EXPECT_FALSE(f.missing);
      EXPECT_EQ(f.hosts->check("host1", 22, Blob("ed25519_openssh")), Verdict::Match);
      continue;
    }
    // A limit that is a whole number of MiB is worded in MiB: 1 << 20 is "1 MiB". Another one is
    // given in bytes, as with the limit one below the length of the line.
    const std::string bound =
        c.limit % (1 << 20) == 0 ? c.bound : std::to_string(c.limit) + " bytes";
    EXPECT_TRUE(f.missing);
    // Nothing of a file that is too long is kept, not even the host1 line that fits in part, so no
    // verdict rests on half a file.
    EXPECT_EQ(f.hosts->size(), 0u);
    EXPECT_EQ(hostKeyFailureText(Verdict::Unknown, "host1", 22, f),
              "knownhosts: key is unknown for host1: cannot read " + c.path +
                  ": file too large (a known_hosts file is at most " + bound + ")");
  }
  // TearDown doesn't know this link, and its rmdir would fail with the link still in the
  // directory.
  unlink((dir_ + "/zero").c_str());
}

}  // namespace
