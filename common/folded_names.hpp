#pragma once
// Host names compared as the system's resolver compares them: ASCII letters without regard to
// case (strcasecmp in the C locale), every other byte as it is.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace common {

inline char foldCase(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

inline std::string foldCase(std::string_view name) {
  std::string out(name);
  for (char& c : out) c = foldCase(c);
  return out;
}

// Lets the maps below be searched with a string_view, without a std::string made per lookup.
struct NameHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

template <typename Value>
using FoldedNameMap = std::unordered_map<std::string, Value, NameHash, std::equal_to<>>;

// The names a run will look up, folded, and the length of the longest: a word of a file that
// is longer can name none of them.
class FoldedNames {
 public:
  FoldedNames() = default;
  template <typename Range>
  explicit FoldedNames(const Range& names) {
    for (const auto& n : names) add(n);
  }
  void add(std::string_view name) {
    if (name.size() > longest_) longest_ = name.size();
    names_.insert(foldCase(name));
  }
  // `folded` must already be folded.
  bool contains(std::string_view folded) const { return names_.find(folded) != names_.end(); }
  size_t longest() const { return longest_; }
  bool empty() const { return names_.empty(); }

 private:
  std::unordered_set<std::string, NameHash, std::equal_to<>> names_;
  size_t longest_ = 0;
};

}  // namespace common
