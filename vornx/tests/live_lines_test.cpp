/*
 * Tests how output arriving in arbitrary pieces becomes whole lines marked with their host. Pieces
 * are played in order into one LiveLines, which holds an unfinished line per host and stream until
 * a newline, the length limit or the host's finish lets it out. The table checks exact text, and
 * the last test checks that the bytes held stay bounded.
 */
#include "vornx/live_lines.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace vornx {
namespace {

using vorn::Stream;

struct Step {
  size_t host;
  Stream stream;
  std::string bytes;  // "" with finish = true: the host is done
  bool finish = false;
};

// One LiveLines serves all the steps, so bytes held from one step carry into the next. Host 0 is
// web01 and host 1 is db:2222. A rest without a newline shows up only if a step finishes its host.
std::string play(const std::vector<Step>& steps, size_t limit = kLineLimit) {
  LiveLines lines({"web01", "db:2222"}, limit);
  std::string out;
  for (const Step& s : steps) {
    if (s.finish) {
      lines.finish(s.host, out);
    } else {
      lines.add(s.host, s.stream, s.bytes, out);
    }
  }
  return out;
}

TEST(LiveLines, Table) {
  const Stream o = Stream::standardOutput, e = Stream::standardError, t = Stream::tool;
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::string want;
    // Last and with a default, so that only the rows about cutting need to give a limit.
    size_t limit = kLineLimit;
  };
  // In the row on held bytes, "ab" is held, "cdef" makes six bytes, "abcd" goes out at the limit
  // of 4, and "ef" waits for the finish. A newline right at the limit ends that line and adds no
  // empty one.
  const std::vector<Case> cases = {
      {"whole lines", {{0, o, "a\nb\n"}}, "web01: a\nweb01: b\n"},
      {"a line in pieces is written once whole",
       {{0, o, "he"}, {0, o, "llo"}, {0, o, " world\nnext"}},
       "web01: hello world\n"},
      {"the unfinished rest comes at the end",
       {{0, o, "he"}, {0, o, "llo"}, {0, o, " world\nnext"}, {0, o, "", true}},
       "web01: hello world\nweb01: next\n"},
      {"standard error is marked", {{0, e, "oops\n"}}, "web01!: oops\n"},
      {"so are vornx's own words",
       {{1, t, "dial tcp: refused"}, {1, t, "", true}},
       "db:2222!: dial tcp: refused\n"},
      {"streams of one host are kept apart",
       {{0, o, "out-"}, {0, e, "err-"}, {0, o, "put\n"}, {0, e, "or\n"}},
       "web01: out-put\nweb01!: err-or\n"},
      {"hosts never cut into each other's lines",
       {{0, o, "one "}, {1, o, "two\n"}, {0, o, "more\n"}},
       "db:2222: two\nweb01: one more\n"},
      {"an empty line is a line", {{0, o, "\n\n"}}, "web01: \nweb01: \n"},
      {"nothing held, nothing at the end", {{0, o, "x\n"}, {0, o, "", true}}, "web01: x\n"},
      {"a carriage return stays the host's", {{0, o, "a\r\n"}}, "web01: a\r\n"},
      {"a long line is cut at the limit",
       {{0, o, "abcdefgh"}, {0, o, "ij\n"}},
       "web01: abcd\nweb01: efgh\nweb01: ij\n",
       4},
      {"held bytes count towards the limit",
       {{0, o, "ab"}, {0, o, "cdef"}, {0, o, "", true}},
       "web01: abcd\nweb01: ef\n",
       4},
      {"a line exactly at the limit is one line", {{0, o, "abcd\n"}}, "web01: abcd\n", 4},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(play(c.steps, c.limit), c.want) << c.name;
  }
}

// Memory stays bounded whatever a host prints without a newline: all but at most one line's
// worth of bytes is written out as it comes.
TEST(LiveLines, ALineWithoutEndIsWrittenInPiecesAsItComes) {
  // The host is named "h" so that its prefix holds no x, and counting x in the output counts the
  // host's own bytes alone.
  LiveLines lines({"h"}, 1024);
  std::string out;
  const std::string piece(1000, 'x');
  size_t sent = 0, shown = 0;
  for (int i = 0; i < 1000; ++i) {
    lines.add(0, Stream::standardOutput, piece, out);
    sent += piece.size();
    shown += static_cast<size_t>(std::count(out.begin(), out.end(), 'x'));
    // The first piece leaves 1000 bytes held and writes nothing. The second makes 2000, of which
    // 1024 go out as a line and 976 stay.
    if (!out.empty()) {
      EXPECT_EQ(out.rfind("h: " + std::string(1024, 'x') + "\n", 0), 0u);
    }
    out.clear();
    // The difference is what is still held, which may never exceed one line's limit.
    ASSERT_LE(sent - shown, 1024u) << "after " << i + 1 << " pieces";
  }
  // The 1,000,000 bytes sent make 976 full lines, and finishing the host releases the last 576
  // bytes, so nothing is lost.
  lines.finish(0, out);
  shown += static_cast<size_t>(std::count(out.begin(), out.end(), 'x'));
  EXPECT_EQ(shown, sent);
}

}  // namespace
}  // namespace vornx
