#pragma once
// The host aliases file named by HOSTALIASES, read once per run. c-ares reads it for every
// lookup of a name without a dot and looks the alias up in the name's place, in the hosts
// database and in DNS alike; reading it here keeps that per-lookup read off the loops.
//
// Lines are read as c-ares 1.18 reads them (ares__single_domain): a line whose text starts with
// the name, in any ASCII case, followed by white space gives the next word after that space as
// the alias; the first such line with a word wins. There are no comments. A NUL byte ends the
// text of its line, and the line runs on into the next one, as with /etc/hosts.
#include <cstddef>
#include <string>
#include <string_view>

#include "common/folded_names.hpp"

namespace common {

struct HostAliases {
  // The alias c-ares would look up in place of `name`; null when it would look `name` up.
  const std::string* find(std::string_view name) const;

  // The file could not be opened (though it exists) or read to its end: c-ares then fails the
  // lookup of every name without a dot for which it found no alias ("error reading file").
  bool failed = false;
  FoldedNameMap<std::string> byName;
};

// Keeps the aliases of the names in `names` that have no dot (the others are never aliased).
HostAliases parseHostAliases(std::string_view text, const FoldedNames& names);

// The aliases in the file at `path`; none when `path` is empty (HOSTALIASES unset) or the file
// does not exist. Only the first `limit` bytes are read.
HostAliases loadHostAliases(const std::string& path, const FoldedNames& names,
                            size_t limit = size_t{16} << 20);

}  // namespace common
