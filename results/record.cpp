#include "results/record.hpp"

namespace results {
namespace {

constexpr int64_t kNanosPerSecond = 1'000'000'000;

}  // namespace

double secondsBetween(int64_t from, int64_t to) {
  int64_t nanos = 0;
  if (!__builtin_sub_overflow(to, from, &nanos)) return static_cast<double>(nanos) / 1e9;
  // Whole seconds and the nanoseconds beside them apart: each difference fits.
  const int64_t whole = to / kNanosPerSecond - from / kNanosPerSecond;
  const int64_t rest = to % kNanosPerSecond - from % kNanosPerSecond;
  return static_cast<double>(whole) + static_cast<double>(rest) / 1e9;
}

double seconds(const Record& r) {
  if (r.start.zero || r.end.zero) return 0;
  return secondsBetween(r.start.nanos, r.end.nanos);
}

}  // namespace results
