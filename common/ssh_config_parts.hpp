#pragma once
// The inside of a parsed ssh_config (common/ssh_config.hpp): blocks of settings, each under the
// chain of conditions that must hold for it to apply, and the index that finds the blocks of
// plain Host names without walking the others. Shared by the parser and the resolver only.
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace common {

enum class SshKeyword : uint8_t {
  hostName,
  user,
  port,
  identityFile,
  identitiesOnly,
  identityAgent,
  userKnownHostsFile,
  hostKeyAlias,
  connectTimeout,
  proxyJump,
  strictHostKeyChecking,  // only "yes" is followed; another first value is named as ignored
  ignored,  // met, named in SshSettings::ignored when its block applies, never followed
};

struct SshSetting {
  SshKeyword keyword = SshKeyword::ignored;
  std::vector<std::string> values;  // checked when read: a port is a number, and so on
};

enum class CriterionKind : uint8_t { all, never, exec, host, originalHost, user, localUser };

struct MatchCriterion {
  CriterionKind kind = CriterionKind::all;
  bool negated = false;
  std::string patterns;  // a comma-separated list
};

// A Host line (patterns against the target's host as written, byte for byte) or a Match line
// (criteria against the settings found so far, so judged once per target where it stands).
struct SshCondition {
  bool isMatch = false;
  std::vector<std::string> hostPatterns;
  std::vector<MatchCriterion> criteria;
  size_t matchSlot = 0;  // a Match line's place in the per-target memo
};

struct SshBlock {
  // Conditions from the outermost Include's block in: all must hold.
  std::vector<size_t> chain;
  std::vector<SshSetting> settings;
};

struct SshConfigParts {
  std::vector<SshCondition> conditions;
  std::vector<SshBlock> blocks;
  size_t matchCount = 0;
  // Blocks under one Host line of plain names (no wildcard, no "!", not inside an Include's
  // block), by name; every other block is walked for every target.
  std::unordered_map<std::string, std::vector<size_t>> byName;
  std::vector<size_t> walked;
};

}  // namespace common
