#include "common/system_hosts.hpp"

#include <ares.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "common/fd.hpp"

namespace common {
namespace {

// Longer address texts are taken as invalid, so that one absurd line cannot make the reader
// hold megabytes. Only an IPv4 address padded with thousands of leading zeros, which c-ares
// would still read, is lost that way.
constexpr size_t kAddressTextLimit = 4096;
constexpr size_t kReadBlock = size_t{64} * 1024;

// isspace in the C locale, which c-ares splits fields with; the newline ends the line before.
bool isFieldSeparator(char c) {
  return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r';
}

// The endpoints c-ares makes of a line's address: IPv4 first, then IPv6, each when its reader
// takes the text.
std::vector<Endpoint> addressEndpoints(const std::string& text) {
  std::vector<Endpoint> out;
  in_addr a4{};
  if (ares_inet_pton(AF_INET, text.c_str(), &a4) == 1) out.push_back(endpointOf(a4));
  in6_addr a6{};
  if (ares_inet_pton(AF_INET6, text.c_str(), &a6) == 1) out.push_back(endpointOf(a6));
  return out;
}

}  // namespace

const std::vector<Endpoint>* SystemHosts::find(std::string_view name) const {
  auto it = byName_.find(foldCase(name));
  return it == byName_.end() ? nullptr : &it->second;
}

void SystemHostsParser::feed(std::string_view text) {
  for (char c : text) push(c);
}

void SystemHostsParser::push(char c) {
  if (afterNul_) {
    if (c == '\n') afterNul_ = false;
    return;
  }
  if (c == '\0') {
    afterNul_ = true;
    return;
  }
  if (c == '\n') {
    endWord();
    endLine();
    return;
  }
  if (inComment_) return;
  if (c == '#') {
    endWord();
    inComment_ = true;
    return;
  }
  if (isFieldSeparator(c)) {
    endWord();
    return;
  }
  inWord_ = true;
  if (wordTooLong_) return;
  const size_t limit = field_ == 0 ? kAddressTextLimit : names_.longest();
  if (word_.size() == limit) {
    wordTooLong_ = true;
    return;
  }
  word_.push_back(field_ == 0 ? c : foldCase(c));
}

void SystemHostsParser::endWord() {
  if (!inWord_) return;
  if (field_ == 0) {
    address_ = word_;
    addressTooLong_ = wordTooLong_;
  } else if (!wordTooLong_ && names_.contains(word_) &&
             std::find(listed_.begin(), listed_.end(), word_) == listed_.end()) {
    listed_.push_back(word_);
  }
  ++field_;
  word_.clear();
  inWord_ = false;
  wordTooLong_ = false;
}

void SystemHostsParser::endLine() {
  if (!listed_.empty() && !addressTooLong_) {
    const std::vector<Endpoint> endpoints = addressEndpoints(address_);
    if (!endpoints.empty()) {
      for (const std::string& name : listed_) {
        auto& list = table_.byName_[name];
        list.insert(list.end(), endpoints.begin(), endpoints.end());
      }
    }
  }
  listed_.clear();
  address_.clear();
  addressTooLong_ = false;
  field_ = 0;
  inComment_ = false;
}

SystemHosts SystemHostsParser::finish() {
  endWord();
  endLine();
  afterNul_ = false;
  table_.opened = true;
  return std::move(table_);
}

SystemHosts parseSystemHosts(std::string_view text, const FoldedNames& names) {
  SystemHostsParser parser(names);
  parser.feed(text);
  return parser.finish();
}

SystemHosts loadSystemHosts(const std::string& path, const FoldedNames& names) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return {};
  SystemHostsParser parser(names);
  std::string block(kReadBlock, '\0');
  for (;;) {
    const ssize_t n = ::read(fd.get(), block.data(), block.size());
    if (n > 0) {
      parser.feed(std::string_view(block.data(), static_cast<size_t>(n)));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  return parser.finish();
}

}  // namespace common
