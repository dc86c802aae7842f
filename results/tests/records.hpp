#pragma once
// Records as a reader or a front end makes them: times in seconds from a fixed moment, outputs
// interned in the table the records are read with.
#include <cstdint>
#include <string>
#include <vector>

#include "results/outputs.hpp"
#include "results/record.hpp"

namespace results {

struct RecordParts {
  std::string address;
  bool success;
  int64_t exitCode;
  std::string output;
  double start = 0, end = 0.5;  // seconds after 2026-12-17T10:00:00Z
  uint32_t run = 0;
};

inline Moment at(double seconds) {
  constexpr int64_t kBase = 1'797'501'600'000'000'000;  // 2026-12-17T10:00:00Z in nanoseconds
  return Moment{kBase + static_cast<int64_t>(seconds * 1e9 + 0.5), false};
}

inline Record makeRecord(const RecordParts& s, OutputTable& outputs) {
  Record r;
  r.address = s.address;
  r.success = s.success;
  r.exitCode = s.exitCode;
  r.output = outputs.intern(s.output);
  r.start = at(s.start);
  r.connect = at(s.start);
  r.end = at(s.end);
  r.run = s.run;
  return r;
}

inline std::vector<Record> makeRecords(const std::vector<RecordParts>& parts,
                                       OutputTable& outputs) {
  std::vector<Record> out;
  int64_t id = 0;
  for (const RecordParts& s : parts) {
    out.push_back(makeRecord(s, outputs));
    out.back().id = ++id;
  }
  return out;
}

}  // namespace results
