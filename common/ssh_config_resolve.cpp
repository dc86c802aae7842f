// SshConfig::resolve: the blocks that can apply to a target, in file order, each setting
// taken from the first block that gives it, as OpenSSH's client takes them.
#include <algorithm>

#include "common/ssh_config.hpp"
#include "common/ssh_config_parts.hpp"
#include "common/ssh_pattern.hpp"
#include "common/ssh_tokens.hpp"
#include "common/utf8.hpp"

namespace common {
namespace {

// Only "%h" and "%%" are replaced; another "%x" or a "%" at the end is copied as it stands. The
// extra ++i steps over the pair, so with host "db" "%h.lan" becomes "db.lan" and "%%h" becomes
// "%h", not "%db".
std::string expandHostName(const std::string& raw, const std::string& host) {
  std::string out;
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '%' && i + 1 < raw.size() && (raw[i + 1] == 'h' || raw[i + 1] == '%')) {
      out += raw[i + 1] == 'h' ? host : "%";
      ++i;
    } else {
      out += raw[i];
    }
  }
  return out;
}

void note(std::vector<std::string>& ignored, const std::string& name) {
  if (std::find(ignored.begin(), ignored.end(), name) == ignored.end()) ignored.push_back(name);
}

// What one target has gathered so far. Blocks must be applied in file order, because take() keeps
// the first value and Match lines are judged against the values already taken. The parts and the
// query are held by reference and must outlive the walk.
class Walk {
 public:
  Walk(const SshConfigParts& parts, const SshQuery& query)
      : parts_(parts), query_(query), memo_(parts.matchCount, Unknown) {
    // Set before any block is applied, so take() finds these filled and no file can replace them;
    // Match user sees this user too.
    out_.user = query.user;
    out_.port = query.port;
  }

  void apply(size_t blockIndex) {
    const SshBlock& block = parts_.blocks[blockIndex];
    // Stops at the first condition that fails, so a Match line further in is not judged for this
    // block, nor its exec noted.
    for (size_t c : block.chain) {
      if (!holds(parts_.conditions[c])) return;
    }
    for (const SshSetting& s : block.settings) take(s);
  }

  SshSettings finish() && {
    const std::string host =
        asciiLower(hostName_ ? expandHostName(*hostName_, query_.host) : query_.host);
    out_.hostName = host;
    // Built only after the last block, so a port, user or alias from any block reaches the tokens.
    // The 22 serves the tokens alone: out_.port stays empty when nothing gave one.
    const TokenValues values{query_.home,
                             host,
                             std::to_string(query_.uid),
                             out_.hostKeyAlias.value_or(query_.host),
                             query_.localHost,
                             query_.host,
                             std::to_string(out_.port.value_or(22)),
                             out_.user.value_or(query_.fallbackUser),
                             query_.localUser};
    for (std::string& path : out_.identityFiles) path = expandPath(path, values);
    for (std::string& path : out_.userKnownHostsFiles) path = expandPath(path, values);
    // These two values are words with a meaning of their own, not paths, and pass through
    // unexpanded.
    if (out_.identityAgent && *out_.identityAgent != "none" &&
        *out_.identityAgent != "SSH_AUTH_SOCK") {
      out_.identityAgent = expandPath(*out_.identityAgent, values);
    }
    return std::move(out_);
  }

 private:
  enum : signed char { Unknown = -1 };

  bool holds(const SshCondition& c) {
    if (!c.isMatch) return hostLineHolds(c);
    signed char& memo = memo_[c.matchSlot];
    if (memo == Unknown) memo = matchHolds(c) ? 1 : 0;
    return memo == 1;
  }

  bool hostLineHolds(const SshCondition& c) const {
    bool accepted = false;
    for (const std::string& p : c.hostPatterns) {
      // A matching "!" pattern refuses the line wherever it stands: "*.lan !db.lan" refuses db.lan
      // although the first pattern accepted it. A line of "!" patterns alone never holds.
      const bool negated = !p.empty() && p.front() == '!';
      if (!wildcardMatch(query_.host, negated ? std::string_view(p).substr(1) : p)) continue;
      if (negated) return false;
      accepted = true;
    }
    return accepted;
  }

  // Judged where the line stands: Match host sees the HostName found so far.
  bool matchHolds(const SshCondition& c) {
    bool result = true;
    // No early exit after a failed criterion, so an exec later on the line is still noted.
    for (const MatchCriterion& m : c.criteria) {
      bool r = false;
      switch (m.kind) {
        case CriterionKind::all: r = true; break;
        case CriterionKind::never: r = false; break;
        case CriterionKind::exec:
          note(out_.ignored, "Match exec");
          r = false;
          break;
        case CriterionKind::host:
          r = listAccepts(hostName_ ? expandHostName(*hostName_, query_.host) : query_.host,
                          m.patterns, true);
          break;
        case CriterionKind::originalHost: r = listAccepts(query_.host, m.patterns, true); break;
        case CriterionKind::user:
          r = listAccepts(out_.user.value_or(query_.fallbackUser), m.patterns, false);
          break;
        case CriterionKind::localUser:
          r = listAccepts(query_.localUser, m.patterns, false);
          break;
      }
      // A Match exec never matches, negated or not: no program is run to decide.
      if (m.kind != CriterionKind::exec && m.negated) r = !r;
      if (!r) result = false;
    }
    return result;
  }

  static bool listAccepts(const std::string& text, const std::string& list, bool foldCase) {
    return matchPatternList(text, list, foldCase) == ListVerdict::accepted;
  }

  // Needs at least one value, already checked by the parser: the number conversions below would
  // throw on other text, and the cast would turn port 65536 into 0.
  void take(const SshSetting& s) {
    const std::string& v = s.values.front();
    switch (s.keyword) {
      case SshKeyword::hostName: if (!hostName_) hostName_ = v; break;
      case SshKeyword::user: if (!out_.user) out_.user = v; break;
      case SshKeyword::port:
        if (!out_.port) out_.port = static_cast<uint16_t>(std::stoul(v));
        break;
      case SshKeyword::identityFile:
        // Unlike the other settings, these add up across blocks. Duplicates are compared before
        // expansion, so two spellings of one path both stay.
        if (std::find(out_.identityFiles.begin(), out_.identityFiles.end(), v) ==
            out_.identityFiles.end()) {
          out_.identityFiles.push_back(v);
        }
        break;
      case SshKeyword::identitiesOnly:
        if (!out_.identitiesOnly) out_.identitiesOnly = v == "yes";
        break;
      case SshKeyword::identityAgent: if (!out_.identityAgent) out_.identityAgent = v; break;
      case SshKeyword::userKnownHostsFile:
        if (!knownHostsSet_) out_.userKnownHostsFiles = s.values;
        knownHostsSet_ = true;
        break;
      case SshKeyword::hostKeyAlias: if (!out_.hostKeyAlias) out_.hostKeyAlias = v; break;
      case SshKeyword::connectTimeout:
        if (!out_.connectTimeout) out_.connectTimeout = std::stoll(v);
        break;
      case SshKeyword::proxyJump:
        // The flag is needed because "none" leaves proxyJump empty: a later "ProxyJump bastion"
        // must still lose to it.
        if (!proxyJumpSet_ && asciiLower(v) != "none") out_.proxyJump = v;
        proxyJumpSet_ = true;
        break;
      case SshKeyword::strictHostKeyChecking:
        if (!strictSet_ && v != "yes") note(out_.ignored, v);
        strictSet_ = true;
        break;
      case SshKeyword::ignored: note(out_.ignored, v); break;
    }
  }

  const SshConfigParts& parts_;
  const SshQuery& query_;
  std::vector<signed char> memo_;
  SshSettings out_;
  // Kept as written, with "%h" unexpanded, and apart from out_.hostName, so that "not given yet"
  // can be told from a value.
  std::optional<std::string> hostName_;
  bool knownHostsSet_ = false;
  bool proxyJumpSet_ = false;
  bool strictSet_ = false;
};

}  // namespace

SshSettings SshConfig::resolve(const SshQuery& query) const {
  Walk walk(*parts_, query);
  static const std::vector<size_t> kNone;
  const auto found = parts_->byName.find(query.host);
  const std::vector<size_t>& named = found == parts_->byName.end() ? kNone : found->second;
  // Both lists are in file order: merged, the blocks are taken as the files give them.
  size_t a = 0, b = 0;
  while (a < parts_->walked.size() || b < named.size()) {
    // With walked {0, 3} and named {1, 4} the order is 0, 1, 3, 4. The size tests come first so
    // that neither list is indexed past its end once it runs out.
    if (b == named.size() || (a < parts_->walked.size() && parts_->walked[a] < named[b])) {
      walk.apply(parts_->walked[a++]);
    } else {
      walk.apply(named[b++]);
    }
  }
  return std::move(walk).finish();
}

}  // namespace common
