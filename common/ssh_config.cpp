/*
 * Turns ssh_config text into conditions and blocks of settings, plus an index of blocks by host
 * name. SshConfig::read runs one Parser over the sources in order; each line is split into words,
 * checked, and stored in the shared SshConfigParts. A block carries a chain of condition indices,
 * which grows when a file is included under a Host or Match line. buildIndex has to run after the
 * last source, since it sorts the finished blocks. The first fault ends the reading.
 */
#include "common/ssh_config.hpp"

#include <glob.h>

#include <algorithm>
#include <utility>

#include "common/read_file.hpp"
#include "common/ssh_config_parts.hpp"
#include "common/ssh_pattern.hpp"
#include "common/ssh_tokens.hpp"
#include "common/utf8.hpp"

namespace common {
namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

// A line as OpenSSH splits it: the keyword (ended by white space or "="), then words, each
// maybe quoted with '"' or '\'', a backslash escaping a quote, a space or itself; a word that
// starts with an unquoted "#" ends the line. Nothing for a blank line or a comment.
Expected<std::vector<std::string>> splitLine(std::string_view line) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < line.size() && isSpace(line[i])) ++i;
  if (i == line.size() || line[i] == '#') return words;
  const size_t keyEnd = line.find_first_of(" \t\r\f\v=", i);
  words.emplace_back(line.substr(i, keyEnd - i));
  i = keyEnd == std::string_view::npos ? line.size() : keyEnd;
  while (i < line.size() && isSpace(line[i])) ++i;
  // One "=" is skipped, so "Port 22", "Port=22" and "Port = 22" give the same words; a second one
  // would begin the value.
  if (i < line.size() && line[i] == '=') ++i;
  for (;;) {
    while (i < line.size() && isSpace(line[i])) ++i;
    if (i == line.size() || line[i] == '#') break;
    std::string word;
    char quote = 0;
    // Quotes may open and close inside a word and are dropped: a"b c"d gives "ab cd", and "" gives
    // an empty word that is still pushed.
    for (; i < line.size(); ++i) {
      const char c = line[i];
      if (quote == 0 && isSpace(c)) break;
      // Applies inside quotes as well; before other characters the backslash is kept as text.
      if (c == '\\' && i + 1 < line.size() &&
          (line[i + 1] == '"' || line[i + 1] == '\'' || line[i + 1] == '\\' ||
           line[i + 1] == ' ')) {
        word += line[++i];
      } else if (quote == 0 && (c == '"' || c == '\'')) {
        quote = c;
      } else if (c == quote) {
        quote = 0;
      } else {
        word += c;
      }
    }
    if (quote != 0) return Error{"unterminated quote"};
    words.push_back(std::move(word));
  }
  return words;
}

// OpenSSH's time values: "90", "1m30s", units s, m, h, d, w.
std::optional<int64_t> timeValue(std::string_view text) {
  if (text.empty()) return std::nullopt;
  // total holds the finished units in seconds, number the digits since the last unit. For "1m30s",
  // 1 times 60 gives 60, then 30 times 1 makes it 90.
  int64_t total = 0, number = 0;
  bool digits = false;
  for (const char c : text) {
    if (c >= '0' && c <= '9') {
      // Tested before multiplying, so number stays within INT32_MAX: after 214748364 a 7 still
      // fits and an 8 does not.
      if (number > (INT32_MAX - (c - '0')) / 10) return std::nullopt;
      number = number * 10 + (c - '0');
      digits = true;
      continue;
    }
    if (!digits) return std::nullopt;
    int64_t unit = 0;
    switch (c | 0x20) {
      case 's': unit = 1; break;
      case 'm': unit = 60; break;
      case 'h': unit = 3600; break;
      case 'd': unit = 86400; break;
      case 'w': unit = 604800; break;
      default: return std::nullopt;
    }
    total += number * unit;
    number = 0;
    digits = false;
  }
  // Digits left without a unit are seconds: "90" is 90, "1m5" is 65.
  total += number;
  if (total > INT32_MAX) return std::nullopt;
  return total;
}

// lowered must be in lower case, as parseLine compares it with the lowered word from the file.
// Where manyValues is false, checkSetting refuses a second value.
struct KeywordRule {
  std::string_view lowered;
  std::string_view name;  // as the manual writes it
  SshKeyword keyword;
  bool manyValues;
};

constexpr KeywordRule kRules[] = {
    {"hostname", "HostName", SshKeyword::hostName, false},
    {"user", "User", SshKeyword::user, false},
    {"port", "Port", SshKeyword::port, false},
    {"identityfile", "IdentityFile", SshKeyword::identityFile, false},
    {"identitiesonly", "IdentitiesOnly", SshKeyword::identitiesOnly, false},
    {"identityagent", "IdentityAgent", SshKeyword::identityAgent, false},
    {"userknownhostsfile", "UserKnownHostsFile", SshKeyword::userKnownHostsFile, true},
    {"hostkeyalias", "HostKeyAlias", SshKeyword::hostKeyAlias, false},
    {"connecttimeout", "ConnectTimeout", SshKeyword::connectTimeout, false},
    {"proxyjump", "ProxyJump", SshKeyword::proxyJump, false},
    {"stricthostkeychecking", "StrictHostKeyChecking", SshKeyword::strictHostKeyChecking, false},
    // They run a program: never followed, always told.
    {"proxycommand", "ProxyCommand", SshKeyword::ignored, true},
    {"localcommand", "LocalCommand", SshKeyword::ignored, true},
    {"knownhostscommand", "KnownHostsCommand", SshKeyword::ignored, true},
};

// What is wrong with a setting's values, if anything; `setting` made ready for the resolver.
std::optional<std::string> checkSetting(const KeywordRule& rule, SshSetting& setting) {
  std::vector<std::string>& v = setting.values;
  const std::string name(rule.name);
  if (v.empty()) return "'" + name + "' needs a value";
  if (rule.keyword == SshKeyword::ignored) {
    // The keyword's name replaces the command, so the setting records that it was present and
    // nothing of what it would run.
    v = {name};
    return std::nullopt;
  }
  if (!rule.manyValues && v.size() > 1) return "'" + name + "' takes one value";
  const std::string& value = v.front();
  switch (rule.keyword) {
    case SshKeyword::port: {
      // timeValue serves as a number reader with an overflow check; the digits test beside it
      // refuses units, since "1h" would otherwise pass as port 3600.
      const auto n = timeValue(value);
      if (value.find_first_not_of("0123456789") != std::string::npos || !n || *n < 1 ||
          *n > 65535) {
        return "bad port '" + value + "'";
      }
      break;
    }
    case SshKeyword::identitiesOnly: {
      const std::string flag = asciiLower(value);
      if (flag != "yes" && flag != "no" && flag != "true" && flag != "false") {
        return "'" + name + "' must be yes or no, not '" + value + "'";
      }
      v.front() = flag == "yes" || flag == "true" ? "yes" : "no";
      break;
    }
    case SshKeyword::connectTimeout:
      if (!timeValue(value)) return "bad time '" + value + "' for 'ConnectTimeout'";
      v.front() = std::to_string(*timeValue(value));
      break;
    case SshKeyword::hostName:
      for (size_t i = 0; i + 1 < value.size(); ++i) {
        if (value[i] != '%') continue;
        if (value[i + 1] != 'h' && value[i + 1] != '%') {
          return "unknown token '%" + std::string(1, value[i + 1]) + "' in 'HostName'";
        }
        // Steps over the token's second character, so "%%h" is a literal percent and an h, not the
        // token %h.
        ++i;
      }
      break;
    case SshKeyword::identityFile:
    case SshKeyword::identityAgent:
    case SshKeyword::userKnownHostsFile:
      for (const std::string& path : v) {
        if (auto bad = unknownToken(path)) {
          return "unknown token '" + *bad + "' in '" + name + "'";
        }
      }
      break;
    case SshKeyword::strictHostKeyChecking:
      // A value other than yes is stored as the keyword's own name: "no" and "accept-new" both
      // become "StrictHostKeyChecking".
      v = {asciiLower(value) == "yes" ? "yes" : name};
      break;
    default:
      break;
  }
  return std::nullopt;
}

// Reads the words after Match as criteria: "Match !host web* user root" gives a negated host
// criterion with "web*" and a user criterion with "root". Nothing is evaluated here; an exec
// command is kept as text.
Expected<SshCondition> matchCondition(const std::vector<std::string>& words) {
  SshCondition c;
  c.isMatch = true;
  for (size_t i = 1; i < words.size(); ++i) {
    MatchCriterion criterion;
    std::string word = asciiLower(words[i]);
    criterion.negated = !word.empty() && word.front() == '!';
    if (criterion.negated) word.erase(0, 1);
    if (word == "all" || word == "canonical" || word == "final") {
      // Without canonicalisation no pass is the canonical or final one.
      criterion.kind = word == "all" ? CriterionKind::all : CriterionKind::never;
      c.criteria.push_back(std::move(criterion));
      continue;
    }
    if (word == "exec") {
      criterion.kind = CriterionKind::exec;
    } else if (word == "host") {
      criterion.kind = CriterionKind::host;
    } else if (word == "originalhost") {
      criterion.kind = CriterionKind::originalHost;
    } else if (word == "user") {
      criterion.kind = CriterionKind::user;
    } else if (word == "localuser") {
      criterion.kind = CriterionKind::localUser;
    } else if (word == "localnetwork") {
      // Recorded as never holding, yet its argument is still consumed below, or it would be read
      // as the next criterion.
      criterion.kind = CriterionKind::never;
    } else {
      return Error{"unsupported 'Match' criterion '" + words[i] + "'"};
    }
    if (i + 1 == words.size()) return Error{"'Match " + word + "' needs an argument"};
    criterion.patterns = words[++i];
    c.criteria.push_back(std::move(criterion));
  }
  if (c.criteria.empty()) return Error{"'Match' needs a criterion"};
  return c;
}

// Appends to parts_ as it reads. It keeps references, so files and parts must outlive it.
// parts_.blocks.back() takes the next setting; parseText opens a block before its first line, so
// there is one.
class Parser {
 public:
  Parser(const SshConfigFiles& files, SshConfigParts& parts) : files_(files), parts_(parts) {}

  Status source(const SshConfigSource& s) {
    auto text = files_.read(s.path);
    if (!text) return Error{text.error()};
    if (!*text) {
      if (s.mustExist) return Error{"open " + files_.shown(s.path) + ": no such file"};
      return {};
    }
    return parseText(**text, s.path, s.user, 0, {});
  }

 private:
  Status parseText(std::string_view text, const std::string& path, bool user, int depth,
                   const std::vector<size_t>& outer) {
    text = withoutByteOrderMark(text);
    // Settings ahead of the first Host or Match line belong to the including chain, which is empty
    // for a top-level file.
    openBlock(outer);
    std::vector<size_t> current = outer;
    for (size_t number = 1; !text.empty(); ++number) {
      const size_t newline = text.find('\n');
      const std::string_view line = text.substr(0, newline);
      text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
      if (auto fault = parseLine(line, user, depth, outer, current); !fault) {
        return Error{files_.shown(path) + ":" + std::to_string(number) + ": " + fault.error()};
      } else if (!fault->ok()) {
        return *fault;  // an included file's fault, with its own file and line
      }
    }
    return {};
  }

  // A fault of this line is the error; an included file's fault, which names its own file and
  // line, is the status.
  Expected<Status> parseLine(std::string_view line, bool user, int depth,
                             const std::vector<size_t>& outer, std::vector<size_t>& current) {
    auto words = splitLine(line);
    if (!words) return Error{words.error()};
    if (words->empty()) return Status{};
    const std::string keyword = asciiLower(words->front());
    if (keyword == "host" || keyword == "match") {
      SshCondition c;
      if (keyword == "host") {
        if (words->size() < 2) return Error{"'Host' needs a pattern"};
        c.hostPatterns.assign(words->begin() + 1, words->end());
      } else {
        auto m = matchCondition(*words);
        if (!m) return Error{m.error()};
        c = std::move(*m);
        c.matchSlot = parts_.matchCount++;
      }
      parts_.conditions.push_back(std::move(c));
      // A Host or Match line replaces the previous one of its file rather than nesting in it:
      // under outer {0}, Host lines numbered 1 and 2 give {0, 1} and then {0, 2}.
      current = outer;
      current.push_back(parts_.conditions.size() - 1);
      openBlock(current);
      return Status{};
    }
    if (keyword == "include") {
      if (words->size() < 2) return Error{"'Include' needs a file"};
      // Top-level files have depth 0. This bound is what stops a file that includes itself.
      if (depth + 1 > kSshConfigMaxDepth) return Error{"'Include' nested too deeply"};
      for (size_t i = 1; i < words->size(); ++i) {
        const std::string& pattern = (*words)[i];
        if (!user && (pattern == "~" || pattern.rfind("~/", 0) == 0)) {
          return Error{"'~' is not allowed in a system file's 'Include'"};
        }
        if (auto st = include(pattern, user, depth, current); !st) return st;
      }
      openBlock(current);  // the lines after it belong to the block that included
      return Status{};
    }
    for (const KeywordRule& rule : kRules) {
      if (rule.lowered != keyword) continue;
      SshSetting setting{rule.keyword, {words->begin() + 1, words->end()}};
      if (auto fault = checkSetting(rule, setting)) return Error{*fault};
      parts_.blocks.back().settings.push_back(std::move(setting));
      return Status{};
    }
    return Status{};  // a keyword vornx does not use
  }

  // An absolute pattern stands as it is, "~/x" goes under the home, and a relative one under
  // ~/.ssh for a user file or systemDir for a system file. A pattern with no match is no fault.
  Status include(const std::string& pattern, bool user, int depth,
                 const std::vector<size_t>& current) {
    std::string full;
    if (!pattern.empty() && pattern.front() == '/') {
      full = pattern;
    } else if (pattern == "~" || pattern.rfind("~/", 0) == 0) {
      full = files_.home + pattern.substr(1);
    } else {
      full = user ? files_.home + "/.ssh/" + pattern : files_.systemDir + "/" + pattern;
    }
    for (const std::string& path : files_.glob(full)) {
      auto text = files_.read(path);
      if (!text) return Error{text.error()};
      if (!*text) continue;
      // The chain in force at the Include line becomes outer for the included file, so its blocks
      // carry those conditions too.
      if (auto st = parseText(**text, path, user, depth + 1, current); !st) return st;
    }
    return {};
  }

  // Keeps the last block if it has the same chain and no settings yet. Returning to a chain after
  // an Include otherwise makes a new block, which keeps blocks in the order of the text.
  void openBlock(const std::vector<size_t>& chain) {
    if (!parts_.blocks.empty() && parts_.blocks.back().settings.empty() &&
        parts_.blocks.back().chain == chain) {
      return;
    }
    parts_.blocks.push_back(SshBlock{chain, {}});
  }

  const SshConfigFiles& files_;
  SshConfigParts& parts_;
};

// A block found by name: under one Host line of plain names only.
bool indexable(const SshBlock& b, const SshConfigParts& parts) {
  if (b.chain.size() != 1) return false;
  const SshCondition& c = parts.conditions[b.chain.front()];
  if (c.isMatch) return false;
  return std::none_of(c.hostPatterns.begin(), c.hostPatterns.end(), [](const std::string& p) {
    return hasWildcard(p) || (!p.empty() && p.front() == '!');
  });
}

// Sorts block numbers into byName and walked, both ascending as i rises. Block 3 under "Host web
// db" is listed under "web" and "db"; under "Host web*" it goes to walked.
void buildIndex(SshConfigParts& parts) {
  for (size_t i = 0; i < parts.blocks.size(); ++i) {
    const SshBlock& b = parts.blocks[i];
    const bool matchInChain = std::any_of(b.chain.begin(), b.chain.end(),
                                          [&](size_t c) { return parts.conditions[c].isMatch; });
    // Blocks without settings are dropped, except under a Match condition: those go to walked even
    // when empty, since indexable refuses them.
    if (b.settings.empty() && !matchInChain) continue;
    if (!indexable(b, parts)) {
      parts.walked.push_back(i);
      continue;
    }
    for (const std::string& name : parts.conditions[b.chain.front()].hostPatterns) {
      std::vector<size_t>& list = parts.byName[name];
      // Guards against "Host web web", which would list the block twice; comparing with the last
      // entry is enough because i only rises.
      if (list.empty() || list.back() != i) list.push_back(i);
    }
  }
}

}  // namespace

// These members are defined here because SshConfigParts is a complete type at this point, which
// unique_ptr needs in order to delete it.
SshConfig::SshConfig() : parts_(std::make_unique<SshConfigParts>()) {}
SshConfig::~SshConfig() = default;
SshConfig::SshConfig(SshConfig&&) noexcept = default;
SshConfig& SshConfig::operator=(SshConfig&&) noexcept = default;

Expected<SshConfig> SshConfig::read(const std::vector<SshConfigSource>& sources,
                                    const SshConfigFiles& files) {
  SshConfig config;
  Parser parser(files, *config.parts_);
  for (const SshConfigSource& s : sources) {
    if (auto st = parser.source(s); !st) return Error{st.error()};
  }
  buildIndex(*config.parts_);
  return config;
}

std::vector<SshConfigSource> sshConfigSources(const std::optional<std::string>& dashF,
                                              const std::string& home) {
  if (dashF) {
    if (*dashF == "none") return {};
    // The given file counts as a user file, so its relative includes resolve under ~/.ssh, and it
    // must exist; the two default files may be absent.
    return {SshConfigSource{*dashF, true, true}};
  }
  return {SshConfigSource{home + "/.ssh/config", true, false},
          SshConfigSource{"/etc/ssh/ssh_config", false, false}};
}

SshConfigFiles systemSshConfigFiles(std::string home) {
  SshConfigFiles f;
  f.read = [](const std::string& path) {
    return readOptionalFile(path, kSshConfigFileLimit, "an ssh_config file");
  };
  f.glob = [](const std::string& pattern) {
    std::vector<std::string> paths;
    glob_t g{};
    // The files are read once, before the run, on the one thread there is then: glob's shared
    // state is never touched by two threads at once.
    // NOLINTNEXTLINE(concurrency-mt-unsafe)
    if (::glob(pattern.c_str(), 0, nullptr, &g) == 0) {
      // Copied out before globfree releases them. A failed glob, no match included, leaves the
      // list empty.
      for (size_t i = 0; i < g.gl_pathc; ++i) paths.emplace_back(g.gl_pathv[i]);
    }
    globfree(&g);
    return paths;
  };
  // With home "/home/u", "/home/u/.ssh/config" is shown as "~/.ssh/config", and the added slash
  // keeps "/home/u2/x" whole. The lambda copies home, so it has to be made before the move below.
  f.shown = [home](const std::string& path) {
    const std::string under = home + "/";
    if (home.empty() || home == "/" || path.rfind(under, 0) != 0) return path;
    return "~/" + path.substr(under.size());
  };
  f.home = std::move(home);
  f.systemDir = "/etc/ssh";
  return f;
}

}  // namespace common
