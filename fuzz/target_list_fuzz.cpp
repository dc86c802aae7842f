// vornx's target lists (vornx/targets.hpp): a list either expands, within its bound, to targets
// whose names each expand back to themselves alone and whose folded names expand to the same
// set, or is refused with the list and a caret line under a character of it.
//
// Input: the whole input is the list.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.hpp"
#include "hostset/host_ranges.hpp"
#include "vornx/targets.hpp"

namespace {

// Small enough that every input runs fast; the bound is the same code at any size.
constexpr size_t kBudget = 4096;

// No services database: the same answer on every machine.
std::optional<uint16_t> services(const std::string& name) {
  if (name == "ssh") return 22;
  return std::nullopt;
}

std::vector<std::string> sortedNames(const std::vector<vornx::Target>& targets) {
  std::vector<std::string> out;
  for (const vornx::Target& t : targets) out.push_back(t.name);
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view list(reinterpret_cast<const char*>(data), size);
  const auto got = vornx::expandList(list, "", kBudget, services);
  if (!got) {
    const std::string& error = got.error();
    fuzz::check(error.compare(0, list.size(), list) == 0 && error.size() > list.size() &&
                    error[list.size()] == '\n',
                "a fault does not start with the list", error);
    const std::string_view caret = std::string_view(error).substr(list.size() + 1);
    const size_t mark = caret.find("^ ");
    fuzz::check(mark != std::string_view::npos && caret.size() > mark + 2,
                "a fault has no caret and text", error);
    fuzz::check(caret.substr(0, mark).find_first_not_of(" \t") == std::string_view::npos,
                "the caret line holds more than white space before the caret", error);
    return 0;
  }
  fuzz::check(got->size() <= kBudget, "a list expanded past its bound", list);
  for (const vornx::Target& t : *got) {
    fuzz::check(!t.host.empty() && t.port != 0, "a target without host or port", t.name);
    const auto again = vornx::expandList(t.name, "", kBudget, services);
    fuzz::check(again.ok() && again->size() == 1 && again->front() == t,
                "a target's name does not expand to itself alone", t.name);
  }
  const std::vector<std::string> names = sortedNames(*got);
  if (!std::all_of(names.begin(), names.end(),
                   [](const std::string& n) { return hostset::foldable(n); })) {
    return 0;
  }
  const std::string folded = hostset::foldHosts(names);
  const auto unfolded = vornx::expandList(folded, "", kBudget, services);
  fuzz::check(unfolded.ok(), "folded names do not expand", folded);
  fuzz::check(sortedNames(*unfolded) == names, "folded names expand to other names", folded);
  return 0;
}
