// One host's life over the fake loop: every stage's failures, and the deadline and the
// cancellation striking in every stage, against an in-process SSH server that stops answering
// where the test says. The clock is the fake's: a 10-second deadline passes in no time.
#include "core/host.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/dial.hpp"
#include "common/known_hosts.hpp"
#include "core/policy.hpp"
#include "fake_host_loop.hpp"
#include "render/result_text.hpp"
#include "ssh_peer.hpp"

namespace vorn {
namespace {

using testing::FakeHostLoop;
using testing::script;
using testing::SshPeer;
using step = SshPeer::step;
using namespace std::chrono_literals;

const int kSshReady = ssh_init();

constexpr auto kDeadline = 10s;

std::string tempDir() {
  static const std::string dir = [] {
    std::string d = (std::filesystem::temp_directory_path() / "vorn-host-XXXXXX").string();
    return std::string(mkdtemp(d.data()));
  }();
  return dir;
}

SshPeer::Script ignoringKill() {
  SshPeer::Script s = script(step::running, "partial\n");
  s.obeyKill = false;
  return s;
}

// A port on loopback where nobody listens.
uint16_t closedPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

// A loopback port that never answers a connect: its listener's one-place queue is taken, so
// the kernel drops every further SYN and the connect stays pending.
class SilentPort {
 public:
  SilentPort() : listener_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_.get(), reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listener_.get(), 0);
    socklen_t len = sizeof a;
    ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    filler_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ::connect(filler_.get(), reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  uint16_t port() const { return port_; }

 private:
  common::UniqueFd listener_;
  common::UniqueFd filler_;
  uint16_t port_ = 0;
};

// The endpoints a name resolves to: loopback on each port, in this order.
std::vector<common::Endpoint> loopbackEndpoints(const std::vector<uint16_t>& ports) {
  std::vector<common::Endpoint> eps;
  for (uint16_t port : ports) common::parseNumericHost({"127.0.0.1", port}, eps);
  return eps;
}

// The peer's known_hosts line under the name the tests resolve themselves.
std::string listedAsPeerExample(const SshPeer& peer) {
  std::string line = peer.knownHostsLine();
  line.replace(0, line.find(' '), "peer.example");
  return line;
}

std::string loopbackText(uint16_t port) {
  return "127.0.0.1:" + std::to_string(port);
}

// Which socket a descriptor is, so that a closed one is told from a new one under its number.
ino_t socketIdentity(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 ? st.st_ino : 0;
}

bool stillOpen(int fd, ino_t identity) {
  return socketIdentity(fd) == identity;
}

void waitReady(int fd) {
  pollfd p{fd, POLLOUT, 0};
  ASSERT_EQ(::poll(&p, 1, 10'000), 1);
}

std::shared_ptr<HostSettings> settingsFor(const std::string& knownHostsText) {
  auto file = std::make_shared<common::KnownHostsFile>();
  file->hosts =
      std::make_shared<const common::KnownHosts>(common::KnownHosts::parse(knownHostsText));
  file->path = tempDir() + "/known_hosts";
  auto s = std::make_shared<HostSettings>();
  s->command = "true";
  s->username = "u";
  s->credentials = Credentials::typedPassword("pw");
  s->timeout = kDeadline;
  s->sshDir = tempDir();
  s->knownHosts = std::move(file);
  return s;
}

// One host on the fake loop, and what it reported.
struct HostRun {
  HostRun(const std::string& address, std::shared_ptr<HostSettings> s) : settings(std::move(s)) {
    start = loop.now();
    host = std::make_unique<Host>(1, address, start, settings, loop, [this](result r) {
      ++records;
      record = std::move(r);
    });
  }
  bool finished() const { return records > 0; }
  // Runs the host's sockets until it has a record.
  void pumpToEnd() {
    ASSERT_TRUE(loop.pumpUntil(*host, [&] { return finished(); }));
  }
  void pumpUntil(const std::function<bool()>& f) { ASSERT_TRUE(loop.pumpUntil(*host, f)); }
  // The record's text as vorn shows it without colour.
  std::string text() const { return ResultText(*record, mode).str(); }
  auto sinceStart(const Timestamp& t) const { return t.mono - start.mono; }

  std::shared_ptr<HostSettings> settings;
  TextMode mode{.disableColor = true};
  FakeHostLoop loop;
  Timestamp start;
  std::unique_ptr<Host> host;
  int records = 0;
  std::optional<result> record;
};

// A host talking to its own peer.
struct PeerRun {
  explicit PeerRun(SshPeer::Script script, bool kill = false) : peer(std::move(script)) {
    auto s = settingsFor(peer.knownHostsLine());
    s->kill = kill;
    run.emplace("127.0.0.1:" + std::to_string(peer.port()), s);
    run->host->start();
  }
  // Drives the host until the peer has stopped answering.
  void pumpToStall() {
    // The peer may be waiting before the host has seen its connect complete.
    run->pumpUntil([&] {
      return (peer.stalled() && !run->loop.timer(HostLoop::TimerKind::dial)) || run->finished();
    });
    ASSERT_FALSE(run->finished()) << run->text();
  }
  void expectClientGone() {
    run->pumpUntil([&] { return peer.clientGone(); });
    EXPECT_TRUE(run->loop.watched().empty());
  }

  SshPeer peer;
  std::optional<HostRun> run;
};

// ---------------------------------------------------------------------------------------------
// Failures before any connection

TEST(HostDial, KeyThatCannotBeParsedFailsWithOtherKindBeforeAnyLookup) {
  auto s = settingsFor("");
  s->credentials = Credentials::keyBytes("not a key");
  HostRun r("db.example", s);
  r.host->start();
  ASSERT_TRUE(r.finished());
  EXPECT_EQ(r.record->ExitCode, -6);
  EXPECT_EQ(r.text(), "ssh: no key found");
  EXPECT_TRUE(r.loop.lookups.empty());
  EXPECT_EQ(r.record->ConnectTime.mono, r.record->EndTime.mono);
}

TEST(HostDial, AddressFailuresAreDialFailures) {
  struct Case {
    std::string address;
    std::string text;
  } cases[] = {
      {"h1:65536", "dial tcp: address 65536: invalid port"},
      {"h1:", "dial tcp: address h1:: missing port in address"},
  };
  for (const auto& c : cases) {
    HostRun r(c.address, settingsFor(""));
    r.host->start();
    ASSERT_TRUE(r.finished()) << c.address;
    EXPECT_EQ(r.record->ExitCode, -1) << c.address;
    EXPECT_EQ(r.text(), c.text);
    EXPECT_TRUE(r.loop.lookups.empty());
  }
}

TEST(HostDial, NameIsLookedUpWithTheDefaultPortAndItsErrorIsTheRecord) {
  HostRun r("db.example", settingsFor(""));
  r.host->start();
  ASSERT_EQ(r.loop.lookups.size(), 1u);
  EXPECT_EQ(r.loop.lookups[0].host, "db.example");
  EXPECT_EQ(r.loop.lookups[0].port, 22);
  r.loop.advance(*r.host, 3s);
  r.host->onResolved(
      {}, common::LookupFailure{"db.example", common::LookupFailure::Reason::noSuchHost, {}});
  ASSERT_TRUE(r.finished());
  EXPECT_EQ(r.record->ExitCode, -1);
  EXPECT_EQ(r.text(), "dial tcp: lookup db.example: no such host");
  EXPECT_EQ(r.sinceStart(r.record->EndTime), 3s);
}

TEST(HostDial, LookupOutlivingTheDialLimitTimesOutAtEightSeconds) {
  HostRun r("db.example", settingsFor(""));
  r.host->start();
  r.loop.advance(*r.host, 8s - 1ms);
  EXPECT_FALSE(r.finished());
  r.loop.advance(*r.host, 1ms);
  ASSERT_TRUE(r.finished());
  EXPECT_EQ(r.record->ExitCode, -1);
  EXPECT_EQ(r.text(), "dial tcp: lookup db.example: i/o timeout");
  // An answer that comes after the end changes nothing.
  r.host->onResolved(
      {}, common::LookupFailure{"db.example", common::LookupFailure::Reason::noSuchHost, {}});
  EXPECT_EQ(r.records, 1);
}

TEST(HostDial, RefusedConnectionIsADialFailure) {
  const uint16_t port = closedPort();
  HostRun r("127.0.0.1:" + std::to_string(port), settingsFor(""));
  r.host->start();
  ASSERT_NO_FATAL_FAILURE(r.pumpToEnd());
  EXPECT_EQ(r.record->ExitCode, -1);
  EXPECT_EQ(r.text(),
            "dial tcp 127.0.0.1:" + std::to_string(port) + ": connect: connection refused");
  EXPECT_TRUE(r.loop.watched().empty());
}

TEST(HostDial, ConnectionNotMadeWithinTheDialLimitTimesOut) {
  // The fake delivers no readiness: the connect stays pending as long as the test likes.
  SshPeer peer(script(step::banner));
  HostRun r("127.0.0.1:" + std::to_string(peer.port()), settingsFor(""));
  r.host->start();
  EXPECT_EQ(r.loop.watched().size(), 1u);
  r.loop.advance(*r.host, 8s);
  ASSERT_TRUE(r.finished());
  EXPECT_EQ(r.record->ExitCode, -1);
  EXPECT_EQ(r.text(), "dial tcp 127.0.0.1:" + std::to_string(peer.port()) + ": i/o timeout");
  EXPECT_TRUE(r.loop.watched().empty());
}

TEST(HostDial, EveryAddressOfANameIsTriedInTurn) {
  const uint16_t refused = closedPort();
  SshPeer peer(script(step::none, "hello\n"));
  // The name's first address refuses; its second is the peer, whose key is listed by name.
  HostRun r("peer.example", settingsFor(listedAsPeerExample(peer)));
  r.host->start();
  std::vector<common::Endpoint> eps;
  ASSERT_TRUE(common::parseNumericHost({"127.0.0.1", refused}, eps));
  ASSERT_TRUE(common::parseNumericHost({"127.0.0.1", peer.port()}, eps));
  r.host->onResolved(eps, std::nullopt);
  ASSERT_NO_FATAL_FAILURE(r.pumpToEnd());
  EXPECT_EQ(r.record->ExitCode, 0) << r.text();
  EXPECT_EQ(r.text(), "hello");
}

// ---------------------------------------------------------------------------------------------
// A name with several addresses: the attempts race

// Which watch call `fd` was last given to: attempts start, and are watched, in the order of the
// addresses, each once; the calls after them are the later stages'.
size_t lastWatchOf(const FakeHostLoop& loop, int fd) {
  auto it = std::find(loop.watches.rbegin(), loop.watches.rend(), fd);
  return static_cast<size_t>(loop.watches.rend() - it) - 1;
}

// Runs the host to its record, moving the clock by the attempt delay only while every racing
// attempt is one at a silent address (`silent[i]` for the i-th address): a refusal on loopback
// comes at once, and is seen before the clock moves on.
void raceToRecord(HostRun& r, const std::vector<bool>& silent) {
  while (!r.finished()) {
    r.pumpUntil([&] {
      if (r.finished()) return true;
      for (const auto& [fd, events] : r.loop.watched()) {
        const size_t call = lastWatchOf(r.loop, fd);
        if (call >= silent.size() || !silent[call]) return false;
      }
      return true;
    });
    if (!r.finished()) r.loop.advance(*r.host, kConnectionAttemptDelay);
  }
}

void expectAllClosed(const std::vector<int>& fds) {
  for (int fd : fds) EXPECT_EQ(fcntl(fd, F_GETFD), -1) << "descriptor " << fd << " left open";
}

TEST(HostDialRace, TheNextAddressJoinsAfterTheAttemptDelayAndTheFirstToConnectWins) {
  SilentPort silent;
  SshPeer peer(script(step::none, "hello\n"));
  HostRun r("peer.example", settingsFor(listedAsPeerExample(peer)));
  r.host->start();
  r.host->onResolved(loopbackEndpoints({silent.port(), silent.port(), peer.port()}), std::nullopt);
  for (size_t racing : {1u, 2u}) {
    EXPECT_EQ(r.loop.watched().size(), racing);
    r.loop.advance(*r.host, kConnectionAttemptDelay - 1ms);
    EXPECT_EQ(r.loop.watched().size(), racing);
    r.loop.advance(*r.host, 1ms);
  }
  ASSERT_EQ(r.loop.watched().size(), 3u);
  ASSERT_EQ(r.loop.watches.size(), 3u);
  const int winner = r.loop.watches[2];
  const std::pair<int, ino_t> losers[] = {{r.loop.watches[0], socketIdentity(r.loop.watches[0])},
                                          {r.loop.watches[1], socketIdentity(r.loop.watches[1])}};

  // The peer's address answers: the silent attempts are given up, and only the winner goes on.
  r.pumpUntil([&] { return r.loop.watched().size() == 1 || r.finished(); });
  ASSERT_FALSE(r.finished()) << r.text();
  EXPECT_EQ(r.loop.watched().begin()->first, winner);
  for (const auto& [fd, identity] : losers) EXPECT_FALSE(stillOpen(fd, identity)) << fd;
  EXPECT_FALSE(r.loop.timer(HostLoop::TimerKind::dial));
  EXPECT_FALSE(r.loop.timer(HostLoop::TimerKind::nextAttempt));

  ASSERT_NO_FATAL_FAILURE(r.pumpToEnd());
  EXPECT_EQ(r.record->ExitCode, 0) << r.text();
  EXPECT_EQ(r.text(), "hello");
  // The clock stood still while the sockets were served: the winner started at 500 ms.
  EXPECT_EQ(r.sinceStart(r.record->ConnectTime), 2 * kConnectionAttemptDelay);
}

TEST(HostDialRace, AFailedAttemptLetsTheNextAddressInAtOnce) {
  SilentPort silent;
  const uint16_t refused = closedPort();
  SshPeer peer(script(step::none, "hello\n"));
  HostRun r("peer.example", settingsFor(listedAsPeerExample(peer)));
  r.host->start();
  r.host->onResolved(loopbackEndpoints({silent.port(), refused, peer.port()}), std::nullopt);
  ASSERT_NO_FATAL_FAILURE(raceToRecord(r, {true, false, false}));
  EXPECT_EQ(r.record->ExitCode, 0) << r.text();
  // The refusal at 250 ms did not make the peer's address wait for another delay.
  EXPECT_EQ(r.sinceStart(r.record->ConnectTime), kConnectionAttemptDelay);
}

TEST(HostDialRace, WhenNoAddressConnectsTheRecordIsWhatOneAttemptAfterAnotherGave) {
  SilentPort silent;
  SilentPort silent2;
  const uint16_t refused = closedPort();
  const uint16_t refused2 = closedPort();
  struct Case {
    const char* name;
    std::vector<uint16_t> ports;
    std::string text;
    std::chrono::milliseconds end;
  } cases[] = {
      // The dial limit names the attempt that has waited longest.
      {"two silent",
       {silent.port(), silent2.port()},
       "dial tcp " + loopbackText(silent.port()) + ": i/o timeout",
       8s},
      {"refused, then silent",
       {refused, silent.port()},
       "dial tcp " + loopbackText(silent.port()) + ": i/o timeout",
       8s},
      {"silent, then refused",
       {silent.port(), refused},
       "dial tcp " + loopbackText(silent.port()) + ": i/o timeout",
       8s},
      // Every attempt failed: the first address's error.
      {"both refused",
       {refused, refused2},
       "dial tcp " + loopbackText(refused) + ": connect: connection refused",
       0s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<bool> isSilent;
    for (uint16_t port : c.ports) {
      isSilent.push_back(port == silent.port() || port == silent2.port());
    }
    HostRun r("peer.example", settingsFor(""));
    r.host->start();
    r.host->onResolved(loopbackEndpoints(c.ports), std::nullopt);
    ASSERT_NO_FATAL_FAILURE(raceToRecord(r, isSilent));
    EXPECT_EQ(r.record->ExitCode, -1);
    EXPECT_EQ(r.text(), c.text);
    EXPECT_EQ(r.sinceStart(r.record->EndTime), c.end);
    EXPECT_EQ(r.loop.watches.size(), c.ports.size());
    EXPECT_TRUE(r.loop.watched().empty());
    expectAllClosed(r.loop.watches);
  }
}

TEST(HostDialRace, ErrorsSeenOutOfOrderStillReportTheFirstAddressesError) {
  const uint16_t first = closedPort();
  const uint16_t second = closedPort();
  HostRun r("peer.example", settingsFor(""));
  r.host->start();
  r.host->onResolved(loopbackEndpoints({first, second}), std::nullopt);
  r.loop.advance(*r.host, kConnectionAttemptDelay);
  ASSERT_EQ(r.loop.watches.size(), 2u);
  for (int fd : r.loop.watches) ASSERT_NO_FATAL_FAILURE(waitReady(fd));
  r.host->onIo(r.loop.watches[1], EPOLLOUT | EPOLLERR | EPOLLHUP);
  EXPECT_FALSE(r.finished());
  r.host->onIo(r.loop.watches[0], EPOLLOUT | EPOLLERR | EPOLLHUP);
  ASSERT_TRUE(r.finished());
  EXPECT_EQ(r.text(), "dial tcp " + loopbackText(first) + ": connect: connection refused");
}

TEST(HostDialRace, TheDialLimitEndsTheRaceAtTheSameMomentAsOneAttempt) {
  SilentPort silent;
  std::vector<common::Endpoint> eps;
  for (int i = 0; i < 40; ++i) common::parseNumericHost({"127.0.0.1", silent.port()}, eps);
  HostRun r("peer.example", settingsFor(""));
  r.host->start();
  r.host->onResolved(eps, std::nullopt);
  r.loop.advance(*r.host, 8s - 1ms);
  EXPECT_FALSE(r.finished());
  // One more address every delay, no more: the race holds 32 sockets at most.
  EXPECT_EQ(r.loop.watched().size(), static_cast<size_t>(8s / kConnectionAttemptDelay));
  r.loop.advance(*r.host, 1ms);
  ASSERT_TRUE(r.finished());
  EXPECT_EQ(r.record->ExitCode, -1);
  EXPECT_EQ(r.text(), "dial tcp " + loopbackText(silent.port()) + ": i/o timeout");
  EXPECT_EQ(r.sinceStart(r.record->EndTime), 8s);
  EXPECT_TRUE(r.loop.watched().empty());
  expectAllClosed(r.loop.watches);
}

TEST(HostDialRace, TheDeadlineOrTheCancellationClosesEveryAttempt) {
  for (bool cancel : {false, true}) {
    SCOPED_TRACE(cancel ? "cancellation" : "deadline");
    SilentPort silent;
    auto s = settingsFor("");
    s->timeout = 5s;  // shorter than the dial limit
    HostRun r("peer.example", s);
    r.host->start();
    r.host->onResolved(loopbackEndpoints({silent.port(), silent.port()}), std::nullopt);
    r.loop.advance(*r.host, 1s);
    ASSERT_EQ(r.loop.watched().size(), 2u);
    if (cancel) {
      r.host->onCancel();
    } else {
      r.loop.advance(*r.host, 4s);
    }
    ASSERT_TRUE(r.finished());
    EXPECT_EQ(r.record->ExitCode, cancel ? -5 : -3);
    EXPECT_TRUE(r.loop.watched().empty());
    expectAllClosed(r.loop.watches);
  }
}

// ---------------------------------------------------------------------------------------------
// Sessions that run to their end

TEST(HostSession, RecordOfACommandThatEnds) {
  struct Case {
    SshPeer::Script script;
    bool success;
    int64_t exitCode;
    std::string text;
  } cases[] = {
      {script(step::none, "hello\n"), true, 0, "hello"},
      {script(step::none, "two\n\n"), true, 0, "two\n"},
      {script(step::none, "", "bad\n", 3), false, 3, "bad"},
      {script(step::none, "x", "", 4294967295u), false, 4294967295, "x"},
      {script(step::none, "no status", "", std::nullopt), false, 0, "no status"},
  };
  for (auto& c : cases) {
    PeerRun p(c.script);
    ASSERT_NO_FATAL_FAILURE(p.run->pumpToEnd());
    const result& rec = *p.run->record;
    EXPECT_EQ(rec.Success, c.success) << c.text;
    EXPECT_EQ(rec.ExitCode, c.exitCode) << c.text;
    EXPECT_EQ(p.run->text(), c.text);
    EXPECT_FALSE(rec.ConnectTime.isZero);
    p.expectClientGone();
  }
}

// The connected socket joins the loop's watch once, in the dial; every later stage only changes
// what it waits for. A second start of the watch costs the loop a failed call per host.
TEST(HostSession, TheSocketIsWatchedOnceThenOnlyChanged) {
  PeerRun p(script(step::none, "hello\n"));
  ASSERT_NO_FATAL_FAILURE(p.run->pumpToEnd());
  const auto& loop = p.run->loop;
  ASSERT_FALSE(loop.changes.empty());
  EXPECT_EQ(loop.watches.size() - loop.changes.size(), 1u);
  for (int fd : loop.changes) EXPECT_EQ(fd, loop.watches.front());
  p.expectClientGone();
}

// ---------------------------------------------------------------------------------------------
// The deadline and the cancellation in every stage

struct Striking {
  const char* stage;
  step stallAt;
  bool connected;  // the session had been taken over when it struck
};

const Striking kPeerStages[] = {
    {"banner", step::banner, false},
    {"key exchange", step::keyExchange, false},
    {"authentication", step::authentication, false},
    {"channel open", step::channelOpen, true},
    {"exec", step::exec, true},
    {"running", step::running, true},
};

TEST(HostDeadline, InEveryStageOfTheConnection) {
  for (const auto& s : kPeerStages) {
    SCOPED_TRACE(s.stage);
    PeerRun p(script(s.stallAt, "partial\n"));
    ASSERT_NO_FATAL_FAILURE(p.pumpToStall());
    p.run->loop.advance(*p.run->host, kDeadline - 1ms);
    EXPECT_FALSE(p.run->finished());
    p.run->loop.advance(*p.run->host, 1ms);
    ASSERT_TRUE(p.run->finished());
    const result& rec = *p.run->record;
    EXPECT_EQ(p.run->sinceStart(rec.EndTime), kDeadline);
    EXPECT_FALSE(rec.Success);
    if (s.connected) {
      EXPECT_EQ(rec.ExitCode, -4);
      EXPECT_EQ(p.run->text(), s.stallAt == step::running ? "partial\ntimed out." : "timed out.");
      EXPECT_FALSE(rec.ConnectTime.isZero);
    } else {
      EXPECT_EQ(rec.ExitCode, -3);
      EXPECT_EQ(p.run->text(), "timed out. exited with connect");
      EXPECT_TRUE(rec.ConnectTime.isZero);
    }
    EXPECT_TRUE(p.peer.signals().empty());  // no kill asked for
    p.expectClientGone();
  }
}

TEST(HostDeadline, WhileLookingUpOrConnecting) {
  for (bool byName : {true, false}) {
    SshPeer peer(script(step::banner));
    auto s = settingsFor("");
    s->timeout = 5s;  // shorter than the dial limit
    HostRun r(byName ? "db.example" : "127.0.0.1:" + std::to_string(peer.port()), s);
    r.host->start();
    r.loop.advance(*r.host, 5s);
    ASSERT_TRUE(r.finished());
    EXPECT_EQ(r.record->ExitCode, -3);
    EXPECT_EQ(r.text(), "timed out. exited with connect");
    EXPECT_TRUE(r.loop.watched().empty());
  }
}

TEST(HostCancel, InEveryStage) {
  for (const auto& s : kPeerStages) {
    SCOPED_TRACE(s.stage);
    PeerRun p(script(s.stallAt, "partial\n"), /*kill=*/true);
    ASSERT_NO_FATAL_FAILURE(p.pumpToStall());
    p.run->loop.advance(*p.run->host, 4s);
    p.run->host->onCancel();
    ASSERT_TRUE(p.run->finished());
    const result& rec = *p.run->record;
    EXPECT_EQ(rec.ExitCode, -5);
    EXPECT_EQ(p.run->text(), "killed by signal");
    EXPECT_TRUE(rec.ConnectTime.isZero);
    EXPECT_EQ(p.run->sinceStart(rec.EndTime), 4s);
    p.expectClientGone();
    // Closing the connection stops the command; no kill is sent, whatever -k says.
    EXPECT_TRUE(p.peer.signals().empty());
    // Nothing that comes later makes a second record.
    p.run->loop.advance(*p.run->host, kDeadline);
    p.run->host->onCancel();
    EXPECT_EQ(p.run->records, 1);
  }
}

TEST(HostCancel, WhileLookingUpAndBeforeTheStart) {
  HostRun looking("db.example", settingsFor(""));
  looking.host->start();
  looking.host->onCancel();
  ASSERT_TRUE(looking.finished());
  EXPECT_EQ(looking.record->ExitCode, -5);

  HostRun never("db.example", settingsFor(""));
  never.loop.advance(*never.host, 2s);
  never.host->onCancel();
  ASSERT_TRUE(never.finished());
  EXPECT_EQ(never.record->ExitCode, -5);
  EXPECT_EQ(never.text(), "killed by signal");
  EXPECT_EQ(never.record->StartTime.mono, never.start.mono);
  EXPECT_EQ(never.sinceStart(never.record->EndTime), 2s);
  EXPECT_TRUE(never.loop.lookups.empty());
}

// ---------------------------------------------------------------------------------------------
// KILL at the deadline

TEST(HostKill, ReachesTheHostAndTheRecordKeepsTheOutput) {
  PeerRun p(script(step::running, "partial\n"), /*kill=*/true);
  ASSERT_NO_FATAL_FAILURE(p.pumpToStall());
  p.run->loop.advance(*p.run->host, kDeadline);
  // The record waits for the request to leave and the host to end the channel.
  ASSERT_NO_FATAL_FAILURE(p.run->pumpToEnd());
  EXPECT_EQ(p.peer.signals(), std::vector<std::string>{"KILL"});
  EXPECT_EQ(p.run->record->ExitCode, -4);
  EXPECT_EQ(p.run->text(), "partial\ntimed out.");
  EXPECT_EQ(p.run->sinceStart(p.run->record->EndTime), kDeadline);
  p.expectClientGone();
}

TEST(HostKill, AHostThatIgnoresItIsGivenUpAfterTheGrace) {
  PeerRun p(ignoringKill(), true);
  ASSERT_NO_FATAL_FAILURE(p.pumpToStall());
  p.run->loop.advance(*p.run->host, kDeadline);
  p.run->pumpUntil([&] { return !p.peer.signals().empty(); });
  EXPECT_FALSE(p.run->finished());
  p.run->loop.advance(*p.run->host, kKillGrace - 1ms);
  EXPECT_FALSE(p.run->finished());
  p.run->loop.advance(*p.run->host, 1ms);
  ASSERT_TRUE(p.run->finished());
  EXPECT_EQ(p.run->record->ExitCode, -4);
  EXPECT_EQ(p.run->text(), "partial\ntimed out.");
  EXPECT_EQ(p.run->sinceStart(p.run->record->EndTime), kDeadline + kKillGrace);
  p.expectClientGone();
}

TEST(HostKill, CancellationWhileItIsOnItsWayKeepsTheDeadlineRecord) {
  PeerRun p(ignoringKill(), true);
  ASSERT_NO_FATAL_FAILURE(p.pumpToStall());
  p.run->loop.advance(*p.run->host, kDeadline);
  p.run->host->onCancel();
  ASSERT_TRUE(p.run->finished());
  EXPECT_EQ(p.run->record->ExitCode, -4);
  EXPECT_EQ(p.run->text(), "partial\ntimed out.");
  p.expectClientGone();
}

TEST(HostSession, HostKeyLinesFoundBeforeTheRunAreTakenFromTheFile) {
  // A front end that found its hosts' lines before the run (KnownHosts::listings) hands them
  // over in the file: the host's check makes no pass over the hashed lines of its own.
  SshPeer peer(script(step::none));
  const std::string line = peer.knownHostsLine();
  const std::string hashedOther =
      "|1|MDEyMzQ1Njc4OWFiY2RlZmdoaWo=|AAAAAAAAAAAAAAAAAAAAAAAAAAA=" + line.substr(line.find(' '));
  auto settings = settingsFor(hashedOther + line);
  const common::KnownHosts& listed = *settings->knownHosts->hosts;
  listed.listings({{"127.0.0.1", peer.port()}});
  ASSERT_EQ(listed.hashedPasses(), 1u);
  HostRun run("127.0.0.1:" + std::to_string(peer.port()), settings);
  run.host->start();
  ASSERT_NO_FATAL_FAILURE(run.pumpToEnd());
  EXPECT_EQ(run.record->ExitCode, 0) << run.text();
  EXPECT_EQ(listed.hashedPasses(), 1u);
}

// ---------------------------------------------------------------------------------------------
// Extended data

// Standard error in many packets, each the same as the one before, beside megabytes of standard
// output: every packet of it is kept, in order.
TEST(HostExtendedData, StandardErrorBesideMegabytesOfOutputIsKeptWhole) {
  std::string out;
  for (int i = 0; out.size() < (2u << 20); ++i) out += "line " + std::to_string(i) + "\n";
  const std::string err(300'000, 'e');
  for (bool smart : {true, false}) {
    SshPeer peer(script(step::none, out, err, 3));
    auto settings = settingsFor(peer.knownHostsLine());
    HostRun run("127.0.0.1:" + std::to_string(peer.port()), settings);
    run.mode.smart = smart;
    run.host->start();
    ASSERT_NO_FATAL_FAILURE(run.pumpUntil([&] { return run.finished(); }));
    EXPECT_EQ(run.record->ExitCode, 3);
    // The record keeps both streams apart, whatever is shown of them.
    EXPECT_TRUE(run.record->Result.str(Stream::standardOutput) == out);
    EXPECT_TRUE(run.record->Result.str(Stream::standardError) == err);
    const std::string text = run.text();
    EXPECT_EQ(text.size(), smart ? err.size() : out.size() + err.size());
    EXPECT_TRUE(text == (smart ? err : out + err)) << "smart " << smart;
  }
}

}  // namespace
}  // namespace vorn
