#pragma once
// The hosts that are done, as the shared readers of records (results/) take them: each host's
// shown text kept once per distinct text, so that a fleet printing the same few texts costs those
// few texts, whatever its size. The fold, the summary, the differences and the retry list are
// made from this at the end.
#include <string>
#include <vector>

#include "core/result.hpp"
#include "results/outputs.hpp"
#include "results/record.hpp"

namespace vornx {

// What vorn shows of a record without colour: both streams as they came, then the tool's words.
std::string shownText(const vorn::result& r);

// The record as results/ reads it, its text at `output` of the caller's table.
results::Record recordOf(const vorn::result& r, uint32_t output);

class FinishedHosts {
 public:
  // Keeps the record's outcome, and its shown text when `keepText`: only the fold and the
  // differences show it, and a host may have printed gigabytes.
  const results::Record& add(const vorn::result& r, bool keepText = true);

  // Once every host is in: a cancelled run's hosts that never started are told apart from
  // those cut off while running.
  void finish();

  const std::vector<results::Record>& records() const { return records_; }
  const results::OutputTable& outputs() const { return outputs_; }

  // "==== N hosts, OUTCOME: HOSTS" groups with their text, the largest first.
  std::string fold() const;
  // Each group whose text differs from the largest group's, as a unified diff against it.
  std::string differences() const;
  // "12 hosts: 9 succeeded, 3 failed: ..." and the failed hosts by kind.
  std::string summary() const;

 private:
  std::vector<results::Record> records_;
  results::OutputTable outputs_;
};

}  // namespace vornx
