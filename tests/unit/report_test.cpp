// vorn's report: result lines with painting, the same lines from texts kept in chunks, the
// filter, and writeReport end to end over real file descriptors. The time forms and the JSON
// encoding it writes with are tested with the render layer (render/tests).
#include "vorn/report.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/palette.hpp"
#include "core/policy.hpp"
#include "render/tests/painting_guard.hpp"
#include "render/tests/record_fixtures.hpp"

namespace vorn {
namespace {

using namespace std::chrono;
using namespace std::string_literals;
using namespace fixtures;

// The escape sequences are spelled out, so the expected texts do not depend on the palette's own
// functions.
const std::string R = "\x1b[31m";  // start of RedFunc
const std::string G = "\x1b[32m";  // start of GreenFunc
const std::string X = "\x1b[0m";   // reset

// ---------------------------------------------------------------------------------------------
// Result lines

TEST(ReportLine, Table) {
  // Fixes the local zone, which the displayDT row needs for its 16:00:00.
  ScopedTz tz("UTC");
  struct Case {
    const char* name;
    result r;
    LineOptions o;
    bool painting;
    std::string want;
  };
  // Takes the record by value and hands back the numbered copy, so that a table row can stay a
  // single expression.
  auto withId = [](result r, int64_t id) {
    r.Id = id;
    return r;
  };
  // Contains "timed out." twice. A search from the front would paint the one in the first line,
  // while only the closing one belongs to the timeout.
  const std::string earlier = "step timed out. retrying\npartial\ntimed out.";
  // Durations are given in nanoseconds and shown as rounded seconds: 3'400'000'000 prints 3s and
  // 1'500'000'000 prints 2s. Painting of the output depends on the exit code: zero and positive
  // codes, 137 included, leave it plain, -4 paints only the final "timed out.", and the other
  // negative codes here paint all of it. The red then starts before the line break that separates
  // address and output.
  const std::vector<Case> cases = {
      {"the documented example",
       withId(makeResult("web1:2222", false, 1, "oops", 3'400'000'000), 2),
       {},
       false,
       "[2] 3s [false:1] web1:2222 \noops\n"},
      {"non-zero exit: only the success text is painted",
       withId(makeResult("web1:2222", false, 1, "oops", 3'400'000'000), 2),
       {},
       true,
       "[2] 3s [" + R + "false" + X + ":1] web1:2222 \noops\n"},
      {"success painted green",
       withId(makeResult("h", true, 0, "ok"), 1),
       {},
       true,
       "[1] 0s [" + G + "true" + X + ":0] h \nok\n"},
      {"empty output ends with the address and a space",
       withId(makeResult("h", true, 0, ""), 1),
       {},
       false,
       "[1] 0s [true:0] h \n"},
      {"oneLine keeps the output's own newline",
       withId(makeResult("h", true, 0, "a\nb"), 1),
       {.oneLine = true},
       false,
       "[1] 0s [true:0] h a\nb\n"},
      {"killed: whole output red, leading line break included",
       withId(
           makeResult("h:22", false, vorn::VORNKilledExitCode, "killed by signal", 1'500'000'000),
           3),
       {},
       true,
       "[3] 2s [" + R + "false" + X + ":-5] h:22 " + R + "\nkilled by signal" + X + "\n"},
      {"killed with oneLine",
       withId(makeResult("h", false, -5, "killed by signal"), 1),
       {.oneLine = true},
       true,
       "[1] 0s [" + R + "false" + X + ":-5] h " + R + "killed by signal" + X + "\n"},
      {"dial timeout: the whole text is red, not only its \"timed out.\"",
       withId(
           makeResult("h", false, vorn::VORNDialTimeoutExitCode, "timed out. exited with connect"),
           1),
       {},
       true,
       "[1] 0s [" + R + "false" + X + ":-3] h " + R + "\ntimed out. exited with connect" + X +
           "\n"},
      {"dial error painted",
       withId(makeResult("h", false, -1, "dial tcp 10.0.0.1:22: refused"), 1),
       {},
       true,
       "[1] 0s [" + R + "false" + X + ":-1] h " + R + "\ndial tcp 10.0.0.1:22: refused" + X + "\n"},
      {"timeout: only the last \"timed out.\" is red",
       withId(makeResult("h", false, vorn::VORNTimeoutExitCode, earlier), 1),
       {},
       true,
       "[1] 0s [" + R + "false" + X + ":-4] h \nstep timed out. retrying\npartial\n" + R +
           "timed out." + X + "\n"},
      {"timeout with success true: green true, red final text",
       withId(makeResult("h", true, vorn::VORNTimeoutExitCode, "done\ntimed out."), 1),
       {},
       true,
       "[1] 0s [" + G + "true" + X + ":-4] h \ndone\n" + R + "timed out." + X + "\n"},
      {"timeout without painting",
       withId(makeResult("h", false, -4, "timed out."), 1),
       {},
       false,
       "[1] 0s [false:-4] h \ntimed out.\n"},
      {"quiet: output empty, nothing around it, success text still painted",
       withId(makeResult("h", false, -5, ""), 1),
       {.quiet = true},
       true,
       "[1] 0s [" + R + "false" + X + ":-5] h \n"},
      {"negative code with empty output and no quiet: RedFunc of the empty text",
       withId(makeResult("h", false, -5, ""), 1),
       {},
       true,
       "[1] 0s [" + R + "false" + X + ":-5] h " + R + X + "\n"},
      {"disableColor wins over active painting",
       withId(makeResult("h", false, -5, "killed by signal"), 1),
       {.disableColor = true},
       true,
       "[1] 0s [false:-5] h \nkilled by signal\n"},
      {"signal exit code is positive: not painted",
       withId(makeResult("h", false, 137, "x"), 1),
       {},
       true,
       "[1] 0s [" + R + "false" + X + ":137] h \nx\n"},
      {"displayDT adds the end time in the local zone",
       withId(makeResult("h", true, 0, "", 3'000'000'000), 4),
       {.displayDT = true},
       false,
       "[4] 3s [2024-03-09 16:00:00] [true:0] h \n"},
      {"texts are written byte for byte",
       withId(makeResult("h%d", true, 0, "100% %s\t\x1b[1m\0z"s), 1),
       {},
       false,
       "[1] 0s [true:0] h%d \n100% %s\t\x1b[1m\0z\n"s},
  };
  // The guard lives for one row, so the painting state of a row does not reach the next.
  for (const auto& c : cases) {
    ScopedPainting paint(c.painting);
    EXPECT_EQ(resultLine(c.r, c.o), c.want) << c.name;
  }
}

// Colour can be off in two ways, by the option while painting is active or by painting being
// inactive, and both must take the same path through the timeout and killed texts.
TEST(ReportLine, DisableColorAndInactivePaintingGiveTheSameLine) {
  ScopedTz tz("UTC");
  const std::vector<result> records = {
      makeResult("a", true, 0, "ok"),
      makeResult("b", false, 1, "oops"),
      makeResult("c", false, -4, "x timed out.\ntimed out."),
      makeResult("d", true, -4, "timed out."),
      makeResult("e", false, -5, "killed by signal"),
      makeResult("f", false, -2, "ssh: handshake failed: no"),
  };
  for (const result& r : records) {
    for (bool oneLine : {false, true}) {
      std::string disabled, inactive;
      {
        // The inner scope ends this guard before the second one sets the opposite state.
        ScopedPainting paint(true);
        disabled = resultLine(r, {.disableColor = true, .oneLine = oneLine});
      }
      {
        ScopedPainting paint(false);
        inactive = resultLine(r, {.oneLine = oneLine});
      }
      EXPECT_EQ(disabled, inactive) << r.Address;
      // Equality alone would also hold if both lines carried the same escape sequences.
      EXPECT_EQ(disabled.find('\x1b'), std::string::npos) << r.Address;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Output kept in chunks gives the same bytes as the flat text

TEST(ReportChunked, ResultLineEqualsTheFlatText) {
  ScopedTz tz("UTC");
  // One code for each way of painting: success, plain failure, a red ending, and wholly red
  // output.
  const std::vector<int64_t> codes = {0, 1, vorn::VORNTimeoutExitCode, vorn::VORNKilledExitCode};
  const std::vector<LineOptions> options = {
      {}, {.oneLine = true}, {.disableColor = true}, {.quiet = true}, {.displayDT = true}};
  for (bool painting : {true, false}) {
    ScopedPainting paint(painting);
    for (const std::string& text : trickyTexts()) {
      for (int64_t code : codes) {
        for (const LineOptions& o : options) {
          result flat = makeResult("h", code == 0, code, "");
          // A chunk size no smaller than the text gives the flat form, a single chunk. The max
          // keeps the size above zero for the empty text.
          flat.Result = inChunksOf(std::max<size_t>(text.size(), 1), text, Stream::tool);
          ASSERT_LE(flat.Result.bytes(Stream::tool).chunkCount(), 1u);
          const std::string want = resultLine(flat, o);
          for (size_t size : kChunkSizes) {
            result r = flat;
            // Small chunks can split "timed out." or a line break between two pieces, which the
            // search for the painted ending has to cope with.
            r.Result = inChunksOf(size, text, Stream::tool);
            std::string got;
            // The line arrives in pieces; append copies each one during the callback, so the
            // pieces need not outlive it. Only the joined bytes are compared, not where the pieces
            // were cut.
            writeResultLine(r, o, [&](std::string_view piece) { got.append(piece); });
            EXPECT_EQ(got, want) << testing::PrintToString(text) << " code " << code
                                 << " in chunks of " << size;
          }
        }
      }
    }
  }
}

// ---------------------------------------------------------------------------------------------
// wait, end to end over real descriptors

TEST(ReportFilter, LooksAtSuccessOnly) {
  using rt = ::vorn::ResultType;
  // The default admits both outcomes; the other two admit one each. The exit code is not even a
  // parameter, so a timeout that counts as a success passes as a success.
  EXPECT_TRUE(admits(rt::resultDefault, true));
  EXPECT_TRUE(admits(rt::resultDefault, false));
  EXPECT_TRUE(admits(rt::resultSuccess, true));
  EXPECT_FALSE(admits(rt::resultSuccess, false));
  EXPECT_FALSE(admits(rt::resultFailure, true));
  EXPECT_TRUE(admits(rt::resultFailure, false));
}

// Waits (with a generous guard against hanging) until `fd` is readable; false on timeout.
bool readable(int fd) {
  // poll also returns 1 when the other end has hung up. A closed writer therefore counts as
  // readable, and the read that follows reports the end of file.
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 30'000) == 1;
}

// Reads until end of file; nullopt when the writer never closes.
std::optional<std::string> readToEof(int fd) {
  std::string all;
  char buf[4096];
  for (;;) {
    // The 30 seconds apply to each wait and not to the whole text, so a slow but steady writer is
    // still read to its end.
    if (!readable(fd)) return std::nullopt;
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) return std::nullopt;
    if (n == 0) return all;
    all.append(buf, static_cast<size_t>(n));
  }
}

// Owns both ends. End of file reaches r only when no write end is left open, which is why the
// tests move w into the report's options instead of duplicating it.
struct Pipe {
  common::UniqueFd r, w;
  Pipe() {
    int fds[2];
    // A constructor cannot use the ASSERT macros, as they return a value-less result from the
    // enclosing function.
    EXPECT_EQ(::pipe(fds), 0);
    r.reset(fds[0]);
    w.reset(fds[1]);
  }
};

// What writeReport is given: the report's options and the number of records to take.
struct ReportSetup {
  ReportOptions options;
  // writeReport takes this many records from the queue, whether or not the filter admits them, so
  // each test has to push at least that many.
  size_t hosts = 0;
};

std::unique_ptr<ReportSetup> makeConfig(size_t hosts) {
  auto cfg = std::make_unique<ReportSetup>();
  cfg->hosts = hosts;
  return cfg;
}

struct WaitCase {
  const char* name;
  ::vorn::ResultType filter;
  bool json, quiet, painting;
  // Pushed in this order; their number also serves as the host count.
  std::vector<result> arrivals;
  std::string want;
};

TEST(WriteReport, EndToEndOverPipe) {
  ScopedTz tz("UTC");
  using rt = ::vorn::ResultType;
  const result ok1 = makeResult("a", true, 0, "one");
  const result ok2 = makeResult("b", true, 0, "two");
  const result bad = makeResult("c:2200", false, 2, "three", 1'500'000'000);
  const result killed = makeResult("d", false, -5, "killed by signal");
  const std::string ts = "\"2024-03-09T16:00:00Z\"";
  // Ends with the closing brace of the object, so the JSON rows add only separators and brackets
  // after it. All three times are equal even for the record that took 1.5 seconds: the duration is
  // held apart from them.
  const std::string times =
      ",\"start_time\":" + ts + ",\"connect_time\":" + ts + ",\"end_time\":" + ts + "}";
  // Numbers are given after filtering. With the failure filter and arrivals ok1, ok2, bad, the
  // first two are taken and dropped and bad becomes 1. The JSON row with painting on expects no
  // escape sequences in the killed text.
  const std::vector<WaitCase> cases = {
      {"default filter numbers in arrival order",
       rt::resultDefault,
       false,
       false,
       false,
       {bad, ok1, ok2},
       "[1] 2s [false:2] c:2200 \nthree\n[2] 0s [true:0] a \none\n[3] 0s [true:0] b \ntwo\n"},
      {"failure filter: third to arrive gets Id 1",
       rt::resultFailure,
       false,
       false,
       false,
       {ok1, ok2, bad},
       "[1] 2s [false:2] c:2200 \nthree\n"},
      {"success filter skips without gaps",
       rt::resultSuccess,
       false,
       false,
       false,
       {ok1, bad, killed, ok2},
       "[1] 0s [true:0] a \none\n[2] 0s [true:0] b \ntwo\n"},
      {"filter ignores the exit code",
       rt::resultFailure,
       false,
       false,
       false,
       {makeResult("t", true, -4, "timed out.")},
       ""},
      {"nothing admitted in text mode writes nothing",
       rt::resultSuccess,
       false,
       false,
       false,
       {bad, killed},
       ""},
      {"quiet text: lines end with address and space, success still painted",
       rt::resultDefault,
       false,
       true,
       true,
       {killed, ok1},
       "[1] 0s [" + R + "false" + X + ":-5] d \n[2] 0s [" + G + "true" + X + ":0] a \n"},
      {"nothing admitted in JSON mode writes []",
       rt::resultFailure,
       true,
       false,
       false,
       {ok1, ok2},
       "[]\n"},
      {"no hosts at all in JSON mode", rt::resultDefault, true, false, false, {}, "[]\n"},
      {"JSON keeps raw output and numbers admitted ones",
       rt::resultFailure,
       true,
       false,
       true,
       {ok1, killed, bad},
       "[{\"id\":1,\"address\":\"d\",\"success\":false,\"exit_code\":-5,"
       "\"result\":\"killed by signal\"" +
           times +
           ",{\"id\":2,\"address\":\"c:2200\",\"success\":false,\"exit_code\":2,"
           "\"result\":\"three\"" +
           times + "]\n"},
      {"quiet JSON empties every result",
       rt::resultDefault,
       true,
       true,
       false,
       {ok1},
       "[{\"id\":1,\"address\":\"a\",\"success\":true,\"exit_code\":0,\"result\":\"\"" + times +
           "]\n"},
  };
  for (const auto& c : cases) {
    ScopedPainting paint(c.painting);
    auto cfg = makeConfig(c.arrivals.size());
    cfg->options.resultType = c.filter;
    cfg->options.json = c.json;
    cfg->options.line.quiet = c.quiet;
    Pipe p;
    cfg->options.out = std::move(p.w);
    // Everything is pushed before the report starts on this same thread, so the queue needs room
    // for all of it. The extra place keeps the capacity above zero when there are no arrivals.
    ResultQueue rc(c.arrivals.size() + 1);
    for (const result& r : c.arrivals) rc.push(r);
    // Writing first and reading afterwards on one thread works only because these texts are short
    // enough for the pipe's buffer.
    writeReport(cfg->options, cfg->hosts, rc);
    EXPECT_FALSE(cfg->options.out.valid()) << c.name;
    // The only write end was the destination: end of file proves it was closed.
    std::optional<std::string> got = readToEof(p.r.get());
    ASSERT_TRUE(got.has_value()) << c.name << ": destination not closed";
    EXPECT_EQ(*got, c.want) << c.name;
  }
}

TEST(WriteReport, TakesExactlyOneResultPerAddress) {
  ScopedPainting paint(false);
  auto cfg = makeConfig(2);
  Pipe p;
  cfg->options.out = std::move(p.w);
  ResultQueue rc(3);
  rc.push(makeResult("a", true, 0, ""));
  rc.push(makeResult("b", true, 0, ""));
  rc.push(makeResult("extra", true, 0, ""));
  writeReport(cfg->options, cfg->hosts, rc);
  // Closing first lets pop return at once if the queue is empty, so a report that took too much
  // fails the test instead of hanging it. Records already queued are still handed out.
  rc.close();
  std::optional<result> left = rc.pop();
  ASSERT_TRUE(left.has_value());
  EXPECT_EQ(left->Address, "extra");
  EXPECT_EQ(readToEof(p.r.get()), "[1] 0s [true:0] a \n[2] 0s [true:0] b \n");
}

TEST(WriteReport, FailedWritesAreIgnoredAndTheDestinationStillClosed) {
  ScopedPainting paint(false);
  for (bool json : {false, true}) {
    auto cfg = makeConfig(3);
    cfg->options.json = json;
    // Opening this device succeeds, but each write to it fails with ENOSPC.
    int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    cfg->options.out.reset(full);
    ResultQueue rc(4);
    for (int i = 0; i < 3; ++i) rc.push(makeResult("h", true, 0, "x"));
    rc.push(makeResult("next", true, 0, ""));
    writeReport(cfg->options, cfg->hosts, rc);
    EXPECT_FALSE(cfg->options.out.valid());
    // The raw number is kept in full to ask the kernel directly: -1 means that the descriptor
    // itself is closed, not merely forgotten by its owner. This holds as long as nothing else
    // opens a descriptor in between, which could reuse the number.
    EXPECT_EQ(::fcntl(full, F_GETFD), -1);
    // All three were taken despite the errors; the fourth is still queued.
    rc.close();
    std::optional<result> left = rc.pop();
    ASSERT_TRUE(left.has_value());
    EXPECT_EQ(left->Address, "next");
  }
}

// A packet socket keeps write boundaries, so each received message is one write call.
struct PacketPair {
  common::UniqueFd reader, writer;
  PacketPair() {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds), 0);
    reader.reset(fds[0]);
    writer.reset(fds[1]);
  }
  // One message; "" at end of file; nullopt when nothing arrives in time.
  std::optional<std::string> next() {
    if (!readable(reader.get())) return std::nullopt;
    std::string buf(1 << 16, '\0');
    // With MSG_TRUNC the call returns the real length of the message even when the buffer is
    // shorter. A message above 64 KiB thus shows up as n beyond buf.size() and is refused, not
    // passed on cut.
    ssize_t n = ::recv(reader.get(), buf.data(), buf.size(), MSG_TRUNC);
    if (n < 0 || static_cast<size_t>(n) > buf.size()) return std::nullopt;
    buf.resize(static_cast<size_t>(n));
    return buf;
  }
};

TEST(WriteReport, TextLinesAreStreamedOneWriteEach) {
  ScopedTz tz("UTC");
  ScopedPainting paint(true);
  auto cfg = makeConfig(3);
  PacketPair sock;
  cfg->options.out = std::move(sock.writer);
  ResultQueue rc(3);
  // The thread uses cfg and rc by reference, so it must be joined before they go out of scope.
  std::thread report([&] { writeReport(cfg->options, cfg->hosts, rc); });

  // Each line must arrive before the next host has finished: the report does not buffer.
  rc.push(makeResult("last-listed", false, -5, "killed by signal"));
  // The second record is not pushed until this line has been received, so a report that held its
  // lines back would time out here. EXPECT rather than ASSERT matters: returning early would
  // destroy a joinable thread and end the process.
  EXPECT_EQ(sock.next(), "[1] 0s [" + R + "false" + X + ":-5] last-listed " + R +
                             "\nkilled by signal" + X + "\n");
  rc.push(makeResult("first", true, 0, "a\nb"));
  EXPECT_EQ(sock.next(), "[2] 0s [" + G + "true" + X + ":0] first \na\nb\n");
  rc.push(makeResult("second", false, 1, ""));
  EXPECT_EQ(sock.next(), "[3] 0s [" + R + "false" + X + ":1] second \n");
  report.join();
  EXPECT_EQ(sock.next(), "");  // closed
}

TEST(WriteReport, JsonIsOneWriteAtTheEnd) {
  ScopedTz tz("UTC");
  ScopedPainting paint(false);
  auto cfg = makeConfig(2);
  cfg->options.json = true;
  PacketPair sock;
  cfg->options.out = std::move(sock.writer);
  ResultQueue rc(2);
  rc.push(makeResult("a", true, 0, "1"));
  rc.push(makeResult("b", true, 0, "2"));
  writeReport(cfg->options, cfg->hosts, rc);
  // The first message must hold the whole document, from the opening bracket to the final newline;
  // a report that wrote record by record would fail the checks on its end.
  std::optional<std::string> doc = sock.next();
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ(doc->substr(0, 8), "[{\"id\":1");
  EXPECT_NE(doc->find("},{\"id\":2,\"address\":\"b\""), std::string::npos);
  EXPECT_EQ(doc->substr(doc->size() - 3), "}]\n");
  EXPECT_EQ(sock.next(), "");  // nothing else, then closed
}

TEST(ReportChunked, LargeOutputsThroughWaitMatchTheirFlatForms) {
  ScopedTz tz("UTC");
  ScopedPainting paint(true);
  // Several megabytes in the capture's own chunks, with a timeout text to paint at the end.
  std::string big;
  // Each line carries a three-byte character and angle brackets for the JSON encoder, and a "timed
  // out." that must stay unpainted. The loop stops once 3 MiB are reached.
  for (int i = 0; big.size() < (3 << 20); ++i) {
    big += "line " + std::to_string(i) + " \xe2\x82\xac <tag> timed out.\n";
  }
  big += "timed out.";
  for (bool json : {false, true}) {
    auto cfg = makeConfig(2);
    cfg->options.json = json;
    Pipe p;
    cfg->options.out = std::move(p.w);
    ResultQueue rc(2);
    result a = makeResult("a", false, vorn::VORNTimeoutExitCode, "");
    // Appending directly leaves the chunk sizes to the output type itself, unlike inChunksOf
    // above.
    a.Result.append(Stream::standardOutput, big);
    result b = makeResult("b", true, 0, "small");
    // Copies with the numbers the report will assign. They and the expected text must be made
    // before a and b are moved into the queue.
    std::vector<result> numbered = {a, b};
    numbered[0].Id = 1;
    numbered[1].Id = 2;
    const std::string want = json ? encodeResults(numbered) + "\n"
                                  : resultLine(numbered[0], {}) + resultLine(numbered[1], {});
    rc.push(std::move(a));
    rc.push(std::move(b));
    std::optional<std::string> got;
    // Several megabytes do not fit into the pipe, so without a reader running alongside,
    // writeReport would block in its write for good.
    std::thread reader([&] { got = readToEof(p.r.get()); });
    writeReport(cfg->options, cfg->hosts, rc);
    // After the join, got can be read here without a race.
    reader.join();
    ASSERT_TRUE(got.has_value());
    // Compared through EXPECT_TRUE so that a failure prints the two sizes and not megabytes of
    // text.
    EXPECT_TRUE(*got == want) << (json ? "json" : "text") << ": " << got->size() << " bytes, want "
                              << want.size();
  }
}

}  // namespace
}  // namespace vorn
