#pragma once
// The operator's defaults: $XDG_CONFIG_HOME/vorn/config (else ~/.config/vorn/config), lines
// "key = value" for the settings below; "#" comments, blank lines and a leading byte-order mark
// skipped. Options on the command line override them.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/expected.hpp"

namespace vornx {

// Every setting either source may give; unset ones are empty.
struct Settings {
  std::optional<std::string> key;    // the private key file
  std::optional<std::string> login;  // the remote user
  std::optional<std::string> hosts;  // the hosts file groups are read from
  std::optional<int64_t> parallel;   // hosts at work at once
  std::optional<int64_t> timeout;    // seconds a host may take
  std::optional<bool> kill;          // kill the remote command at the deadline

  bool operator==(const Settings&) const = default;
};

// The range of `parallel` (as vorn's) and the shortest `timeout`: any deadline of a second or
// more is kept as given.
inline constexpr int64_t kMinParallel = 1;
inline constexpr int64_t kMaxParallel = 2000;
inline constexpr int64_t kMinTimeout = 1;
inline constexpr int64_t kMaxTimeout = INT64_MAX;

// A small file: one beyond this is refused, not read.
inline constexpr size_t kDefaultsFileLimit = size_t{1} << 20;

struct DefaultsFile {
  std::string path;   // to open
  std::string shown;  // in messages: the home directory written "~"
  std::string home;   // what "~/" at the start of a path setting stands for; empty: nothing
};

// Where the file is for these values of XDG_CONFIG_HOME and HOME (null or empty when unset). A
// relative XDG_CONFIG_HOME is ignored, as the XDG rules ask. Nothing when neither gives a place.
std::optional<DefaultsFile> defaultsFileFor(const char* xdgConfigHome, const char* home);

// The same for this process's XDG_CONFIG_HOME and the operator's home (operatorHome).
std::optional<DefaultsFile> defaultsFile(const std::string& home);

// The settings a file's text gives. Faults name the file and line:
// "~/.config/vorn/config:3: unknown setting 'kye'".
common::Expected<Settings> parseDefaults(std::string_view text, const DefaultsFile& file);

// Reads and parses the file; a file that does not exist gives no settings, one that cannot be read
// (or is larger than kDefaultsFileLimit) is a fault.
common::Expected<Settings> readDefaults(const DefaultsFile& file);

// The command line's settings, the file's where the command line gives none.
Settings mergeSettings(const Settings& fromFile, const Settings& fromCommandLine);

}  // namespace vornx
