#include "hostset/host_ranges.hpp"

#include <algorithm>
#include <cstdint>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "common/quote.hpp"
#include "common/utf8.hpp"
#include "hostset/range_numbers.hpp"
#include "hostset/ranged_text.hpp"

namespace hostset {
namespace {

// Longer digit runs would overflow; they stay text and never fold.
constexpr size_t kMaxDigits = 18;
// An unfolded item may not stand for more than this many names.
constexpr uint64_t kMaxNames = 1'000'000;

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

size_t ipv6PrefixLength(std::string_view a) {
  if (a.empty() || a[0] != '[') return 0;
  const size_t close = a.find(']');
  if (close == std::string_view::npos) return 0;
  const std::string_view inside = a.substr(1, close - 1);
  if (inside.find(':') == std::string_view::npos) return 0;
  if (inside.find_first_of("[,") != std::string_view::npos) return 0;
  return close + 1;
}

// An address as texts around numbers: the numbers' places in it, the texts being what lies
// between them. Views into the address, so that an address of thousands of numbers is not
// copied once per number.
struct Split {
  std::string_view address;
  std::vector<std::pair<size_t, size_t>> nums;  // offset and length of each number
  std::string_view num(size_t i) const { return address.substr(nums[i].first, nums[i].second); }
};

// Calls `number(offset, length)` for each number of the address.
template <typename F>
void forEachNumber(std::string_view a, F&& number) {
  for (size_t i = ipv6PrefixLength(a); i < a.size();) {
    if (!isDigit(a[i])) {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < a.size() && isDigit(a[j])) ++j;
    if (j - i <= kMaxDigits) number(i, j - i);
    i = j;
  }
}

Split split(std::string_view a) {
  Split s{a, {}};
  size_t count = 0;
  forEachNumber(a, [&](size_t, size_t) { ++count; });
  s.nums.reserve(count);
  forEachNumber(a, [&](size_t offset, size_t length) { s.nums.emplace_back(offset, length); });
  return s;
}

// The texts around the numbers, each followed by a NUL: addresses of one shape have the same.
// A foldable address holds no NUL, so no two shapes share a key.
std::string shapeKey(const Split& s) {
  std::string key;
  size_t at = 0;
  for (const auto& [offset, length] : s.nums) {
    key.append(s.address.substr(at, offset - at)).push_back('\0');
    at = offset + length;
  }
  key.append(s.address.substr(at)).push_back('\0');
  return key;
}

// Consecutive values written alike become "lo-hi"; see foldHosts for the width rule. A run is
// grown from its smallest unused number, so padded and unpadded numbers of the same values make
// runs of their own.
std::vector<std::string> ranges(const std::vector<std::string_view>& nums) {
  std::set<std::pair<uint64_t, std::string>> unused;
  for (std::string_view n : nums) unused.emplace(valueOf(n), n);
  std::vector<std::string> out;
  while (!unused.empty()) {
    const auto [lo, loText] = *unused.begin();
    unused.erase(unused.begin());
    const size_t width = leadingZero(loText) ? loText.size() : 0;
    std::string hiText;
    for (uint64_t v = lo + 1;; ++v) {
      auto it = unused.find({v, formatNumber(v, width)});
      if (it == unused.end()) break;
      hiText = it->second;
      unused.erase(it);
    }
    std::string range = loText;
    if (!hiText.empty()) range.append("-").append(hiText);
    out.push_back(std::move(range));
  }
  return out;
}

// The address with the number in `field` replaced by `middle`.
std::string joinShape(const Split& s, size_t field, std::string_view middle) {
  const auto [offset, length] = s.nums[field];
  std::string out(s.address.substr(0, offset));
  out.append(middle).append(s.address.substr(offset + length));
  return out;
}

struct Item {
  std::string_view first;  // its first address, for ordering the items
  std::string text;
};

// A class of equal sequences of numbers: the class of the sequence before, and the number after.
struct Step {
  uint32_t before;
  std::string_view num;
  bool operator==(const Step& o) const { return before == o.before && num == o.num; }
};
struct StepHash {
  size_t operator()(const Step& s) const {
    return std::hash<std::string_view>()(s.num) * 31 + s.before;
  }
};

// Classes of equal sequences of numbers, one field longer: members whose classes in `from` are
// equal and whose numbers in `field` are the same text share a class in the result. Exact, and
// linear in the members.
std::vector<uint32_t> extendClasses(const std::vector<uint32_t>& from,
                                    const std::vector<const Split*>& shape, size_t field) {
  std::unordered_map<Step, uint32_t, StepHash> ids;
  std::vector<uint32_t> out(from.size());
  for (size_t m = 0; m < from.size(); ++m) {
    const Step step{from[m], shape[m]->num(field)};
    out[m] = ids.try_emplace(step, static_cast<uint32_t>(ids.size())).first->second;
  }
  return out;
}

// Two members agree on every field but f exactly when their classes of the fields before f and
// of those after f are equal: a key per member. So every field is tried in time linear in the
// members, and addresses of thousands of numbers cost no more than their length.
std::vector<uint64_t> keysWithout(const std::vector<uint32_t>& before,
                                  const std::vector<uint32_t>& after) {
  std::vector<uint64_t> keys(before.size());
  for (size_t m = 0; m < keys.size(); ++m) keys[m] = uint64_t{before[m]} << 32 | after[m];
  return keys;
}

size_t distinct(const std::vector<uint64_t>& keys) {
  return std::unordered_set<uint64_t>(keys.begin(), keys.end()).size();
}

// Folds addresses of one shape along `field`, the members grouped by `keys`; returns the items.
std::vector<Item> foldAlong(const std::vector<const Split*>& shape, size_t field,
                            const std::vector<uint64_t>& keys) {
  std::unordered_map<uint64_t, std::vector<const Split*>> groups;
  for (size_t m = 0; m < shape.size(); ++m) groups[keys[m]].push_back(shape[m]);
  std::vector<Item> items;
  for (auto& [key, members] : groups) {
    std::string_view first = members.front()->address;
    for (const Split* m : members) {
      if (naturalLess(m->address, first)) first = m->address;
    }
    if (members.size() == 1) {
      items.push_back({first, std::string(first)});
      continue;
    }
    std::vector<std::string_view> nums;
    for (const Split* m : members) nums.push_back(m->num(field));
    std::string middle = "[";
    for (const std::string& r : ranges(nums)) middle += (middle.size() > 1 ? "," : "") + r;
    middle += "]";
    items.push_back({first, joinShape(*members.front(), field, middle)});
  }
  return items;
}

// The items of one shape: folded along the field that leaves the fewest; on a tie the last, where
// hosts usually count.
std::vector<Item> foldShape(const std::vector<const Split*>& shape, size_t fields) {
  if (shape.size() == 1) return {{shape.front()->address, std::string(shape.front()->address)}};
  // before[f]: classes of the fields before f; after[f]: of the fields from f on.
  std::vector<std::vector<uint32_t>> before(fields + 1), after(fields + 1);
  before[0] = after[fields] = std::vector<uint32_t>(shape.size(), 0);
  for (size_t f = 0; f < fields; ++f) before[f + 1] = extendClasses(before[f], shape, f);
  for (size_t f = fields; f-- > 0;) after[f] = extendClasses(after[f + 1], shape, f);
  size_t best = 0, fewest = 0;
  for (size_t f = 0; f < fields; ++f) {
    const size_t count = distinct(keysWithout(before[f], after[f + 1]));
    if (f == 0 || count <= fewest) {
      best = f;
      fewest = count;
    }
  }
  return foldAlong(shape, best, keysWithout(before[best], after[best + 1]));
}

// The runs of a range bracket, or nothing when `inside` is malformed; `isRange` is false (and
// no runs) when it holds anything but digits, "-" and ",": then the bracket is part of the text.
std::optional<std::vector<NumberRun>> rangeRuns(std::string_view inside, bool& isRange) {
  isRange = !inside.empty() && inside.find_first_not_of("0123456789-,") == std::string_view::npos;
  if (!isRange) return std::vector<NumberRun>{};
  std::vector<NumberRun> out;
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
    const uint64_t a = valueOf(lo), b = valueOf(hi);
    const size_t width = leadingZero(lo) ? lo.size() : 0;
    if (dash != std::string_view::npos &&
        (a >= b || formatNumber(b, width) != hi || (width == 0 && leadingZero(hi)))) {
      return std::nullopt;
    }
    out.push_back({a, b, width});
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return out;
}

// The item as text and ranges; nothing when a range is malformed.
std::optional<RangedText> parseItem(std::string_view item) {
  RangedText pieces;
  for (size_t i = 0; i < item.size();) {
    const size_t close = item[i] == '[' ? item.find(']', i) : std::string_view::npos;
    if (close == std::string_view::npos) {
      appendLiteral(pieces, item.substr(i, 1));
      ++i;
      continue;
    }
    bool isRange = false;
    auto runs = rangeRuns(item.substr(i + 1, close - i - 1), isRange);
    if (!runs) return std::nullopt;
    if (isRange) {
      pieces.push_back({{}, std::move(*runs)});
    } else {
      appendLiteral(pieces, item.substr(i, close - i + 1));
    }
    i = close + 1;
  }
  return pieces;
}

// Counted before a name is made: an item of many ranges stands for their product.
bool expandItem(std::string_view item, std::vector<std::string>& out) {
  const std::optional<RangedText> pieces = parseItem(item);
  if (!pieces || !textCount(*pieces, kMaxNames)) return false;
  forEachText(*pieces, [&](std::string&& name) { out.push_back(std::move(name)); });
  return true;
}

}  // namespace

bool printable(std::string_view a) {
  for (size_t pos = 0; pos < a.size();) {
    const common::Utf8Rune d = common::decodeUtf8(a, pos);
    if (!d.valid || !common::isPrintableRune(d.rune)) return false;
    pos += d.width;
  }
  return true;
}

std::string shownAddress(std::string_view a) {
  return printable(a) ? std::string(a) : common::quote(a);
}

bool foldable(std::string_view a) {
  if (a.empty() || !printable(a)) return false;
  for (size_t i = ipv6PrefixLength(a); i < a.size(); ++i) {
    const char c = a[i];
    if (c == ' ' || c == ',' || c == '[' || c == ']') return false;
  }
  return true;
}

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
  const std::set<std::string> unique(addresses.begin(), addresses.end());
  std::vector<Item> items;
  std::vector<Split> splits;
  splits.reserve(unique.size());
  for (const std::string& a : unique) {
    if (foldable(a)) {
      splits.push_back(split(a));
    } else {
      items.push_back({a, shownAddress(a)});
    }
  }
  // Addresses of one shape: the same texts around the same number of numbers.
  std::unordered_map<std::string, std::vector<const Split*>> shapes;
  for (const Split& s : splits) shapes[shapeKey(s)].push_back(&s);
  for (auto& [key, shape] : shapes) {
    const size_t fields = shape.front()->nums.size();
    if (fields == 0) {
      for (const Split* s : shape) items.push_back({s->address, std::string(s->address)});
      continue;
    }
    std::vector<Item> folded = foldShape(shape, fields);
    items.insert(items.end(), std::make_move_iterator(folded.begin()),
                 std::make_move_iterator(folded.end()));
  }
  std::sort(items.begin(), items.end(),
            [](const Item& x, const Item& y) { return naturalLess(x.first, y.first); });
  std::string out;
  for (const Item& it : items) {
    if (!out.empty()) out += ',';
    out += it.text;
  }
  return out;
}

std::optional<std::vector<std::string>> unfoldHosts(std::string_view folded) {
  std::vector<std::string> out;
  if (folded.empty()) return out;
  size_t start = 0;
  int depth = 0;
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

}  // namespace hostset
