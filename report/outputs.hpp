#pragma once
// Every distinct output text is kept once: a fleet's results are mostly the same few texts.
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace vornreport {

class OutputTable {
 public:
  // The index of `text`, adding it when it is new. Takes the text by value so that the first
  // copy moves in and later copies are dropped at once.
  uint32_t intern(std::string text);
  const std::string& text(uint32_t index) const { return *texts_[index]; }
  size_t size() const { return texts_.size(); }

 private:
  // Node-based: the keys do not move, so texts_ can point at them.
  std::unordered_map<std::string, uint32_t> index_;
  std::vector<const std::string*> texts_;
};

}  // namespace vornreport
