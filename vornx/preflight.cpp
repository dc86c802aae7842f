/*
 * Collects what would stop a run as printable problems. The private key is read and parsed, the
 * known_hosts coverage of the targets is looked up, and the requested groups are compared with the
 * hosts file. Each check returns its own list, empty when it finds nothing, and preflight joins
 * the lists without stopping at the first failure, so the operator sees them together. Nothing is
 * kept between calls. Messages show paths through tildePath, while the commands to paste carry the
 * real path through shellWord.
 */
#include "vornx/preflight.hpp"

#include <cerrno>
#include <set>
#include <string_view>

#include "common/hosts.hpp"
#include "common/keys.hpp"
#include "common/known_hosts.hpp"
#include "common/read_file.hpp"
#include "common/secret.hpp"
#include "core/key_failure_text.hpp"
#include "hostset/host_ranges.hpp"
#include "hostset/safe_name.hpp"
#include "vornx/home_path.hpp"
#include "vornx/targets.hpp"

namespace vornx {
namespace {

// Far above any real key (a few KiB), as vorn bounds it.
constexpr size_t kKeyFileLimit = size_t{1} << 20;

// substr cuts at the end of s, so a shorter s compares unequal instead of throwing: "ss" does not
// start with "ssh-".
bool startsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// The size is tested first: for a shorter s the subtraction would wrap around and substr would
// throw.
bool endsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// What a public key file starts with, in OpenSSH's, RFC 4716's and PEM's forms: told apart only
// to name the mistake once the key reader has refused the file.
bool looksPublic(std::string_view path, std::string_view bytes) {
  // The name alone is enough here, whatever the bytes are, because the key reader has already
  // refused the file.
  if (endsWith(path, ".pub")) return true;
  for (std::string_view start :
       {"ssh-", "ecdsa-sha2-", "sk-ssh-", "sk-ecdsa-", "---- BEGIN SSH2 PUBLIC KEY",
        "-----BEGIN PUBLIC KEY", "-----BEGIN RSA PUBLIC KEY"}) {
    // Matched at the very first byte: a public key after a blank line is not recognised, and gets
    // one of the later messages of refusedKey.
    if (startsWith(bytes, start)) return true;
  }
  return false;
}

// The word as a POSIX shell reads it back.
std::string shellWord(std::string_view s) {
  // An empty word is not plain: unquoted it would vanish from the command line, so it becomes ''.
  // "~" is not in the list either, so a path holding one is quoted and the shell leaves it alone.
  const bool plain = !s.empty() && s.find_first_not_of(
                                       "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                       "0123456789._:%@+-/=,") == std::string_view::npos;
  if (plain) return std::string(s);
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      // Nothing can be escaped within single quotes, so the quote is closed, an escaped one added
      // and a new one opened: it's becomes 'it'\''s'.
      out += "'\\''";
    } else {
      out.push_back(c);
    }
  }
  return out + "'";
}

Problem keyProblem(const std::string& shown, const std::string& what, const std::string& advice) {
  return {"private key " + shown + ": " + what + "\n  " + advice};
}

// What the key reader's refusal means to the operator, and what to do.
Problem refusedKey(const std::string& path, const std::string& shown, std::string_view bytes,
                   const common::KeyError& error) {
  // Tested before looksPublic, so a protected private key is reported as such even when its name
  // ends in .pub.
  if (error.fault == common::KeyFault::passphraseProtected) {
    // ssh-keygen -p rewrites the file it is given, so the advice works on a copy: for
    // /home/u/.ssh/id_rsa that is /home/u/.ssh/id_rsa.vornx, and the original keeps its
    // passphrase.
    const std::string copy = shellWord(path + ".vornx");
    return keyProblem(shown, "passphrase protected, and no passphrase is asked for",
                      "use a key without one, such as a copy of it: cp " + shellWord(path) + " " +
                          copy + " && ssh-keygen -p -N '' -f " + copy + ", then key = " + shown +
                          ".vornx in the defaults file");
  }
  if (looksPublic(path, bytes)) {
    // Taken from the name only: /k/id.pub gives /k/id. A public key recognised by its bytes has no
    // such name to derive, so this stays empty and the advice is general.
    const std::string privateHalf = endsWith(path, ".pub") ? path.substr(0, path.size() - 4) : "";
    return keyProblem(shown, "a public key, not a private one",
                      privateHalf.empty() ? "give the private key file (the one without .pub)"
                                          : "give the private key: " + privateHalf);
  }
  // Comes after looksPublic, so a public key gets the more exact advice whichever fault the reader
  // gave.
  if (error.fault == common::KeyFault::noKeyFound) {
    return keyProblem(shown, "no private key in a known format",
                      "give a private key in OpenSSH or PEM form, as ssh-keygen writes it");
  }
  return keyProblem(shown, vorn::keyFailureText(error),
                    "use an Ed25519, ECDSA or RSA key (ssh-keygen -t ed25519 makes one)");
}

// Adds a plain "s" for any number but one: "1 target", "0 targets", "3 targets".
std::string count(size_t n, std::string_view one) {
  return std::to_string(n) + " " + std::string(one) + (n == 1 ? "" : "s");
}

}  // namespace

// Gives one problem at most. The path must be chosen as keyPath in run_plan.cpp chooses it, or
// this would check another file than the one hostSettings reads.
std::vector<Problem> keyProblems(const Settings& settings, const PreflightPaths& paths) {
  const std::string path = settings.key ? *settings.key : paths.home + "/.ssh/id_rsa";
  const std::string shown = tildePath(path, paths.home);
  auto read = common::readBoundedFile(path, kKeyFileLimit, "a private key");
  if (!read) {
    // The error is only text, so a missing file is told by building the same text for ENOENT and
    // comparing. If readBoundedFile words it differently, the general advice below is given
    // instead.
    if (read.error() == common::fileError("open", path, ENOENT).text) {
      return {keyProblem(shown, "no such file",
                         "give the key to log in with: key = FILE in the defaults file")};
    }
    return {keyProblem(shown, read.error(), "make it a file you can read (ls -l, chmod u+r)")};
  }
  // Kept in a local until the return, as refusedKey looks at the same bytes through a view.
  const common::SecretBuffer bytes(std::move(*read));
  // Parsed only to learn whether the reader takes it: the parsed key is dropped here, and
  // hostSettings reads the file again for the run.
  auto key = common::parsePrivateKey(bytes.bytes);
  if (key) return {};
  return {refusedKey(path, shown, bytes.bytes, key.error())};
}

std::vector<Problem> hostKeyProblems(const std::vector<Target>& targets,
                                     const PreflightPaths& paths) {
  return hostKeyProblems(targets, common::loadKnownHosts(paths.knownHosts), paths);
}

// However many targets lack a key, they make one problem, with commands for a single example host.
std::vector<Problem> hostKeyProblems(const std::vector<Target>& targets,
                                     const common::KnownHostsFile& file,
                                     const PreflightPaths& paths) {
  using Coverage = common::KnownHosts::Coverage;
  // Filled in the order of targets, because the loop below takes listed[i] as belonging to
  // targets[i].
  std::vector<common::KnownHosts::HostPort> dialled;
  dialled.reserve(targets.size());
  for (const Target& t : targets) dialled.push_back({t.host, t.port});
  // Found once for the run: the file keeps them, and the hosts' own checks take them from it.
  const std::vector<common::KnownHosts::Listing> listed = file.hosts->listings(dialled);
  std::vector<std::string> missing, revoked;
  const Target* example = nullptr;
  for (size_t i = 0; i < targets.size(); i++) {
    const Coverage coverage = file.hosts->coverage(listed[i]);
    if (coverage == Coverage::usable) continue;
    // The first target without a usable key. It points into the caller's vector, and a null here
    // after the loop means that every target is covered.
    if (example == nullptr) example = &targets[i];
    missing.push_back(targets[i].name);
    // These are in missing as well, so the count in the first line of the message includes them.
    if (coverage == Coverage::revokedOnly) revoked.push_back(targets[i].name);
  }
  if (example == nullptr) return {};
  const std::string shown = tildePath(paths.knownHosts, paths.home);
  std::string text = "no host key for " + count(missing.size(), "target") + " in " + shown;
  if (file.missing) text += " (it cannot be read: " + file.readError + ")";
  text += ": " + hostset::foldHosts(missing) + "\n";
  if (!revoked.empty()) {
    // The handshake would fail as ssh's does: a key marked @revoked is refused whatever other
    // line lists it, and fetching the host's key again may well fetch the revoked one.
    text += "  revoked: the only keys listed for " + hostset::foldHosts(revoked) +
            " are marked @revoked, and a revoked key is never accepted\n";
  }
  // The fetched key proves nothing until its fingerprint matches the one the host shows
  // itself: scanning alone would trust whoever answers.
  const std::string keys = shellWord(hostset::safeName(example->host) + ".keys");
  text += "  add a host's key once it is checked, for instance " + example->name + "'s:\n";
  // The port is passed on because known_hosts lists a host on a port other than 22 as [host]:port,
  // and a line without it would not match.
  text += "    ssh-keyscan -H -p " + std::to_string(example->port) + " " +
          shellWord(example->host) + " > " + keys + "\n";
  // Reads the saved file rather than scanning again, so the keys compared are the very ones
  // appended below.
  text += "    ssh-keygen -lf " + keys + "\n";
  text += "  compare the fingerprints with those the host shows on its console:\n";
  text += "    ssh-keygen -lf /etc/ssh/ssh_host_ed25519_key.pub\n";
  text += "  and only when they match, append them:\n";
  // Appending keeps the lines already there, and creates the file when there is none.
  text += "    cat " + keys + " >> " + shellWord(paths.knownHosts);
  return {{text}};
}

std::vector<Problem> groupProblems(const std::vector<std::string>& groups, const Settings& settings,
                                   const PreflightPaths& paths) {
  // Without groups the hosts file is not opened, so a missing or unreadable one does not hold up
  // such a run.
  if (groups.empty()) return {};
  if (!settings.hosts) {
    return {{"groups need a hosts file: set 'hosts' in the defaults file"}};
  }
  const std::string shown = tildePath(*settings.hosts, paths.home);
  auto text = common::readBoundedFile(*settings.hosts, kTargetFileLimit, "a hosts file");
  if (!text) return {{"hosts file " + shown + ": " + text.error()}};
  const std::set<std::string> known = common::groupNames(*text, "\n");
  std::string has;
  for (const std::string& g : known) {
    // The set is sorted and without duplicates, and so is this list. Names that are not valid are
    // left out of the message only: they stay in known.
    if (common::validGroupName(g)) has += (has.empty() ? "" : ", ") + g;
  }
  std::vector<Problem> out;
  for (const std::string& g : groups) {
    // One problem for each unknown entry, so a group asked for twice is reported twice.
    if (known.count(g) > 0) continue;
    std::string text = "no group '" + g + "' in ";
    text += shown;
    text += has.empty() ? " (it has no groups)" : " (its groups: " + has + ")";
    out.push_back({std::move(text)});
  }
  return out;
}

// The known_hosts file is loaded by the overload called here; a caller that already holds it can
// call the checks one by one.
std::vector<Problem> preflight(const Settings& settings, const std::vector<std::string>& groups,
                               const std::vector<Target>& targets, const PreflightPaths& paths) {
  std::vector<Problem> out = keyProblems(settings, paths);
  for (auto& p : hostKeyProblems(targets, paths)) out.push_back(std::move(p));
  for (auto& p : groupProblems(groups, settings, paths)) out.push_back(std::move(p));
  return out;
}

}  // namespace vornx
