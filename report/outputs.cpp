/*
 * Numbers each distinct text by its place in texts_; a repeat gets its earlier number.
 */
#include "report/outputs.hpp"

namespace vornreport {

uint32_t OutputTable::intern(std::string text) {
  auto [it, added] = index_.try_emplace(std::move(text), static_cast<uint32_t>(texts_.size()));
  if (added) texts_.push_back(&it->first);
  return it->second;
}

}  // namespace vornreport
