/*
 * Turns one entry of a target list into its targets, or into a fault that says what is wrong and
 * at which byte. An entry is first divided into a host part and a port part, and each is read into
 * literal text and number runs without writing out any value. The texts are made only once their
 * count is known to fit the budget, and ports are resolved before hosts are combined with them.
 * Parsing steps work with offsets into the whole text rather than into the entry, so a fault from
 * any depth can be handed up unchanged.
 */
#include "vornx/host_pattern.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <optional>

#include "common/utf8.hpp"
#include "core/policy.hpp"
#include "hostset/range_numbers.hpp"
#include "hostset/ranged_text.hpp"

namespace vornx {
namespace {

using hostset::formatNumber;
using hostset::leadingZero;
using hostset::NumberRun;
using hostset::valueOf;

// Longer numbers would overflow; no host or port needs them.
constexpr size_t kMaxDigits = 18;

using Fault = PatternFault;

// A host or port as written: text that stands for itself, and ranges, counted before any of
// their values is made.
using Segments = hostset::RangedText;

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

bool isIpv6(std::string_view s) {
  // A zone ("fe80::1%eth0") names an interface: letters, digits, ".", "_" and "-".
  const size_t percent = s.find('%');
  if (percent != std::string_view::npos) {
    const std::string_view zone = s.substr(percent + 1);
    if (zone.empty() ||
        zone.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                               "0123456789._-") != std::string_view::npos) {
      return false;
    }
  }
  // inet_pton takes no zone and needs a terminated string, so the part before '%' is copied.
  // Without a '%', percent is npos and the copy is the whole text.
  const std::string address(s.substr(0, percent));
  in6_addr parsed{};
  return !address.empty() && inet_pton(AF_INET6, address.c_str(), &parsed) == 1;
}

std::string describe(char c) {
  if (c > ' ' && c < 0x7f) return std::string("'") + c + "'";
  if (c == ' ' || c == '\t') return "white space";
  return "control character";
}

std::string tooMany() {
  return "expands past the limit of " + std::to_string(kMaxTargets) + " targets";
}

// One bound of a range piece: digits, not too many.
std::optional<Fault> checkBound(size_t from, size_t to, const char* missing) {
  if (from == to) return Fault{from, missing};
  if (to - from > kMaxDigits) return Fault{from, "number too long"};
  return std::nullopt;
}

// The runs of the range text[open] == '[' .. text[close] == ']', at most `budget` values in all.
std::variant<std::vector<NumberRun>, Fault> rangeRuns(std::string_view text, size_t open,
                                                      size_t close, size_t budget) {
  if (close == open + 1) return Fault{open, "empty range '[]'"};
  // Once this scan passes, the pieces below hold nothing but digits and '-', so valueOf is only
  // given digits.
  for (size_t i = open + 1; i < close; ++i) {
    const char c = text[i];
    if (!isDigit(c) && c != '-' && c != ',') {
      return Fault{i, "unexpected " + describe(c) + " in a range (numbers, '-' and ',')"};
    }
  }
  std::vector<NumberRun> runs;
  uint64_t values = 0;
  // The loop runs while start <= close, so that a trailing comma still yields a last, empty piece:
  // in "[1,]" start reaches the ']' at 3, equals end, and is reported as a missing number.
  for (size_t start = open + 1; start <= close;) {
    size_t end = text.find(',', start);
    // A comma beyond this range's ']' belongs to a later range, as in "r[1-2]n[3,5]", and must not
    // end the piece.
    if (end == std::string_view::npos || end > close) end = close;
    const size_t dash = text.substr(start, end - start).find('-');
    if (dash == std::string_view::npos) {
      if (auto f = checkBound(start, end, "missing number in range")) return *f;
      if (values + 1 > budget) return Fault{open, tooMany()};
      // A single value keeps its padding: "007" is 7 written in three digits.
      const std::string_view value = text.substr(start, end - start);
      const uint64_t v = valueOf(value);
      runs.push_back({v, v, leadingZero(value) ? value.size() : 0});
      values += 1;
    } else {
      const size_t mid = start + dash;
      if (auto f = checkBound(start, mid, "missing number before '-'")) return *f;
      // Found here, a second '-' as in "1-2-3" is reported at its own place; otherwise it would
      // end up among the digits of the upper bound.
      const size_t second = text.substr(mid + 1, end - mid - 1).find('-');
      if (second != std::string_view::npos) return Fault{mid + 1 + second, "a range has one '-'"};
      if (auto f = checkBound(mid + 1, end, "missing number after '-'")) return *f;
      const std::string_view lo = text.substr(start, mid - start);
      const std::string_view hi = text.substr(mid + 1, end - mid - 1);
      const uint64_t a = valueOf(lo), b = valueOf(hi);
      if (a > b) {
        return Fault{start, "range " + std::string(lo) + "-" + std::string(hi) + " runs backwards"};
      }
      // The padding comes from the bounds: [01-40] writes 01 .. 40, [1-40] 1 .. 40.
      const size_t width = leadingZero(lo) ? lo.size() : 0;
      // Writing the upper bound with the lower one's width must give back what was typed.
      // "[001-40]" fails, since 40 in three digits is "040", and so does "[1-040]", where no
      // padding is expected.
      if (formatNumber(b, width) != hi) {
        return Fault{start, "bounds " + std::string(lo) + " and " + std::string(hi) +
                                " are zero-padded differently"};
      }
      // values never exceeds budget here, so the subtraction cannot wrap. With a budget of 5,
      // "[1-3,7-9]" has 3 values after its first piece; then 9 - 7 = 2 is not below the 2 that are
      // left, and the six values are refused.
      if (b - a >= budget - values) return Fault{open, tooMany()};
      runs.push_back({a, b, width});
      values += b - a + 1;
    }
    start = end + 1;
  }
  return runs;
}

// text[from, to) as segments. A ':' is a fault unless `colons` (a bare IPv6 address).
std::variant<Segments, Fault> parsePart(std::string_view text, size_t from, size_t to,
                                        size_t budget, bool colons) {
  Segments out;
  for (size_t i = from; i < to; ++i) {
    const char c = text[i];
    if (c == ']') return Fault{i, "unmatched ']'"};
    if (c == ':' && !colons) return Fault{i, "unexpected ':'"};
    // The cast keeps bytes of 0x80 and above, as in UTF-8 names, from counting as negative and so
    // as control characters where char is signed.
    if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f) {
      return Fault{i, "unexpected " + describe(c) + " in a host name"};
    }
    if (c != '[') {
      hostset::appendLiteral(out, text.substr(i, 1));
      continue;
    }
    // Cutting the text at `to` keeps offsets absolute and the search inside this part. Looking for
    // either bracket finds a '[' that comes before the ']', which means the first one was never
    // closed.
    const size_t close = text.substr(0, to).find_first_of("[]", i + 1);
    if (close == std::string_view::npos || text[close] == '[') return Fault{i, "unclosed '['"};
    // The budget limits each range by itself. How several ranges multiply is left to textCount in
    // the callers.
    auto runs = rangeRuns(text, i, close, budget);
    if (auto* f = std::get_if<Fault>(&runs)) return *f;
    out.push_back({{}, std::get<std::vector<NumberRun>>(std::move(runs))});
    i = close;
  }
  return out;
}

// Every text of the segments, the first range the slowest to change; counted first by the caller.
std::vector<std::string> expand(const Segments& segments, size_t count) {
  std::vector<std::string> out;
  out.reserve(count);
  hostset::forEachText(segments, [&](std::string&& text) { out.push_back(std::move(text)); });
  return out;
}

std::variant<uint16_t, Fault> portOf(const std::string& port, size_t at,
                                     const common::ServiceLookup& lookup) {
  if (!port.empty() && port.find_first_not_of("0123456789") == std::string::npos) {
    // Longer runs of digits would wrap around to any value.
    const size_t significant = port.size() - std::min(port.find_first_not_of('0'), port.size());
    const uint64_t v = significant > 5 ? 0 : valueOf(port);
    if (v == 0 || v > 65535) return Fault{at, "port " + port + " out of range (1-65535)"};
    return static_cast<uint16_t>(v);
  }
  // Without a lookup every service name is unknown. A service found with port 0 is refused below,
  // as the number 0 is above.
  const std::optional<uint16_t> service = lookup ? lookup(port) : std::nullopt;
  if (!service || *service == 0) return Fault{at, "unknown port '" + port + "'"};
  return *service;
}

// The offset of the ':' before the port: the only one outside ranges. npos when there is none;
// `extra` is set to a second one (a bare IPv6 address, or a mistake).
size_t portColon(std::string_view entry, size_t& extra) {
  size_t colon = std::string_view::npos;
  extra = std::string_view::npos;
  bool inRange = false;
  for (size_t i = 0; i < entry.size(); ++i) {
    // A ':' inside a range is skipped here and reported later by rangeRuns. An unclosed '[' hides
    // all that follows it, and parsePart then reports the bracket.
    if (entry[i] == '[') inRange = true;
    if (entry[i] == ']') inRange = false;
    if (entry[i] != ':' || inRange) continue;
    if (colon == std::string_view::npos) {
      colon = i;
    } else if (extra == std::string_view::npos) {
      extra = i;
    }
  }
  return colon;
}

struct Parts {
  Segments hosts;
  Segments ports;  // empty: the default port
  // Offset in the whole text where the port starts. Ports made from a range have no place of their
  // own there, so portOf reports its faults at this one.
  size_t portAt = 0;
  bool bracketed = false;  // "[v6]" or "[v6]:port"
};

// Tells three forms apart: a bracketed IPv6 address, a bare one, and a host with an optional port.
// The entry must not be empty, because its first character is read unchecked; expandEntry sees to
// that.
std::variant<Parts, Fault> splitEntry(std::string_view text, size_t offset, size_t length,
                                      size_t budget) {
  const std::string_view entry = text.substr(offset, length);
  Parts parts;
  size_t hostEnd = length, portFrom = length;
  const size_t firstClose = entry.find(']');
  // A leading '[' may also open a range, as in "[1-3]web". Only a ':' before the first ']' makes
  // it an address.
  if (entry[0] == '[' && firstClose != std::string_view::npos &&
      entry.substr(1, firstClose - 1).find(':') != std::string_view::npos) {
    const std::string_view address = entry.substr(1, firstClose - 1);
    if (!isIpv6(address)) return Fault{offset + 1, "not an IPv6 address"};
    parts.bracketed = true;
    parts.hosts.push_back({std::string(address), {}});
    if (firstClose + 1 < length) {
      if (entry[firstClose + 1] != ':') {
        return Fault{offset + firstClose + 1, "expected ':' and a port after ']'"};
      }
      portFrom = firstClose + 2;
    }
  } else {
    size_t extra = 0;
    const size_t colon = portColon(entry, extra);
    if (extra != std::string_view::npos) {
      // Only an IPv6 address has more colons, and then no port.
      auto whole = parsePart(text, offset, offset + length, budget, true);
      if (auto* f = std::get_if<Fault>(&whole)) return *f;
      parts.hosts = std::get<Segments>(std::move(whole));
      // Counting first bounds the loop below to `budget` texts. Each text has to be tested,
      // because a range can leave the valid form midway: "::[9998-10000]" ends in a group of five
      // digits.
      const auto count = hostset::textCount(parts.hosts, budget);
      if (!count) return Fault{offset, tooMany()};
      bool allIpv6 = true;
      hostset::forEachText(parts.hosts, [&](std::string&& h) { allIpv6 = allIpv6 && isIpv6(h); });
      if (!allIpv6) {
        return Fault{offset + extra,
                     "too many ':' (an IPv6 address with a port is written [::1]:2222)"};
      }
      return parts;
    }
    if (colon != std::string_view::npos) {
      hostEnd = colon;
      portFrom = colon + 1;
    }
    if (hostEnd == 0) return Fault{offset, "empty host name"};
    auto hosts = parsePart(text, offset, offset + hostEnd, budget, false);
    if (auto* f = std::get_if<Fault>(&hosts)) return *f;
    parts.hosts = std::get<Segments>(std::move(hosts));
    if (colon == std::string_view::npos) return parts;
  }
  if (portFrom == length) {
    // Both "[::1]" and "[::1]:" arrive here with portFrom equal to length. Only the first, where
    // the ']' is the last character, is complete without a port.
    if (parts.bracketed && firstClose + 1 == length) return parts;
    return Fault{offset + length, "missing port after ':'"};
  }
  auto ports = parsePart(text, offset + portFrom, offset + length, budget, false);
  if (auto* f = std::get_if<Fault>(&ports)) return *f;
  parts.ports = std::get<Segments>(std::move(ports));
  parts.portAt = offset + portFrom;
  return parts;
}

}  // namespace

std::string pointAt(std::string_view prefix, std::string_view text, const PatternFault& fault) {
  std::string out(prefix);
  out.append(text).push_back('\n');
  // Only what stands before the fault is measured. Each decoded character gives one space however
  // many bytes it has, and a tab stays a tab so that the caret lines up under the text.
  const std::string line = std::string(prefix) + std::string(text.substr(0, fault.offset));
  for (size_t pos = 0; pos < line.size();) {
    const common::Utf8Rune r = common::decodeUtf8(line, pos);
    out.push_back(line[pos] == '\t' ? '\t' : ' ');
    // A width of 0 would leave pos where it is and the loop would not end, so one byte is skipped
    // instead.
    pos += r.width == 0 ? 1 : r.width;
  }
  return out + "^ " + fault.what;
}

std::variant<std::vector<Target>, PatternFault> expandEntry(std::string_view text, size_t offset,
                                                            size_t length, size_t budget,
                                                            const common::ServiceLookup& lookup) {
  if (length == 0) return Fault{offset, "empty host name"};
  auto split = splitEntry(text, offset, length, budget);
  if (auto* f = std::get_if<Fault>(&split)) return *f;
  const Parts& parts = std::get<Parts>(split);
  // Counted from the ranges, so that an entry of too many targets costs nothing to refuse.
  const auto hostCount = hostset::textCount(parts.hosts, budget);
  const auto portCount = hostset::textCount(parts.ports, budget);
  // Dividing avoids a product that could overflow: with a budget of 1000, 4 ports allow 250 hosts,
  // so 300 are refused. It relies on a port count of at least 1, also when no port is written.
  if (!hostCount || !portCount || *hostCount > budget / *portCount) {
    return Fault{offset, tooMany()};
  }
  std::vector<std::pair<std::string, uint16_t>> ports;
  if (parts.ports.empty()) {
    // The written port stays empty, so the target's name shows no port the operator did not give.
    ports.emplace_back("", static_cast<uint16_t>(vorn::VORNPort));
  } else {
    // Ports are resolved once, before the hosts, so a lookup is not repeated for each host and a
    // bad port fails before any target is made. portOf must read p before it is moved into the
    // written form.
    for (std::string& p : expand(parts.ports, *portCount)) {
      auto port = portOf(p, parts.portAt, lookup);
      if (auto* f = std::get_if<Fault>(&port)) return *f;
      ports.emplace_back(":" + std::move(p), std::get<uint16_t>(port));
    }
  }
  std::vector<Target> out;
  out.reserve(*hostCount * ports.size());
  // Hosts form the outer loop, so ports change fastest: "a[1-2]:[80-81]" gives a1:80, a1:81,
  // a2:80, a2:81. Brackets return only in the name; the host keeps the bare address.
  hostset::forEachText(parts.hosts, [&](std::string&& host) {
    const std::string shown = parts.bracketed ? "[" + host + "]" : host;
    for (const auto& [written, port] : ports) out.push_back({shown + written, host, port});
  });
  return out;
}

}  // namespace vornx
