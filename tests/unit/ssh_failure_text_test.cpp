/*
 * Checks two functions that put SSH failures into one-line causes: vorn::handshakeCause, given a
 * libssh error text, and vorn::noMethodsLeftCause, given the authentication methods tried. Both
 * tests walk a table of inputs with exact expected texts, so a change of wording, order or
 * punctuation fails here. The libssh texts are literals, and no connection is made.
 */
#include "core/ssh_failure_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// libssh names the server's list first, the result names the client's first, and commas become
// spaces: "server [a,b], client [c,d]" ends as "client offered: [c d], server offered: [a b]". The
// prefix "kex error : " may be there or not. An empty text and the four forms of a dropped
// connection give "EOF"; a text of neither kind comes back unchanged.
TEST(HandshakeCause, RewritesLibsshTexts) {
  const struct {
    const char* libssh;
    const char* want;
  } cases[] = {
      {"kex error : no match for method kex algos: server [a,b], client [c,d]",
       "ssh: no common algorithm for key exchange; client offered: [c d], server offered: [a b]"},
      {"no match for method server host key algo: server [ssh-dss], client "
       "[ssh-ed25519,ssh-rsa]",
       "ssh: no common algorithm for host key; client offered: [ssh-ed25519 ssh-rsa], server "
       "offered: [ssh-dss]"},
      {"no match for method encryption client->server: server [x], client [y]",
       "ssh: no common algorithm for client to server cipher; client offered: [y], server "
       "offered: [x]"},
      {"no match for method mac algo server->client: server [m], client [n]",
       "ssh: no common algorithm for server to client MAC; client offered: [n], server "
       "offered: [m]"},
      {"no match for method compression algo client->server: server [zlib], client [none]",
       "ssh: no common algorithm for client to server compression; client offered: [none], "
       "server offered: [zlib]"},
      // A method libssh may name in a later version keeps its own words.
      {"no match for method new thing: server [p], client [q]",
       "ssh: no common algorithm for new thing; client offered: [q], server offered: [p]"},
      // Cut short: the client's list runs to the end.
      {"no match for method kex algos: server [a], client [b,c",
       "ssh: no common algorithm for key exchange; client offered: [b c], server offered: [a]"},
      // Without both lists it is not rewritten.
      {"no match for method kex algos: server [a]", "no match for method kex algos: server [a]"},
      {"", "EOF"},
      {"Socket error: disconnected", "EOF"},
      {"Connection closed by peer", "EOF"},
      {"Socket closed", "EOF"},
      {"Remote host closed connection", "EOF"},
      {"Access denied for 'none'. Authentication that can continue: publickey",
       "Access denied for 'none'. Authentication that can continue: publickey"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.libssh);
    EXPECT_EQ(vorn::handshakeCause(c.libssh), c.want);
  }
}

// The methods are joined by single spaces in the order tried, and "none" is listed like the
// others: {"none", "publickey"} gives "[none publickey]".
TEST(HandshakeCause, NoMethodsLeft) {
  const struct {
    std::vector<std::string> tried;
    const char* want;
  } cases[] = {
      {{"none"},
       "ssh: unable to authenticate, attempted methods [none], no supported methods remain"},
      {{"none", "publickey"},
       "ssh: unable to authenticate, attempted methods [none publickey], no supported methods "
       "remain"},
      {{"none", "password"},
       "ssh: unable to authenticate, attempted methods [none password], no supported methods "
       "remain"},
  };
  for (const auto& c : cases) {
    // The expected text is the trace because the input, a vector, has no stream output of its own.
    SCOPED_TRACE(c.want);
    EXPECT_EQ(vorn::noMethodsLeftCause(c.tried), c.want);
  }
}

}  // namespace
