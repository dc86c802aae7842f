/*
 * Numbers distinct texts from 0 in order of first arrival, so equal texts share one index.
 */
#include "results/outputs.hpp"

namespace results {

uint32_t OutputTable::intern(const std::string& text) {
  if (auto it = index_.find(text); it != index_.end()) return it->second;
  auto it = index_.emplace(text, static_cast<uint32_t>(texts_.size())).first;
  texts_.push_back(&it->first);
  return it->second;
}

}  // namespace results
