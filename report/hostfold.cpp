/*
 * Folds lists of host addresses into a short bracket notation and expands that notation again.
 * Folding cuts each address into texts and numbers, groups addresses with equal texts, tries every
 * number position as the one to fold and keeps the result with the fewest items. Addresses whose
 * characters would clash with the notation pass through whole. Unfolding splits at commas outside
 * brackets and multiplies out each range bracket.
 */
#include "report/hostfold.hpp"

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>

namespace vornreport {
namespace {

// Longer digit runs would overflow; they stay text and never fold.
constexpr size_t kMaxDigits = 18;
// An unfolded range may not produce more than this many names.
constexpr uint64_t kMaxRange = 1'000'000;

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// Length of a leading bracketed IPv6 literal, or 0 when there is none: "[fe80::1]:22" gives 9. The
// colon tells it from a range bracket such as "[1-3]".
size_t ipv6PrefixLength(std::string_view a) {
  if (a.empty() || a[0] != '[') return 0;
  const size_t close = a.find(']');
  if (close == std::string_view::npos) return 0;
  const std::string_view inside = a.substr(1, close - 1);
  if (inside.find(':') == std::string_view::npos) return 0;
  if (inside.find_first_of("[,") != std::string_view::npos) return 0;
  return close + 1;
}

// An address as texts around numbers: texts[0] nums[0] texts[1] ... nums[k-1] texts[k].
struct Split {
  std::vector<std::string> texts;
  std::vector<std::string> nums;
  // The address as given, for ordering and for items that stay unfolded.
  std::string address;
};

// "web07.rack2" becomes the texts "web", ".rack", "" and the numbers "07", "2". Digits inside a
// leading IPv6 literal stay text, so only what follows it, such as a port, can fold.
Split split(const std::string& a) {
  Split s;
  s.address = a;
  const size_t lit = ipv6PrefixLength(a);
  std::string text(a.substr(0, lit));
  for (size_t i = lit; i < a.size();) {
    if (!isDigit(a[i])) {
      text.push_back(a[i++]);
      continue;
    }
    size_t j = i;
    while (j < a.size() && isDigit(a[j])) ++j;
    if (j - i > kMaxDigits) {
      text.append(a, i, j - i);
    } else {
      s.texts.push_back(std::move(text));
      // A moved-from string has no specified content, so it is cleared before reuse.
      text.clear();
      s.nums.push_back(a.substr(i, j - i));
    }
    i = j;
  }
  // Pushed even when empty: texts must stay one longer than nums, since foldHosts takes the number
  // of fields from its size.
  s.texts.push_back(std::move(text));
  return s;
}

// Does not check for overflow; callers pass at most kMaxDigits digits.
uint64_t valueOf(std::string_view digits) {
  uint64_t v = 0;
  for (char c : digits) v = v * 10 + static_cast<uint64_t>(c - '0');
  return v;
}

bool leadingZero(std::string_view digits) {
  return digits.size() > 1 && digits[0] == '0';
}

// Pads with zeros up to `width` and never cuts: 9 at width 2 is "09", 100 at width 2 is "100".
// Width 0 means no padding.
std::string formatNumber(uint64_t v, size_t width) {
  std::string s = std::to_string(v);
  if (s.size() < width) s.insert(0, width - s.size(), '0');
  return s;
}

// Consecutive values written alike become "lo-hi"; see foldHosts for the width rule. A run is
// grown from its smallest unused number, so padded and unpadded numbers of the same values make
// runs of their own.
std::vector<std::string> ranges(const std::vector<std::string>& nums) {
  // Ordered by value, then by text, so "07" and "7" are separate entries.
  std::set<std::pair<uint64_t, std::string>> unused;
  for (const std::string& n : nums) unused.emplace(valueOf(n), n);
  std::vector<std::string> out;
  while (!unused.empty()) {
    const auto [lo, loText] = *unused.begin();
    unused.erase(unused.begin());
    const size_t width = leadingZero(loText) ? loText.size() : 0;
    std::string hiText;
    // From 08, 09, 10 and 12, the run starts at "08" with width 2, finds "09" and "10", and stops
    // at 11. That gives "08-10", and "12" is left for the next round.
    for (uint64_t v = lo + 1;; ++v) {
      auto it = unused.find({v, formatNumber(v, width)});
      if (it == unused.end()) break;
      hiText = it->second;
      unused.erase(it);
    }
    out.push_back(hiText.empty() ? loText : loText + "-" + hiText);
  }
  return out;
}

// Puts the address together again with `middle` in place of the number at `field`.
std::string joinShape(const Split& s, size_t field, const std::string& middle) {
  std::string out;
  for (size_t i = 0; i < s.texts.size(); ++i) {
    out += s.texts[i];
    if (i < s.nums.size()) out += i == field ? middle : s.nums[i];
  }
  return out;
}

struct Item {
  std::string first;  // its first address, for ordering the items
  std::string text;
};

// Folds addresses of one shape along `field`; returns the items.
std::vector<Item> foldAlong(const std::vector<const Split*>& shape, size_t field) {
  std::map<std::string, std::vector<const Split*>> groups;  // by the other fields
  // Texts are equal within a shape, so the members of a group differ only in the number at
  // `field`.
  for (const Split* s : shape) groups[joinShape(*s, field, "\x01")].push_back(s);
  std::vector<Item> items;
  for (auto& [key, members] : groups) {
    std::string first = members.front()->address;
    for (const Split* m : members) {
      if (naturalLess(m->address, first)) first = m->address;
    }
    // A lone address is kept as written, without a bracket around a single number.
    if (members.size() == 1) {
      items.push_back({first, first});
      continue;
    }
    std::vector<std::string> nums;
    for (const Split* m : members) nums.push_back(m->nums[field]);
    std::string middle = "[";
    for (const std::string& r : ranges(nums)) middle += (middle.size() > 1 ? "," : "") + r;
    middle += "]";
    // Any member would do here, as all the other fields are the same.
    items.push_back({first, joinShape(*members.front(), field, middle)});
  }
  return items;
}

// "lo-hi" pieces of a range bracket, or nothing when `inside` is not one.
std::optional<std::vector<std::string>> expandRange(std::string_view inside, bool& isRange) {
  // Tells the caller two cases apart: other text in brackets, such as an IPv6 literal, is not a
  // range and is no error, while a malformed range such as "[3-1]" returns nothing.
  isRange = !inside.empty() && inside.find_first_not_of("0123456789-,") == std::string_view::npos;
  if (!isRange) return std::vector<std::string>{};
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    const size_t comma = inside.find(',', start);
    const std::string_view piece = inside.substr(start, comma - start);
    const size_t dash = piece.find('-');
    const std::string_view lo = piece.substr(0, dash);
    const std::string_view hi = dash == std::string_view::npos ? lo : piece.substr(dash + 1);
    if (lo.empty() || hi.empty() || lo.size() > kMaxDigits || hi.size() > kMaxDigits ||
        hi.find('-') != std::string_view::npos) {
      return std::nullopt;
    }
    if (dash == std::string_view::npos) {
      out.emplace_back(lo);
    } else {
      const uint64_t a = valueOf(lo), b = valueOf(hi);
      const size_t width = leadingZero(lo) ? lo.size() : 0;
      // The upper end must be written as folding would write it: "08-10" is accepted, "08-9" and
      // "1-09" are not. Testing a >= b first keeps the unsigned b - a from wrapping.
      if (a >= b || b - a > kMaxRange || formatNumber(b, width) != hi ||
          (width == 0 && leadingZero(hi))) {
        return std::nullopt;
      }
      for (uint64_t v = a; v <= b; ++v) out.push_back(formatNumber(v, width));
    }
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return out;
}

// Expands one item, the first bracket varying slowest: "a[1-2]b[3,4]" gives a1b3, a1b4, a2b3,
// a2b4. `out` gains names only when the whole item is valid.
bool expandItem(std::string_view item, std::vector<std::string>& out) {
  // Starts with one empty name, as there must be something to extend.
  std::vector<std::string> partial{""};
  for (size_t i = 0; i < item.size();) {
    const size_t close = item[i] == '[' ? item.find(']', i) : std::string_view::npos;
    if (close == std::string_view::npos) {
      for (auto& p : partial) p.push_back(item[i]);
      ++i;
      continue;
    }
    bool isRange = false;
    auto values = expandRange(item.substr(i + 1, close - i - 1), isRange);
    if (!values) return false;
    if (!isRange) {
      // Copied with its brackets, which is how IPv6 literals survive unfolding.
      for (auto& p : partial) p.append(item.substr(i, close - i + 1));
    } else {
      std::vector<std::string> next;
      for (const auto& p : partial) {
        for (const auto& v : *values) next.push_back(p + v);
      }
      partial = std::move(next);
    }
    i = close + 1;
  }
  out.insert(out.end(), partial.begin(), partial.end());
  return true;
}

}  // namespace

// Refuses characters that the folded form uses itself, along with blanks and control characters.
// "[::1]:22" passes because its literal is skipped; "a[1]" does not, since it would be read back
// as a range.
bool foldable(std::string_view a) {
  if (a.empty()) return false;
  for (size_t i = ipv6PrefixLength(a); i < a.size(); ++i) {
    const auto c = static_cast<unsigned char>(a[i]);
    if (c <= 0x20 || c == 0x7F || c == ',' || c == '[' || c == ']') return false;
  }
  return true;
}

// Orders digit runs by value and other characters by byte, so "web9" comes before "web10" and
// "web07" before "web7". Numbers are compared as text, so digit runs of any length work.
bool naturalLess(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (isDigit(a[i]) && isDigit(b[j])) {
      size_t ie = i, je = j;
      while (ie < a.size() && isDigit(a[ie])) ++ie;
      while (je < b.size() && isDigit(b[je])) ++je;
      std::string_view da = a.substr(i, ie - i), db = b.substr(j, je - j);
      // By value: strip leading zeros, then the longer is larger; equal values by their text.
      std::string_view va = da.substr(std::min(da.find_first_not_of('0'), da.size()));
      // A run of zeros only has no such position; min turns that into an empty view, which is
      // smaller than any other value.
      std::string_view vb = db.substr(std::min(db.find_first_not_of('0'), db.size()));
      if (va.size() != vb.size()) return va.size() < vb.size();
      if (va != vb) return va < vb;
      if (da != db) return da < db;
      i = ie;
      j = je;
      continue;
    }
    if (a[i] != b[j]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
    ++i;
    ++j;
  }
  return a.size() - i < b.size() - j;
}

std::string foldHosts(const std::vector<std::string>& addresses) {
  // Drops duplicate addresses.
  std::set<std::string> unique(addresses.begin(), addresses.end());
  std::vector<Item> items;
  std::vector<Split> splits;
  splits.reserve(unique.size());
  for (const std::string& a : unique) {
    if (foldable(a)) {
      splits.push_back(split(a));
    } else {
      items.push_back({a, a});
    }
  }
  // Addresses of one shape: the same texts around the same number of numbers.
  std::map<std::vector<std::string>, std::vector<const Split*>> shapes;
  // Pointers into `splits` are taken only now that it no longer grows.
  for (const Split& s : splits) shapes[s.texts].push_back(&s);
  for (auto& [texts, shape] : shapes) {
    const size_t fields = texts.size() - 1;
    if (fields == 0) {
      for (const Split* s : shape) items.push_back({s->address, s->address});
      continue;
    }
    // The field along which the fewest items result; on a tie the last, where hosts usually
    // count.
    std::vector<Item> best;
    for (size_t f = 0; f < fields; ++f) {
      std::vector<Item> folded = foldAlong(shape, f);
      // For r1n1, r1n2, r2n1 and r2n2 both fields give two items; "<=" lets the later one win,
      // giving r1n[1-2],r2n[1-2].
      if (best.empty() || folded.size() <= best.size()) best = std::move(folded);
    }
    items.insert(items.end(), best.begin(), best.end());
  }
  std::sort(items.begin(), items.end(),
            [](const Item& x, const Item& y) { return naturalLess(x.first, y.first); });
  std::string out;
  for (const Item& it : items) out += (out.empty() ? "" : ",") + it.text;
  return out;
}

std::optional<std::vector<std::string>> unfoldHosts(std::string_view folded) {
  std::vector<std::string> out;
  // Without this, the loop would yield one empty name.
  if (folded.empty()) return out;
  size_t start = 0;
  int depth = 0;
  // Runs one step past the end so that the last item is expanded like those ended by a comma.
  for (size_t i = 0; i <= folded.size(); ++i) {
    if (i < folded.size()) {
      if (folded[i] == '[') ++depth;
      if (folded[i] == ']' && depth > 0) --depth;
      if (folded[i] != ',' || depth > 0) continue;
    }
    if (!expandItem(folded.substr(start, i - start), out)) return std::nullopt;
    start = i + 1;
  }
  return out;
}

}  // namespace vornreport
