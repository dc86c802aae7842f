#pragma once
// Host lists folded into numeric ranges as operators write them: web[01-50].example.com,
// 10.0.1.[1-40]:2201, [::1]:[2201-2204]; and unfolded again, exactly.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hostset {

// True when the address can take part in a range: printable, no space, no "," and no "[" or "]"
// other than the brackets around a leading IPv6 literal. Other addresses are listed as they are.
bool foldable(std::string_view address);

// True when every character of the address is printable (common::isPrintableRune).
bool printable(std::string_view address);

// The address as the report writes it: as it is when printable, otherwise as a quoted literal
// (common::quote), so that no address cuts a line of the report or sends a terminal a control.
std::string shownAddress(std::string_view address);

// Folds the addresses (duplicates dropped) into items joined by ",", in natural order: numbers in
// the address compare by value. Addresses that are not printable are shown quoted. One numeric
// field varies per item; leading zeros are kept: a range whose first end has them pads every value
// to that width ([08-10] is 08, 09, 10).
std::string foldHosts(const std::vector<std::string>& addresses);

// The addresses a folded list stands for, in its order; nothing when a range is malformed
// (an empty bracket, a reversed range, ends whose widths disagree) or an item stands for more
// than a million addresses (counted before any is made). A bracket that holds anything but
// digits, "-" and "," is part of the address.
std::optional<std::vector<std::string>> unfoldHosts(std::string_view folded);

// The order foldHosts lists addresses in.
bool naturalLess(std::string_view a, std::string_view b);

}  // namespace hostset
