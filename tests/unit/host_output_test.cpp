// Capture storage: chunked bytes, with the interesting bytes placed on both sides of chunk
// boundaries, and the record's output that keeps both streams and the tool's words apart in them.
#include "core/host_output.hpp"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "core/chunked_bytes.hpp"

namespace vorn {
namespace {

// Bytes stored in chunks of exactly `size` bytes (the last one possibly shorter).
ChunkedBytes inChunksOf(size_t size, std::string_view text) {
  // With the first and the largest size equal, chunks cannot grow: size 3 cuts "abcdefgh" into
  // "abc", "def" and "gh".
  ChunkedBytes b(ChunkedBytes::ChunkLimits{size, size});
  b.append(text);
  return b;
}

// Copies each chunk, so the result stays valid when the storage changes later.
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
  // The address of the first stored byte, compared again after some 74,000 more bytes have been
  // appended in 2000 pieces.
  const char* first = b.chunk(0).data();
  std::string want = "x";
  for (int i = 0; i < 2000; ++i) {
    // The letter changes with each piece, so pieces that were lost or put in the wrong order would
    // show in the comparison.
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
  // One append of 60 bytes is enough to see the growth. 4 + 4 + 8 + 16 makes 32 stored bytes, but
  // the next chunk is held to 16, giving 48, and the last one takes the remaining 12.
  b.append(std::string(60, 'z'));
  // Room for as much as is stored so far: 4, 4, 8, 16, then 16 at most.
  std::vector<size_t> sizes;
  for (const auto& c : chunksOf(b)) sizes.push_back(c.size());
  EXPECT_EQ(sizes, (std::vector<size_t>{4, 4, 8, 16, 16, 12}));
}

TEST(ChunkedBytes, ShrinkToFitKeepsTheBytes) {
  ChunkedBytes b(ChunkedBytes::ChunkLimits{8, 8});
  b.append("0123456789abc");
  // The 13 bytes fill one chunk and put 5 in the second. Shrinking gives up that chunk's 3 spare
  // places, so the later "de" opens a third chunk instead of joining "89abc".
  b.shrinkToFit();
  EXPECT_EQ(b.str(), "0123456789abc");
  b.append("de");
  EXPECT_EQ(chunksOf(b), (std::vector<std::string>{"01234567", "89abc", "de"}));
}

TEST(ChunkedBytes, RangesAcrossChunks) {
  const ChunkedBytes b = inChunksOf(3, "abcdefgh");
  struct Case {
    size_t begin, end;
    std::vector<std::string> want;
  };
  // The end is exclusive. A range that starts or stops on a chunk boundary, such as 3 to 6, must
  // give no empty piece at its edge, and an empty range gives no piece at all.
  const std::vector<Case> cases = {
      {0, 8, {"abc", "def", "gh"}},
      {1, 7, {"bc", "def", "g"}},
      {3, 6, {"def"}},
      {4, 5, {"e"}},
      {5, 5, {}},
      {2, 4, {"c", "d"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> got;
    b.forEach(c.begin, c.end, [&](std::string_view p) { got.emplace_back(p); });
    EXPECT_EQ(got, c.want) << c.begin << ".." << c.end;
  }
}

TEST(ChunkedBytes, RfindAcrossBoundariesMatchesFlatRfind) {
  // Covers a repeated match, one cut short by a byte, a false start ("ttimed"), and texts shorter
  // than the words sought.
  const std::vector<std::string> texts = {
      "timed out.",
      "xx timed out.",
      "timed out.timed out.",
      "a timed out. b",
      "timed out",
      "no match here",
      "ttimed out.t",
      "timed out.\ntimed out",
      "",
      "t",
  };
  for (const std::string& text : texts) {
    // Size 1 puts every byte in its own chunk, 9 to 11 lie around the 10 bytes of "timed out.",
    // and 64 holds each text whole.
    for (size_t size : {1, 2, 3, 4, 5, 9, 10, 11, 64}) {
      const ChunkedBytes b = inChunksOf(size, text);
      // std::string gives the expected answer, so a missing match must also return the same value
      // as its npos.
      EXPECT_EQ(b.rfind("timed out."), text.rfind("timed out.")) << text << " / " << size;
      EXPECT_EQ(b.rfind("d"), text.rfind("d")) << text << " / " << size;
    }
  }
}

TEST(ChunkedBytes, EraseByteAtEveryPositionAndChunking) {
  const std::string text = "abcdefghij";
  for (size_t size : {1, 2, 3, 4, 7, 16}) {
    // Visits the first and last byte of every chunk as well as those between, for each chunk size.
    for (size_t pos = 0; pos < text.size(); ++pos) {
      ChunkedBytes b = inChunksOf(size, text);
      b.eraseByte(pos);
      std::string want = text;
      want.erase(pos, 1);
      EXPECT_EQ(b.str(), want) << size << " / " << pos;
      EXPECT_EQ(b.size(), want.size());
      // Erasing the only byte of a chunk must remove the chunk: with size 1 that happens at every
      // position, and with size 3 at the final "j".
      for (const auto& c : chunksOf(b)) EXPECT_FALSE(c.empty()) << size << " / " << pos;
      b.append("+");  // still appendable after a chunk emptied
      EXPECT_EQ(b.str(), want + "+");
    }
  }
}

TEST(ChunkedBytes, CopyMoveAndCompare) {
  ChunkedBytes a = inChunksOf(2, "hello");
  // Chunks of 2 bytes make both comparisons cross boundaries: "he", "ll", "o".
  ChunkedBytes copy = a;
  EXPECT_EQ(copy, "hello");
  EXPECT_EQ(copy, a);
  ChunkedBytes moved = std::move(a);
  EXPECT_EQ(moved, "hello");
  EXPECT_TRUE(a.empty());  // NOLINT(bugprone-use-after-move): moved-from is documented empty
  EXPECT_FALSE(moved == "hellO");
  // A shorter text with the same beginning is different, so the lengths must count as well as the
  // bytes.
  EXPECT_FALSE(moved == "hell");
  moved = "x";
  EXPECT_EQ(moved.str(), "x");
  moved.clear();
  // Clearing gives up the chunks themselves, not just their content.
  EXPECT_EQ(moved.chunkCount(), 0u);
}

// ---------------------------------------------------------------------------------------------
// Both streams and the tool's words

using Runs = std::vector<std::tuple<size_t, size_t, Stream>>;

// Tuples can be compared as a whole list, which checks the order of the runs together with their
// ranges.
Runs runsOf(const HostOutput& o) {
  Runs out;
  for (const HostOutput::Run& r : o.runs()) out.emplace_back(r.begin, r.end, r.stream);
  return out;
}

TEST(HostOutput, StandardOutputArrivalsJoinOneRunInOrder) {
  HostOutput o;
  std::string want;
  for (int i = 0; i < 300; ++i) {
    // Lengths run from 1 to 500, as the product is taken before the remainder: i = 72 gives 504 %
    // 500 + 1 = 5. No piece is empty.
    std::string chunk(1 + i * 7 % 500, static_cast<char>('A' + i % 26));
    o.append(Stream::standardOutput, chunk);
    want += chunk;
  }
  EXPECT_EQ(o.str(Stream::standardOutput), want);
  EXPECT_EQ(o.size(), want.size());
  // Nothing from another stream came between, so 300 arrivals make a single run.
  EXPECT_EQ(runsOf(o), (Runs{{0, want.size(), Stream::standardOutput}}));
}

// Runs index their own stream's bytes.
TEST(HostOutput, StreamsAreKeptApartInArrivalOrder) {
  struct Case {
    const char* name;
    std::vector<std::pair<Stream, std::string>> arrivals;
    Runs runs;
    std::string out, err, tool;
  };
  const Stream O = Stream::standardOutput, E = Stream::standardError, T = Stream::tool;
  // In the interleaved row "o2" is the range 2 to 4 of standard output, not 4 to 6 of everything
  // received: "e1" ends the first run but does not shift the offsets of the second.
  const std::vector<Case> cases = {
      {"nothing", {}, {}, "", "", ""},
      {"interleaved",
       {{O, "o1"}, {E, "e1"}, {O, "o2"}},
       {{0, 2, O}, {0, 2, E}, {2, 4, O}},
       "o1o2",
       "e1",
       ""},
      // Colour paints each standard-error arrival apart: each keeps a run, even an empty one.
      {"standard error arrivals stay apart",
       {{E, "e1"}, {E, ""}, {E, "e2"}},
       {{0, 2, E}, {2, 2, E}, {2, 4, E}},
       "",
       "e1e2",
       ""},
      {"empty standard output leaves no trace",
       {{O, ""}, {E, "e"}, {O, ""}},
       {{0, 1, E}},
       "",
       "e",
       ""},
      {"the tool's words after the output",
       {{O, "part\n"}, {T, "timed out."}},
       {{0, 5, O}, {0, 10, T}},
       "part\n",
       "",
       "timed out."},
  };
  for (const Case& c : cases) {
    HostOutput o;
    for (const auto& [stream, bytes] : c.arrivals) o.append(stream, bytes);
    EXPECT_EQ(runsOf(o), c.runs) << c.name;
    EXPECT_EQ(o.str(O), c.out) << c.name;
    EXPECT_EQ(o.str(E), c.err) << c.name;
    EXPECT_EQ(o.str(T), c.tool) << c.name;
    // Being empty means having no runs.
    EXPECT_EQ(o.empty(), c.runs.empty()) << c.name;
  }
}

TEST(HostOutput, ATextReplacesEverythingWithTheToolsWords) {
  HostOutput o;
  o.append(Stream::standardOutput, "out");
  o.append(Stream::standardError, "err");
  // Assigning a text drops both streams and their runs, leaving one run over its 16 bytes.
  o = "killed by signal";
  EXPECT_EQ(runsOf(o), (Runs{{0, 16, Stream::tool}}));
  EXPECT_EQ(o.size(), 16u);
  EXPECT_EQ(o.str(Stream::tool), "killed by signal");
  o.clear();
  EXPECT_TRUE(o.empty());
  EXPECT_EQ(o.size(), 0u);
}

TEST(HostOutput, AReleasedStreamGivesItsChunksBackAndLeavesTheOthers) {
  HostOutput o;
  o.append(Stream::standardOutput, std::string(100'000, 'o'));
  o.append(Stream::standardError, "e1");
  o.append(Stream::standardOutput, "o2");
  o.append(Stream::tool, "timed out.");
  // Both runs of the stream go, the one before "e1" and the one after it. The others keep their
  // offsets, because those count within their own stream.
  o.release(Stream::standardOutput);
  EXPECT_EQ(o.bytes(Stream::standardOutput).chunkCount(), 0u);
  EXPECT_EQ(runsOf(o), (Runs{{0, 2, Stream::standardError}, {0, 10, Stream::tool}}));
  EXPECT_EQ(o.str(Stream::standardError), "e1");
  // 2 bytes of standard error and the 10 of "timed out." remain.
  EXPECT_EQ(o.size(), 12u);
}

}  // namespace
}  // namespace vorn
