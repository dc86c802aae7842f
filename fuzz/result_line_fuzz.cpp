// The result line builder: resultLine against a reference written from the line's definition
// (header format, line break, painting of negative codes and of the final "timed out.",
// half-to-even rounding of the elapsed seconds, the end time in the local zone).
//
// Input, little-endian: flags u8 (bit 0 success, 1 disableColor, 2 oneLine, 3 quiet,
// 4 displayDT, 5 painting active, 6 end time is the zero time), exit code i8, zone u8 (% 4),
// id u64, elapsed nanoseconds u64 (% 2^50), end wall-clock nanoseconds u64 (two's complement,
// since 1970), then the address up to the first NUL byte and the output after it.
#include <cfenv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>
#include <string_view>

#include "common/palette.hpp"
#include "fuzz/fuzz_support.hpp"
#include "vorn/report.hpp"

namespace {

const std::string kRed = "\x1b[31m";
const std::string kGreen = "\x1b[32m";
const std::string kReset = "\x1b[0m";

std::string Took(int64_t ns) {
  // The seconds as a double, whole part plus fraction, then to nearest with ties to even.
  const double seconds =
      static_cast<double>(ns / 1'000'000'000) + static_cast<double>(ns % 1'000'000'000) / 1e9;
  const double whole = std::nearbyint(seconds);  // FE_TONEAREST: ties go to even
  return std::to_string(static_cast<long long>(whole)) + "s";
}

std::string DateTime(const vorn::Timestamp& t, int64_t offset) {
  if (t.isZero) return "0001-01-01 00:00:00";
  const int64_t ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(t.wall.time_since_epoch()).count();
  int64_t secs = ns / 1'000'000'000;
  if (ns % 1'000'000'000 < 0) secs -= 1;
  const fuzz::CivilTime c = fuzz::CivilFromSeconds(secs + offset);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04lld-%02d-%02d %02d:%02d:%02d", static_cast<long long>(c.year),
                c.month, c.day, c.hour, c.minute, c.second);
  return buf;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::ByteReader in(data, size);
  const uint8_t flags = in.U8();
  const int64_t exitCode = static_cast<int8_t>(in.U8());
  const fuzz::Zone& zone = fuzz::kZones[in.U8() % 4];
  const int64_t id = static_cast<int64_t>(in.U64());
  const int64_t took = static_cast<int64_t>(in.U64() % (uint64_t{1} << 50));
  const int64_t endWall = static_cast<int64_t>(in.U64());
  const std::string_view rest = in.rest();
  const size_t nul = rest.find('\0');

  vorn::result r;
  r.Id = id;
  r.Success = (flags & 1) != 0;
  r.ExitCode = exitCode;
  r.Address.assign(rest.substr(0, nul));
  if (nul != std::string_view::npos) r.Result = rest.substr(nul + 1);
  // Monotonic readings as a running process has them: well after the clock's epoch.
  const auto monoStart = std::chrono::steady_clock::time_point(std::chrono::hours(24 * 365));
  r.StartTime = vorn::Timestamp{{}, monoStart, false};
  r.EndTime.mono = monoStart + std::chrono::nanoseconds(took);
  r.EndTime.isZero = (flags & 64) != 0;
  if (!r.EndTime.isZero) {
    r.EndTime.wall = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::nanoseconds(endWall)));
  }

  vorn::LineOptions o;
  o.disableColor = (flags & 2) != 0;
  o.oneLine = (flags & 4) != 0;
  o.quiet = (flags & 8) != 0;
  o.displayDT = (flags & 16) != 0;
  const bool painting = (flags & 32) != 0;
  common::setPaintingForTest(painting);
  setenv("TZ", zone.tz, 1);
  tzset();

  // The reference line.
  std::string output = r.Result.str(vorn::Stream::tool);
  if (!output.empty() && !o.oneLine) output = "\n" + output;
  std::string success = r.Success ? "true" : "false";
  if (!o.disableColor && painting) {
    if (r.ExitCode < 0 && !o.quiet) {
      if (r.ExitCode == -4) {
        const std::string timedOut = "timed out.";
        const size_t at = output.rfind(timedOut);
        if (at != std::string::npos) output.replace(at, timedOut.size(), kRed + timedOut + kReset);
      } else {
        output = kRed + output + kReset;
      }
    }
    success = (r.Success ? kGreen : kRed) + success + kReset;
  }
  std::string tookText = Took(took);
  if (o.displayDT) tookText += " [" + DateTime(r.EndTime, zone.offset) + "]";
  const std::string want = "[" + std::to_string(r.Id) + "] " + tookText + " [" + success + ":" +
                           std::to_string(r.ExitCode) + "] " + r.Address + " " + output + "\n";

  const std::string got = vorn::resultLine(r, o);
  fuzz::check(got == want, "resultLine differs from the reference", got + "\n---\n" + want);
  return 0;
}
