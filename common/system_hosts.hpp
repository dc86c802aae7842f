#pragma once
// The system's hosts database (/etc/hosts), read once per run for the names the run will look
// up. c-ares would open and parse the whole file on the loop thread for every lookup; with an
// ad-block list of hundreds of thousands of lines that costs more than the rest of a host's
// life, and lookups queue behind each other past their dial limit. Here the file is streamed
// once before the loops start, and only what it says about the run's names is kept, so the
// table grows with the run, not with the file. Lookups are const and safe from any thread.
//
// Lines are read as c-ares 1.18 reads them (ares__readaddrinfo): "#" starts a comment anywhere
// on a line; fields are separated by runs of C white space; the first field is the address, an
// IPv4 or IPv6 address as ares_inet_pton reads it (lines whose address it refuses give
// nothing); the second is the canonical name and the others are aliases. A line lists a name
// when its canonical name or one of its aliases equals it without regard to ASCII case, and
// every line that lists it adds its address, in file order. A NUL byte ends the text of its
// line, whose rest is skipped, and the line then runs on into the next one, as c-ares' line
// reader has it.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "common/dial.hpp"
#include "common/folded_names.hpp"

namespace common {

class SystemHosts {
 public:
  // The addresses listed for `name` (any case), in file order, with port 0; null when none.
  const std::vector<Endpoint>* find(std::string_view name) const;
  // Number of names with at least one address.
  size_t size() const { return byName_.size(); }

  // The file was opened (text given to the parser counts as opened). c-ares answers
  // "localhost" by itself when the file does not list it, but only from a file it opened.
  bool opened = false;

 private:
  friend class SystemHostsParser;
  FoldedNameMap<std::vector<Endpoint>> byName_;
};

// Reads hosts text in pieces of any size and keeps the lines that list one of `names`. The
// memory it holds is bounded by the run's names, however long a line is.
class SystemHostsParser {
 public:
  // `names` must outlive the parser.
  explicit SystemHostsParser(const FoldedNames& names) : names_(names) {}
  void feed(std::string_view text);
  // The table; a last line without its newline counts.
  SystemHosts finish();

 private:
  void push(char c);
  void endWord();
  void endLine();

  const FoldedNames& names_;
  SystemHosts table_;
  std::string word_;  // as read for the address, folded for a name
  bool inWord_ = false;
  bool wordTooLong_ = false;
  size_t field_ = 0;  // words completed on this line
  std::string address_;
  bool addressTooLong_ = false;
  std::vector<std::string> listed_;  // the run's names this line lists, each once
  bool inComment_ = false;
  bool afterNul_ = false;  // skipping to the newline, which does not end the line
};

SystemHosts parseSystemHosts(std::string_view text, const FoldedNames& names);

// Streams the file at `path` through the parser. A file that cannot be opened, or is missing,
// is an empty table not opened; one that cannot be read to its end keeps what was read before
// the failure, as with c-ares.
SystemHosts loadSystemHosts(const std::string& path, const FoldedNames& names);

}  // namespace common
