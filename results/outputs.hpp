#pragma once
// Every distinct output text is kept once: a fleet's results are mostly the same few texts.
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace results {

class OutputTable {
 public:
  // The index of `text`, adding a copy when it is new. The caller keeps its buffer: the parser
  // reuses it for the next string instead of growing a fresh one, megabyte by megabyte.
  uint32_t intern(const std::string& text);
  const std::string& text(uint32_t index) const { return *texts_[index]; }
  size_t size() const { return texts_.size(); }

 private:
  // Node-based: the keys do not move, so texts_ can point at them.
  std::unordered_map<std::string, uint32_t> index_;
  std::vector<const std::string*> texts_;
};

}  // namespace results
