/*
 * Turns SSH handshake, login and host key failures into one-line texts. The functions keep no
 * state and need no order of calls; each builds its string from its arguments alone. A handshake
 * message is searched for known wording and either rewritten, reduced to "EOF" or passed through,
 * while the host key texts are chosen by verdict unless the known hosts file was missing.
 */
#include "core/ssh_failure_text.hpp"

namespace vorn {
namespace {

// "a,b,c" -> "[a b c]"
std::string listFromCommas(std::string_view s) {
  std::string out = "[";
  for (char c : s) out += (c == ',') ? ' ' : c;
  return out + "]";
}

// A method not listed here comes back unchanged, so the final text still names it.
std::string algorithmKind(std::string_view method) {
  if (method == "kex algos") return "key exchange";
  if (method == "server host key algo") return "host key";
  if (method == "encryption client->server") return "client to server cipher";
  if (method == "encryption server->client") return "server to client cipher";
  if (method == "mac algo client->server") return "client to server MAC";
  if (method == "mac algo server->client") return "server to client MAC";
  if (method == "compression algo client->server") return "client to server compression";
  if (method == "compression algo server->client") return "server to client compression";
  return std::string(method);
}

}  // namespace

std::string handshakeCause(const std::string& msg) {
  // "kex error : no match for method kex algos: server [a,b], client [c,d]"
  size_t at = msg.find("no match for method ");
  if (at != std::string::npos) {
    size_t start = at + std::string_view("no match for method ").size();
    size_t colon = msg.find(": server [", start);
    size_t clientAt = msg.find("], client [", start);
    // Both markers must be found before any slicing; otherwise the message falls through to the
    // checks below and is not lost.
    if (colon != std::string::npos && clientAt != std::string::npos) {
      std::string method = msg.substr(start, colon - start);
      size_t serverStart = colon + std::string_view(": server [").size();
      std::string server = msg.substr(serverStart, clientAt - serverStart);
      size_t clientStart = clientAt + std::string_view("], client [").size();
      // If the closing bracket is missing, the client list runs to the end of the message.
      size_t clientEnd = msg.find(']', clientStart);
      std::string client =
          msg.substr(clientStart,
                     clientEnd == std::string::npos ? std::string::npos : clientEnd - clientStart);
      // The sample above gives "ssh: no common algorithm for key exchange; client offered: [c d],
      // server offered: [a b]": the client's list now comes first.
      return "ssh: no common algorithm for " + algorithmKind(method) +
             "; client offered: " + listFromCommas(client) +
             ", server offered: " + listFromCommas(server);
    }
  }
  // A plain close by the server reads as end of file.
  if (msg.empty() || msg.find("Socket error: disconnected") != std::string::npos ||
      msg.find("Connection closed") != std::string::npos ||
      msg.find("Socket closed") != std::string::npos ||
      msg.find("Remote host closed") != std::string::npos) {
    return "EOF";
  }
  return msg;
}

// Names keep the order of `tried`, separated by single spaces; an empty list yields "[]".
std::string noMethodsLeftCause(const std::vector<std::string>& tried) {
  std::string methods = "[";
  for (size_t i = 0; i < tried.size(); ++i) {
    if (i) methods += ' ';
    methods += tried[i];
  }
  return "ssh: unable to authenticate, attempted methods " + methods +
         "], no supported methods remain";
}

std::string hostKeyFailureText(common::KnownHosts::Verdict v, std::string_view host, int port,
                               bool fileMissing, std::string_view path) {
  using Verdict = common::KnownHosts::Verdict;
  const std::string name = common::knownHostsName(host, port);
  const std::string file(path);
  // Tested before the verdict, so a missing file gives this text whatever `v` holds, even Match.
  if (fileMissing) return "knownhosts: key is unknown for " + name + ": cannot read " + file;
  switch (v) {
    case Verdict::Match:
      // An empty string means there is no failure to report.
      return {};
    case Verdict::Unknown:
      return "knownhosts: key is unknown for " + name + " in " + file;
    case Verdict::Changed:
      return "knownhosts: key mismatch for " + name + ": the key listed in " + file +
             " differs from the one presented";
    case Verdict::Revoked:
      return "knownhosts: key is revoked for " + name + " in " + file;
  }
  return {};
}

std::string hostKeyFailureText(common::KnownHosts::Verdict v, std::string_view host, int port,
                               const common::KnownHostsFile& file) {
  std::string text = hostKeyFailureText(v, host, port, file.missing, file.path);
  // The text ends in "cannot read <path>" whenever `missing` is set, so the read error follows it
  // as the reason.
  if (file.missing && !file.readError.empty()) text += ": " + file.readError;
  return text;
}

}  // namespace vorn
