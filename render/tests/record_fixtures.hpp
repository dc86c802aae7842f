#pragma once
// Records and texts that the tests of the render layer and of vorn's report both build: records
// at a fixed moment, a time zone set for one test, and texts cut into chunks of every size.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"

namespace vorn::fixtures {

using namespace std::chrono;
using namespace std::string_literals;

// 2024-03-09T16:00:00Z
inline constexpr int64_t kBaseWall = 1710000000;

class ScopedTz {
 public:
  explicit ScopedTz(const char* tz) {
    if (const char* old = std::getenv("TZ")) saved_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~ScopedTz() {
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::optional<std::string> saved_;
};

inline Timestamp wallAt(int64_t secs, int64_t nanos) {
  Timestamp t;
  t.wall = system_clock::time_point(
      duration_cast<system_clock::duration>(seconds(secs) + nanoseconds(nanos)));
  t.mono = steady_clock::time_point(duration_cast<steady_clock::duration>(seconds(1000)));
  t.isZero = false;
  return t;
}

// A record that took `tookNanos` on the monotonic clock and ended at kBaseWall.
inline result makeResult(std::string address, bool success, int64_t exitCode, std::string text,
                         int64_t tookNanos = 0) {
  result r;
  r.Address = std::move(address);
  r.Success = success;
  r.ExitCode = exitCode;
  r.Result = std::move(text);
  r.StartTime = wallAt(kBaseWall, 0);
  r.ConnectTime = wallAt(kBaseWall, 0);
  r.EndTime = wallAt(kBaseWall, 0);
  r.EndTime.mono = r.StartTime.mono + nanoseconds(tookNanos);
  return r;
}

// Texts made of the fragments the writers treat specially, so that chunk boundaries cut through
// UTF-8 sequences, escapes, paint sequences and "timed out." in every way.
inline std::vector<std::string> trickyTexts() {
  const std::vector<std::string> fragments = {
      "a",
      "xyz",
      "\n",
      "\t",
      "\"",
      "\\",
      "<",
      "&",
      "\x1b[0m",
      "\x1b[33m",
      "\0"s,
      "\x7f",
      "timed out.",
      "timed out",
      "d out.",
      "\xe2\x82\xac",
      "\xf0\x9f\x98\x80",
      "\xc3\xa9",
      "\xe2\x80\xa8",
      "\xe2\x80\xa9",
      "\xff",
      "\xc3",
      "\xe2\x82",
      "\xf0\x9f\x98",
      "\x80",
      "\xed\xa0\x80",
      "\xf4\x90\x80\x80",
      "\xc0\xaf",
      "\xef\xbf\xbd",
  };
  std::mt19937 rng(14);  // fixed: the same table every run
  std::vector<std::string> texts = {"", "timed out.", "\xe2\x82\xac"};
  for (int i = 0; i < 300; ++i) {
    std::string t;
    const int n = static_cast<int>(rng() % 24);
    for (int k = 0; k < n; ++k) t += fragments[rng() % fragments.size()];
    texts.push_back(std::move(t));
  }
  return texts;
}

inline ChunkedBytes inChunksOf(size_t size, std::string_view text) {
  ChunkedBytes b(ChunkedBytes::ChunkLimits{size, size});
  b.append(text);
  return b;
}

// The same bytes as a record's text: the tool's words, shown as they stand in every mode.
inline HostOutput inChunksOf(size_t size, std::string_view text, Stream stream) {
  HostOutput o(ChunkedBytes::ChunkLimits{size, size});
  o.append(stream, text);
  return o;
}

inline const std::vector<size_t> kChunkSizes = {1, 2, 3, 4, 5, 7, 10, 11, 64};

}  // namespace vorn::fixtures
