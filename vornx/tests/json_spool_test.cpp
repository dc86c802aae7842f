// A --json line written from a host's spooled output equals the line made from a record that
// kept the output in memory, byte for byte.
#include "vornx/json_spool.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <string>
#include <utility>
#include <vector>

#include "temp_dir.hpp"
#include "vornx/json_line.hpp"

namespace vornx {
namespace {

using vorn::Stream;

struct Case {
  const char* name;
  std::vector<std::pair<Stream, std::string>> pieces;  // as they arrive
  std::string tool;                                     // the tool's words, if any
  bool success;
  int64_t code;
};

TEST(JsonSpool, TheLineFromTheSpoolEqualsTheLineFromTheRecord) {
  // A two-byte sequence that straddles the 64 KiB slices of the read-back, and one cut between
  // two pieces.
  const std::string wide = std::string(65535, 'a') + "\xc3\xa9" + std::string(70000, 'b') + "\n";
  const std::vector<Case> cases = {
      {"stdout only", {{Stream::standardOutput, "hello\n"}}, "", true, 0},
      {"interleaved, final newline trimmed",
       {{Stream::standardOutput, "a"}, {Stream::standardError, "b\n"},
        {Stream::standardOutput, "c\n"}, {Stream::standardOutput, "d\n"}},
       "", false, 3},
      {"nothing printed, the tool's words", {}, "timed out.", false, -4},
      {"output and the tool's words", {{Stream::standardError, "x\n"}}, "killed.", false, -5},
      {"a sequence cut between pieces, an invalid byte",
       {{Stream::standardOutput, "caf\xc3"}, {Stream::standardOutput, "\xa9 \xff<>&\n"}},
       "", true, 0},
      {"slices of the read-back", {{Stream::standardOutput, wide}, {Stream::standardError, "e"}},
       "", true, 0},
      {"stderr only, no final newline", {{Stream::standardError, "only\n\n"}}, "", false, 1},
  };
  testing::TempDir dir;
  for (const Case& c : cases) {
    vorn::result kept;
    kept.Id = 7;
    kept.Address = "web01:2222";
    kept.Success = c.success;
    kept.ExitCode = c.code;
    kept.StartTime = vorn::Timestamp::now();
    kept.EndTime = kept.StartTime;
    vorn::result bare = kept;  // what the run hands over when the output is not kept
    JsonSpool spool(dir.path().string());
    for (const auto& [stream, bytes] : c.pieces) {
      kept.Result.append(stream, bytes);
      ASSERT_TRUE(spool.add(4, stream, bytes)) << c.name;
    }
    if (!c.tool.empty()) {
      kept.Result.append(Stream::tool, c.tool);
      bare.Result.append(Stream::tool, c.tool);
    }
    std::string want;
    appendJsonLine(want, kept);
    std::string got;
    size_t slices = 0;
    ASSERT_TRUE(spool.writeLine(4, bare, [&](std::string_view slice) {
      got.append(slice);
      ++slices;
      return true;
    })) << c.name;
    EXPECT_EQ(got, want) << c.name;
    // Written as it is made: a line is never gathered whole when it is long.
    if (want.size() > (size_t{256} << 10)) {
      EXPECT_GT(slices, 2u) << c.name;
    }
  }
}

TEST(JsonSpool, ASpoolThatCannotBeMadeIsAnErrorNotALostPiece) {
  JsonSpool spool("/nonexistent-dir-for-vornx-test");
  const common::Status st = spool.add(0, Stream::standardOutput, "x");
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().find("spool in /nonexistent-dir-for-vornx-test"), std::string::npos)
      << st.error();
}

TEST(JsonSpool, APieceTheDiskRefusesCutsTheLineThereAndSaysSo) {
  // A file size limit stands in for a full disk: the write that crosses it fails (EFBIG).
  testing::TempDir dir;
  JsonSpool spool(dir.path().string());
  struct sigaction ignore {}, old {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &old), 0);
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit small = saved;
  small.rlim_cur = 100;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const common::Status first = spool.add(1, Stream::standardOutput, std::string(60, 'a'));
  const common::Status crossing = spool.add(1, Stream::standardError, std::string(60, 'b'));
  const common::Status after = spool.add(1, Stream::standardOutput, "c");
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::sigaction(SIGXFSZ, &old, nullptr);
  EXPECT_TRUE(first);
  ASSERT_FALSE(crossing);
  EXPECT_NE(crossing.error().find("spool in "), std::string::npos) << crossing.error();
  EXPECT_TRUE(after) << "told once, when it happened";

  vorn::result r;
  r.Address = "web01";
  r.Success = true;
  std::string got;
  const common::Status line = spool.writeLine(1, r, [&](std::string_view slice) {
    got.append(slice);
    return true;
  });
  ASSERT_FALSE(line);
  EXPECT_NE(line.error().find("the output of web01 in its line is cut short"), std::string::npos)
      << line.error();
  // The line holds what was kept before the refused piece, nothing of it or after it.
  vorn::result kept = r;
  kept.Result.append(Stream::standardOutput, std::string(60, 'a'));
  std::string want;
  appendJsonLine(want, kept);
  EXPECT_EQ(got, want);
}

}  // namespace
}  // namespace vornx
