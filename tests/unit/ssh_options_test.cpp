/*
 * Tests how an SSH client session is prepared before it connects: the order in which host key
 * algorithms are offered, and the values common::setSessionOptions puts on a libssh session. The
 * order test compares strings alone. The session tests take a SessionFixture, change some of its
 * options, apply them and check the session or the error that comes back.
 */
#include "common/ssh_options.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <string>

#include "common/fd.hpp"
#include "common/ssh_handles.hpp"

namespace {

constexpr const char* kAll =
    "ssh-ed25519,ecdsa-sha2-nistp521,ecdsa-sha2-nistp384,ecdsa-sha2-nistp256,rsa-sha2-512,"
    "rsa-sha2-256,ssh-rsa";

// Preferred names lead in the order given, then the rest of the list follows in its own order. For
// "ecdsa-sha2-nistp256,ssh-ed25519" those two come first and the other five after them, with
// neither repeated. A preferred name outside the list, such as "ssh-ed", is still kept in front.
TEST(HostKeyOrder, PreferredFirstThenTheRestOnce) {
  const struct {
    const char* preferred;
    const char* want;
  } cases[] = {
      {"", kAll},
      {"ssh-rsa",
       "ssh-rsa,ssh-ed25519,ecdsa-sha2-nistp521,ecdsa-sha2-nistp384,ecdsa-sha2-nistp256,"
       "rsa-sha2-512,rsa-sha2-256"},
      {"rsa-sha2-512,rsa-sha2-256,ssh-rsa",
       "rsa-sha2-512,rsa-sha2-256,ssh-rsa,ssh-ed25519,ecdsa-sha2-nistp521,ecdsa-sha2-nistp384,"
       "ecdsa-sha2-nistp256"},
      {"ecdsa-sha2-nistp256,ssh-ed25519",
       "ecdsa-sha2-nistp256,ssh-ed25519,ecdsa-sha2-nistp521,ecdsa-sha2-nistp384,rsa-sha2-512,"
       "rsa-sha2-256,ssh-rsa"},
      // Whole names only: a prefix of a listed name does not stand for it.
      {"ssh-ed",
       "ssh-ed,ssh-ed25519,ecdsa-sha2-nistp521,ecdsa-sha2-nistp384,ecdsa-sha2-nistp256,"
       "rsa-sha2-512,rsa-sha2-256,ssh-rsa"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.preferred);
    EXPECT_EQ(common::hostKeyOrder(c.preferred), c.want);
  }
}

std::string optionText(ssh_session s, ssh_options_e option) {
  char* value = nullptr;
  // On failure there is no text to copy, so a marker that no test expects is returned and the
  // comparison shows it.
  if (ssh_options_get(s, option, &value) != SSH_OK) return "<unset>";
  std::string text = value;
  // libssh allocates the text it hands out and the caller must free it, hence the copy first.
  ssh_string_free_char(value);
  return text;
}

// Options as a caller sets them, on one end of a connected pair of sockets.
struct SessionFixture {
  SessionFixture() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0) {
      ours.reset(fds[0]);
      theirs.reset(fds[1]);
    }
    options.host = "127.0.0.1";
    options.username = "deploy";
    options.sshDir = "/nonexistent/.ssh";
    options.fd = ours.get();
  }
  common::SshSession session{ssh_new()};
  // The fixture owns both ends; keeping theirs open keeps ours connected for the length of the
  // test.
  common::UniqueFd ours, theirs;
  common::SessionOptions options;
};

TEST(SessionOptions, AreSetOnTheSession) {
  SessionFixture f;
  ASSERT_TRUE(f.session);
  ASSERT_TRUE(f.ours.valid());
  common::SshSession& session = f.session;
  common::SessionOptions& options = f.options;
  options.port = 2222;
  options.preferredHostKeys = "ssh-rsa";
  auto set = common::setSessionOptions(session.get(), options);
  ASSERT_TRUE(set) << set.error();
  EXPECT_EQ(optionText(session.get(), SSH_OPTIONS_HOST), "127.0.0.1");
  EXPECT_EQ(optionText(session.get(), SSH_OPTIONS_USER), "deploy");
  // The test never sets these two. Nothing can exist below /dev/null, as it is not a directory, so
  // libssh finds no known hosts of its own.
  EXPECT_EQ(optionText(session.get(), SSH_OPTIONS_KNOWNHOSTS), "/dev/null/known_hosts");
  EXPECT_EQ(optionText(session.get(), SSH_OPTIONS_GLOBAL_KNOWNHOSTS), "/dev/null/known_hosts");
  unsigned port = 0;
  ASSERT_EQ(ssh_options_get_port(session.get(), &port), SSH_OK);
  EXPECT_EQ(port, 2222u);
  // A new libssh session is blocking, so zero here shows that setSessionOptions switched it.
  EXPECT_EQ(ssh_is_blocking(session.get()), 0);
}

// libssh checks a host name's syntax; the refusal comes back as a value.
TEST(SessionOptions, RefusedNameIsAnError) {
  SessionFixture f;
  ASSERT_TRUE(f.session);
  f.options.host = "db_01";
  auto set = common::setSessionOptions(f.session.get(), f.options);
  ASSERT_FALSE(set);
  EXPECT_FALSE(set.error().empty());
}

}  // namespace
