// Capture storage: chunked bytes, the writers that fill them and the trailing-newline rule, with
// the interesting bytes placed on both sides of chunk boundaries.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/palette.hpp"
#include "core/chunked_bytes.hpp"
#include "core/capture.hpp"
#include "painting_guard.hpp"

namespace vorn {
namespace {

using namespace std::string_literals;

// Five bytes here and four in the reset below make the nine extra bytes that the painting test
// counts around each painted piece.
const std::string Y = "\x1b[33m";  // yellow, the standard-error paint
const std::string X = "\x1b[0m";   // reset

// Bytes stored in chunks of exactly `size` bytes (the last one possibly shorter).
ChunkedBytes inChunksOf(size_t size, std::string_view text) {
  // With the starting size equal to the limit the chunks cannot grow, so boundaries fall at
  // multiples of size: "abcdefgh" with 3 gives "abc", "def", "gh". The tests below rely on this to
  // place a boundary where they want it.
  ChunkedBytes b(ChunkedBytes::ChunkLimits{size, size});
  b.append(text);
  return b;
}

// Copies each chunk into its own string, so the result compares by content and stays valid after b
// is changed or gone.
std::vector<std::string> chunksOf(const ChunkedBytes& b) {
  std::vector<std::string> out;
  for (size_t i = 0; i < b.chunkCount(); ++i) out.emplace_back(b.chunk(i));
  return out;
}

// ---------------------------------------------------------------------------------------------
// Storage

TEST(ChunkedBytes, GrowsInChunksWithoutMovingStoredBytes) {
  ChunkedBytes b;
  b.append("x");
  // The address of the first chunk is kept to prove later that growth leaves stored bytes where
  // they are; code holding a view into a chunk depends on that.
  const char* first = b.chunk(0).data();
  std::string want = "x";
  for (int i = 0; i < 2000; ++i) {
    // The letter changes from piece to piece, so pieces stored in the wrong order show up in the
    // comparison with want.
    const std::string piece(37, static_cast<char>('a' + i % 26));
    b.append(piece);
    want += piece;
  }
  EXPECT_EQ(b.chunk(0).data(), first);  // a doubling buffer would have moved it
  EXPECT_GT(b.chunkCount(), 1u);
  EXPECT_EQ(b.size(), want.size());
  EXPECT_EQ(b.str(), want);
  for (size_t i = 0; i < b.chunkCount(); ++i) {
    EXPECT_LE(b.chunk(i).size(), ChunkedBytes::ChunkLimits{}.most);
  }
}

TEST(ChunkedBytes, ChunksGrowWithTheContentUpToTheLimit) {
  ChunkedBytes b(ChunkedBytes::ChunkLimits{4, 16});
  b.append(std::string(60, 'z'));
  // Room for as much as is stored so far: 4, 4, 8, 16, then 16 at most.
  std::vector<size_t> sizes;
  // One append of 60 bytes is spread over several chunks: 4 stored allows 4 more, 8 allows 8, 16
  // allows 16, and at 32 the limit of 16 takes over. That makes 48, and the last chunk holds the
  // 12 bytes left.
  for (const auto& c : chunksOf(b)) sizes.push_back(c.size());
  EXPECT_EQ(sizes, (std::vector<size_t>{4, 4, 8, 16, 16, 12}));
}

TEST(ChunkedBytes, ShrinkToFitKeepsTheBytes) {
  ChunkedBytes b(ChunkedBytes::ChunkLimits{8, 8});
  b.append("0123456789abc");
  b.shrinkToFit();
  EXPECT_EQ(b.str(), "0123456789abc");
  // The shrunk last chunk "89abc" has no spare room although the limit is 8, so "de" opens a new
  // chunk instead of filling it up.
  b.append("de");
  EXPECT_EQ(chunksOf(b), (std::vector<std::string>{"01234567", "89abc", "de"}));
}

TEST(ChunkedBytes, RangesAcrossChunks) {
  const ChunkedBytes b = inChunksOf(3, "abcdefgh");
  struct Case {
    // The range is half open: 1..7 over "abc", "def", "gh" starts at "b" and stops before "h". An
    // empty range such as 5..5 yields no piece at all, not an empty one.
    size_t begin, end;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {0, 8, {"abc", "def", "gh"}}, {1, 7, {"bc", "def", "g"}}, {3, 6, {"def"}},
      {4, 5, {"e"}},                {5, 5, {}},                 {2, 4, {"c", "d"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> got;
    b.forEach(c.begin, c.end, [&](std::string_view p) { got.emplace_back(p); });
    EXPECT_EQ(got, c.want) << c.begin << ".." << c.end;
  }
}

TEST(ChunkedBytes, RfindAcrossBoundariesMatchesFlatRfind) {
  const std::vector<std::string> texts = {
      "timed out.", "xx timed out.", "timed out.timed out.", "a timed out. b", "timed out",
      "no match here", "ttimed out.t", "timed out.\ntimed out", "", "t",
  };
  for (const std::string& text : texts) {
    // The longer needle has ten bytes, so 9, 10 and 11 put a boundary just before, at and just
    // after its length; 1 spreads it over ten chunks and 64 keeps each text in one. A miss must
    // give the same value as std::string does.
    for (size_t size : {1, 2, 3, 4, 5, 9, 10, 11, 64}) {
      const ChunkedBytes b = inChunksOf(size, text);
      EXPECT_EQ(b.rfind("timed out."), text.rfind("timed out.")) << text << " / " << size;
      EXPECT_EQ(b.rfind("d"), text.rfind("d")) << text << " / " << size;
    }
  }
}

TEST(ChunkedBytes, EraseByteAtEveryPositionAndChunking) {
  const std::string text = "abcdefghij";
  for (size_t size : {1, 2, 3, 4, 7, 16}) {
    for (size_t pos = 0; pos < text.size(); ++pos) {
      ChunkedBytes b = inChunksOf(size, text);
      b.eraseByte(pos);
      std::string want = text;
      want.erase(pos, 1);
      EXPECT_EQ(b.str(), want) << size << " / " << pos;
      EXPECT_EQ(b.size(), want.size());
      // Erasing the sole byte of a chunk must remove the chunk too: with size 3, position 9 is the
      // lone "j" in the fourth chunk, and with size 1 this happens at each position.
      for (const auto& c : chunksOf(b)) EXPECT_FALSE(c.empty()) << size << " / " << pos;
      b.append("+");  // still appendable after a chunk emptied
      EXPECT_EQ(b.str(), want + "+");
    }
  }
}

TEST(ChunkedBytes, CopyMoveAndCompare) {
  ChunkedBytes a = inChunksOf(2, "hello");
  ChunkedBytes copy = a;
  EXPECT_EQ(copy, "hello");
  EXPECT_EQ(copy, a);
  ChunkedBytes moved = std::move(a);
  EXPECT_EQ(moved, "hello");
  EXPECT_TRUE(a.empty());  // NOLINT(bugprone-use-after-move): moved-from is documented empty
  EXPECT_FALSE(moved == "hellO");
  // "hell" ends exactly on a chunk boundary of "he", "ll", "o", so a comparison that stopped when
  // the shorter text ran out would wrongly call them equal.
  EXPECT_FALSE(moved == "hell");
  moved = "x";
  EXPECT_EQ(moved.str(), "x");
  moved.clear();
  EXPECT_EQ(moved.chunkCount(), 0u);
}

// ---------------------------------------------------------------------------------------------
// The trailing-newline rule

// The rule written on a flat text, as the reference.
std::string flatTrim(std::string b, bool disableColor) {
  // A final newline settles the matter: one is removed and the reset rule is not tried, so a text
  // ending in newline, reset, newline keeps the first of the two.
  if (!b.empty() && b.back() == '\n') {
    b.pop_back();
    return b;
  }
  // The newline must sit directly before the four bytes of the reset, hence fifth from the end.
  // "abcd\n" plus the reset is 9 bytes and loses index 4; "abc\n" plus the reset is 8 and stays
  // whole. The length test comes first because size() - 5 would wrap around on a shorter text.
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
      {Y + "abcd\n" + X, true, Y + "abcd\n" + X},  // -d: only a final newline counts
      {"abc\n" + X, false, "abc\n" + X},     // exactly 8 bytes: too short
      {"abcd\n" + X, false, "abcd" + X},     // 9 bytes
      {Y + "ab\n" + X + "\n", false, Y + "ab\n" + X},  // the final newline wins
  };
  for (const auto& c : cases) {
    ChunkedBytes b(c.in);
    trimTrailingNewline(b, c.disableColor);
    EXPECT_EQ(b.str(), c.want) << testing::PrintToString(c.in);
    // The reference is held to the same handwritten results, so a mistake in flatTrim cannot pass
    // as the rule.
    EXPECT_EQ(flatTrim(c.in, c.disableColor), c.want) << testing::PrintToString(c.in);
  }
}

TEST(TrailingNewline, AcrossChunkBoundaries) {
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
      {"painted piece as the colour writer lays it out", {"o1", Y, "e1\n", X}, false,
       "o1" + Y + "e1" + X},
  };
  for (const auto& c : cases) {
    std::string flat;
    for (const std::string& piece : c.chunks) flat += piece;
    EXPECT_EQ(flatTrim(flat, c.disableColor), c.want) << c.name;
    // Chunks of one byte put a boundary at every place the case names; the other sizes move the
    // boundaries through the final bytes in every combination.
    for (size_t size = 1; size <= flat.size() + 1; ++size) {
      // Trimming and appending alter the bytes, so each size starts from a fresh store. The
      // largest size, one more than the text, keeps it all in a single chunk with a byte to spare.
      ChunkedBytes b = inChunksOf(size, flat);
      trimTrailingNewline(b, c.disableColor);
      EXPECT_EQ(b.str(), c.want) << c.name << ", chunks of " << size;
      b.append("\ntimed out.");  // the deadline's text still follows
      EXPECT_EQ(b.str(), c.want + "\ntimed out.") << c.name << ", chunks of " << size;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Writers

TEST(Writers, SingleWriterTakesWholeChunksInOrder) {
  auto w = std::make_shared<SingleWriter>();
  std::string want;
  for (int i = 0; i < 300; ++i) {
    // Lengths climb in steps of 7 and wrap at 500: 1, 8, 15 and so on to 498, then 5. No piece is
    // empty.
    std::string chunk(1 + i * 7 % 500, static_cast<char>('A' + i % 26));
    EXPECT_EQ(w->Write(chunk), chunk.size());
    want += chunk;
  }
  EXPECT_EQ(w->b.str(), want);
}

TEST(Writers, YellowViewAddsNineBytesWhenPainting) {
  for (bool painting : {true, false}) {
    ScopedPainting paint(painting);
    SingleColorWriter shared;
    // Both views write into the same store, so the order of the Write calls is the order of the
    // bytes.
    ColorWriter out(&shared, false), err(&shared, true);
    EXPECT_EQ(out.Write("o1"), 2u);
    const size_t before = shared.b.size();
    // The count returned is the caller's 3 bytes, not the 12 stored when painting; a caller
    // comparing it with what it passed in would otherwise see a mismatch.
    EXPECT_EQ(err.Write("e1\n"), 3u);
    EXPECT_EQ(shared.b.size(), before + 3 + (painting ? 9 : 0));
    EXPECT_EQ(out.Write("o2"), 2u);
    // The reset lands after the newline, so a painted piece at the end of a capture does not end
    // in a newline. This is the layout that the second half of the trimming rule exists for.
    EXPECT_EQ(shared.b.str(), painting ? "o1" + Y + "e1\n" + X + "o2" : "o1e1\no2"s);
  }
}

}  // namespace
}  // namespace vorn
