// The text vorn shows for a record, apart from any line around it: the trailing-newline rule on
// flat texts and across piece boundaries, the painting of standard error, the tool's words after
// the output, searching across pieces, the stream smart mode gives back, and pieces that are views
// of the record's bytes.
#include "render/result_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/host_outcome.hpp"
#include "painting_guard.hpp"

namespace vorn {
namespace {

// ---------------------------------------------------------------------------------------------
// The trailing-newline rule

const std::string Y = "\x1b[33m";  // yellow, the standard-error paint
const std::string X = "\x1b[0m";   // reset

// A successful record whose command wrote `bytes` to standard output, stored in chunks of
// `chunkSize` bytes: each chunk is a piece of the text.
result recordWithOutput(std::string_view bytes, size_t chunkSize = 256) {
  result r;
  r.Success = true;
  r.Result = HostOutput(ChunkedBytes::ChunkLimits{chunkSize, chunkSize});
  r.Result.append(Stream::standardOutput, bytes);
  return r;
}

std::string shown(const result& r, TextMode mode) {
  return ResultText(r, mode).str();
}

// The rule written on a flat text, as the reference.
std::string flatTrim(std::string b, bool disableColor) {
  if (!b.empty() && b.back() == '\n') {
    b.pop_back();
    return b;
  }
  if (!disableColor && b.size() > 8 && b[b.size() - 5] == '\n' &&
      b.compare(b.size() - 4, 4, "\x1b[0m") == 0) {
    b.erase(b.size() - 5, 1);
  }
  return b;
}

TEST(TrailingNewline, FlatCases) {
  struct Case {
    std::string in;
    bool disableColor;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"", false, ""},
      {"\n", false, ""},
      {"abcd\n", false, "abcd"},
      {"abcd\n\n", false, "abcd\n"},  // only one
      {"a\r\n", false, "a\r"},
      {"abcd\nefgh", false, "abcd\nefgh"},  // not before a reset: kept
      {Y + "abcd\n" + X, false, Y + "abcd" + X},
      {Y + "abcd\n" + X, true, Y + "abcd\n" + X},      // -d: only a final newline counts
      {"abc\n" + X, false, "abc\n" + X},               // exactly 8 bytes: too short
      {"abcd\n" + X, false, "abcd" + X},               // 9 bytes
      {Y + "ab\n" + X + "\n", false, Y + "ab\n" + X},  // the final newline wins
  };
  for (const auto& c : cases) {
    // Standard output is never painted: smart or not, the rule sees the bytes as they came.
    for (bool smart : {false, true}) {
      EXPECT_EQ(shown(recordWithOutput(c.in), {smart, c.disableColor}), c.want)
          << testing::PrintToString(c.in) << " smart " << smart;
    }
    EXPECT_EQ(flatTrim(c.in, c.disableColor), c.want) << testing::PrintToString(c.in);
  }
}

TEST(TrailingNewline, AcrossPieceBoundaries) {
  struct Case {
    const char* name;
    std::vector<std::string> chunks;  // where the boundaries fall
    bool disableColor;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"newline inside the last chunk", {"abcd", "ef\n"}, false, "abcdef"},
      {"newline alone in the last chunk", {"abcd", "\n"}, false, "abcd"},
      {"two newlines split over chunks", {"abc\n", "\n"}, false, "abc\n"},
      {"newline ends a chunk, reset in the next", {"abcd\n", X}, false, "abcd" + X},
      {"reset split 1+3", {"abcd\n\x1b", "[0m"}, false, "abcd" + X},
      {"reset split 2+2", {"abcd\n\x1b[", "0m"}, false, "abcd" + X},
      {"reset split 3+1", {"abcd\n\x1b[0", "m"}, false, "abcd" + X},
      {"reset split byte by byte", {"abcd", "\n", "\x1b", "[", "0", "m"}, false, "abcd" + X},
      {"reset split, -d keeps it", {"abcd\n\x1b", "[0m"}, true, "abcd\n" + X},
      {"newline before reset alone in its chunk", {"abcd", "\n", X}, false, "abcd" + X},
      {"not a reset, split", {"abcd\n\x1b", "[1m"}, false, "abcd\n\x1b[1m"},
      {"newline fifth from end without reset", {"abcd", "\nefgh"}, false, "abcd\nefgh"},
      {"eight bytes split", {"abc\n", X}, false, "abc\n" + X},
      {"painted piece as the colour mode lays it out",
       {"o1", Y, "e1\n", X},
       false,
       "o1" + Y + "e1" + X},
  };
  for (const auto& c : cases) {
    std::string flat;
    for (const std::string& piece : c.chunks) flat += piece;
    EXPECT_EQ(flatTrim(flat, c.disableColor), c.want) << c.name;
    // Chunks of one byte put a boundary at every place the case names; the other sizes move the
    // boundaries through the final bytes in every combination.
    for (size_t size = 1; size <= flat.size() + 1; ++size) {
      result r = recordWithOutput(flat, size);
      EXPECT_EQ(shown(r, {false, c.disableColor}), c.want) << c.name << ", chunks of " << size;
      r.Result.append(Stream::tool, "timed out.");  // the deadline's text still follows
      EXPECT_EQ(shown(r, {false, c.disableColor}), c.want + "\ntimed out.")
          << c.name << ", chunks of " << size;
    }
  }
}

TEST(TrailingNewline, ColourSelectsTheRuleForANewlineBeforeTheFinalReset) {
  const std::string painted = "abcd\x1b[33merr\n\x1b[0m";
  for (bool disableColor : {false, true}) {
    HostOutcome o{HostEnd::ran, {}, {}};
    o.session.end = SessionEnd::success;
    o.session.output.append(Stream::standardOutput, painted);
    const result r = finishRecord("h", HostTimes{}, std::move(o));
    EXPECT_EQ(shown(r, {.disableColor = disableColor}),
              disableColor ? painted : "abcd\x1b[33merr\x1b[0m");
  }
}

// ---------------------------------------------------------------------------------------------
// Painting and choosing

TEST(ResultText, ColourPaintsEveryStandardErrorPieceNineBytesMore) {
  for (bool painting : {true, false}) {
    ScopedPainting paint(painting);
    result r;
    r.Result.append(Stream::standardOutput, "o1");
    r.Result.append(Stream::standardError, "e1\n");
    r.Result.append(Stream::standardOutput, "o2");
    const ResultText text(r, {});
    EXPECT_EQ(text.size(), 7 + (painting ? 9u : 0u));
    EXPECT_EQ(text.str(), painting ? "o1" + Y + "e1\n" + X + "o2" : "o1e1\no2");
    // Painted only in colour: plain and smart leave the bytes alone.
    EXPECT_EQ(shown(r, {.disableColor = true}), "o1e1\no2");
    EXPECT_EQ(shown(r, {.smart = true}), "e1");
  }
}

TEST(ResultText, ToolWordsFollowTheOutputOnALineOfTheirOwn) {
  struct Case {
    const char* name;
    std::vector<std::pair<Stream, std::string>> pieces;
    bool success;
    TextMode mode;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"words alone", {{Stream::tool, "killed by signal"}}, false, {}, "killed by signal"},
      {"after output",
       {{Stream::standardOutput, "p\n"}, {Stream::tool, "timed out."}},
       false,
       {.disableColor = true},
       "p\ntimed out."},
      {"after output that trims to nothing",
       {{Stream::standardOutput, "\n"}, {Stream::tool, "timed out."}},
       false,
       {.disableColor = true},
       "timed out."},
      {"smart hides the stream, not the words",
       {{Stream::standardOutput, "o"}, {Stream::tool, "timed out."}},
       false,
       {.smart = true, .disableColor = true},
       "timed out."},
      {"words are never trimmed", {{Stream::tool, "dial tcp: x\n"}}, false, {}, "dial tcp: x\n"},
  };
  for (const Case& c : cases) {
    result r;
    r.Success = c.success;
    for (const auto& [stream, bytes] : c.pieces) r.Result.append(stream, bytes);
    EXPECT_EQ(shown(r, c.mode), c.want) << c.name;
  }
}

TEST(ResultText, RfindAcrossPiecesMatchesFlatRfind) {
  const std::vector<std::string> texts = {
      "timed out.", "xx timed out.",          "timed out.timed out.", "a timed out. b",
      "timed out",  "no match here",          "ttimed out.t",         "timed out.\ntimed out",
      "t",          "xtimed out.timed out.x",
  };
  for (const std::string& text : texts) {
    for (size_t size : {1, 2, 3, 4, 5, 9, 10, 11, 64}) {
      // A final "x" keeps the trailing-newline rule away from the text.
      const result r = recordWithOutput(text + "x", size);
      const ResultText shownText(r, {.disableColor = true});
      const std::string flat = text + "x";
      ASSERT_EQ(shownText.str(), flat);
      EXPECT_EQ(shownText.rfind("timed out."), flat.rfind("timed out.")) << text << " / " << size;
      EXPECT_EQ(shownText.rfind("d"), flat.rfind("d")) << text << " / " << size;
      EXPECT_EQ(shownText.rfind("x"), flat.rfind("x")) << text << " / " << size;
    }
  }
}

TEST(ResultText, OnlySmartModeReleasesAStreamAndOnlyTheOneItHides) {
  struct Case {
    TextMode mode;
    bool success;
    std::string out, err;
  };
  const std::vector<Case> cases = {
      {{.smart = true}, true, "out", ""},
      {{.smart = true}, false, "", "err"},
      {{.smart = true, .disableColor = true}, false, "", "err"},
      {{}, false, "out", "err"},
      {{.disableColor = true}, true, "out", "err"},
  };
  for (const Case& c : cases) {
    result r;
    r.Success = c.success;
    r.Result.append(Stream::standardOutput, "out");
    r.Result.append(Stream::standardError, "err");
    releaseUnshown(r, c.mode);
    EXPECT_EQ(r.Result.str(Stream::standardOutput), c.out);
    EXPECT_EQ(r.Result.str(Stream::standardError), c.err);
  }
}

TEST(ResultText, PiecesAreViewsOfTheRecordsBytes) {
  // Text of a megabyte in chunks of 64 KiB: every byte shown lies in the record's own storage.
  const std::string big(1 << 20, 'b');
  const result r = recordWithOutput(big + "\n", 64 * 1024);
  const ResultText text(r, {.disableColor = true});
  const ChunkedBytes& stored = r.Result.bytes(Stream::standardOutput);
  EXPECT_EQ(text.size(), big.size());
  size_t pieces = 0;
  text.forEach([&](std::string_view p) {
    ++pieces;
    bool inStorage = false;
    for (size_t i = 0; i < stored.chunkCount(); ++i) {
      const std::string_view c = stored.chunk(i);
      inStorage = inStorage || (p.data() >= c.data() && p.data() + p.size() <= c.data() + c.size());
    }
    EXPECT_TRUE(inStorage);
  });
  // One piece per chunk, but for the last chunk: it held only the newline the rule drops.
  EXPECT_EQ(pieces, stored.chunkCount() - 1);
}

}  // namespace
}  // namespace vorn
