// A run as a front end drives it: records handed over once per host, both streams apart, output
// observed as it arrives, cancellation from another thread.
#include "core/fleet_run.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/outcome_table.hpp"
#include "ssh_peer.hpp"

namespace vorn {
namespace {

using testing::SshPeer;
using step = SshPeer::step;
using testing::script;

// The lambda runs once, so every test in the process shares one directory. mkdtemp writes the
// final name over the X's in place, which is why the path sits in a writable string first.
std::string tempDir() {
  static const std::string dir = [] {
    std::string d = (std::filesystem::temp_directory_path() / "vorn-fleet-XXXXXX").string();
    return std::string(mkdtemp(d.data()));
  }();
  return dir;
}

// A few one-connection peers and the settings that reach them.
struct Fleet {
  // Peers, known_hosts lines and addresses are built in one pass, so scripts[i], peers[i] and
  // plan.addresses[i] belong to the same host. The tests count on that pairing when they look up a
  // record or a peer by index.
  explicit Fleet(const std::vector<SshPeer::Script>& scripts) {
    std::string knownHosts;
    for (const auto& s : scripts) {
      peers.push_back(std::make_unique<SshPeer>(s));
      knownHosts += peers.back()->knownHostsLine();
      plan.addresses.push_back("127.0.0.1:" + std::to_string(peers.back()->port()));
    }
    // Parsed only after the loop, when every peer has added its line; the hosts check the peers'
    // keys against this one shared file.
    auto file = std::make_shared<common::KnownHostsFile>();
    file->hosts = std::make_shared<const common::KnownHosts>(common::KnownHosts::parse(knownHosts));
    file->path = tempDir() + "/known_hosts";
    host = std::make_shared<HostSettings>();
    host->command = "true";
    host->username = "u";
    host->credentials = Credentials::typedPassword("pw");
    // Longer than the 30-second limits of the waiting loops below, so a slow test gives up before
    // the hosts' own deadline can change the record.
    host->timeout = std::chrono::seconds(60);
    host->sshDir = tempDir();
    host->knownHosts = std::move(file);
    // As many places as hosts, so none waits for another. A test that needs a queue lowers this
    // before start().
    plan.parallel = static_cast<int64_t>(scripts.size());
  }

  // Reads host and plan as they stand now, so a test makes its changes to them before this call. A
  // run that could not be created is noted with its error and comes back as null, which callers
  // must check before using it.
  std::unique_ptr<FleetRun> start() {
    auto run = FleetRun::create(FleetRun::Settings{host, plan});
    EXPECT_TRUE(run) << run.error();
    if (!run) return nullptr;
    (*run)->start();
    return std::move(*run);
  }

  // Tests declare the Fleet before the run, so the run is destroyed first and the peers outlive
  // the connections made to them.
  std::vector<std::unique_ptr<SshPeer>> peers;
  std::shared_ptr<HostSettings> host;
  AdmissionPlan plan;
};

// Every record the run hands over, by address; fails on a second record for one address.
std::map<std::string, result> drain(FleetRun& run) {
  std::map<std::string, result> got;
  // Ends at the first empty answer, which the run gives once every host has reported.
  while (std::optional<result> r = run.next()) {
    // Copied before the record is moved into the map, because the failure message still needs the
    // address afterwards.
    const std::string address = r->Address;
    EXPECT_TRUE(got.emplace(address, std::move(*r)).second) << "twice: " << address;
  }
  return got;
}

// The third host writes to standard error alone and still succeeds: success follows the exit
// status, not the stream used.
TEST(FleetRun, EachHostReportsOnceWithItsStreamsApart) {
  Fleet fleet({script(step::none, "one\n", "", 0), script(step::none, "two\n", "bad\n", 3),
               script(step::none, "", "three\n", 0)});
  auto run = fleet.start();
  ASSERT_TRUE(run);
  EXPECT_EQ(run->total(), 3u);
  auto got = drain(*run);
  ASSERT_EQ(got.size(), 3u);
  // Listed in the order of the scripts. Records may arrive in another order, so each is fetched by
  // its address.
  const struct {
    std::string out, err;
    bool success;
    int64_t code;
  } want[] = {{"one\n", "", true, 0}, {"two\n", "bad\n", false, 3}, {"", "three\n", true, 0}};
  for (size_t i = 0; i < 3; ++i) {
    const result& r = got.at(fleet.plan.addresses[i]);
    EXPECT_EQ(r.Success, want[i].success) << i;
    EXPECT_EQ(r.ExitCode, want[i].code) << i;
    EXPECT_EQ(r.Result.bytes(Stream::standardOutput).str(), want[i].out) << i;
    EXPECT_EQ(r.Result.bytes(Stream::standardError).str(), want[i].err) << i;
    // These hosts ended by themselves, so the tool had no words of its own to add.
    EXPECT_TRUE(r.Result.bytes(Stream::tool).empty()) << i;
  }
  // Once every host has reported there is nothing more, and asking again does not block.
  EXPECT_FALSE(run->next());
}

// Joins the pieces of each stream of each host, so a comparison does not depend on how the output
// was cut up on arrival. The mutex lets onOutput run on another thread than the one that calls
// seen.
class Collector : public OutputObserver {
 public:
  OutputFlow onOutput(std::string_view address, Stream stream, std::string_view bytes) override {
    std::lock_guard lock(mu_);
    seen_[{std::string(address), stream}].append(bytes);
    return OutputFlow::keepReading;
  }
  std::string seen(const std::string& address, Stream stream) {
    std::lock_guard lock(mu_);
    // A pair that was never heard gets an empty entry here, so silence reads as an empty string.
    return seen_[{address, stream}];
  }

 private:
  std::mutex mu_;
  std::map<std::pair<std::string, Stream>, std::string> seen_;
};

TEST(FleetRun, AnObserverHearsTheOutputAndTheRecordMayDropIt) {
  const std::string big(300'000, 'x');
  for (bool keep : {true, false}) {
    Fleet fleet({script(step::none, big, "warn\n", 0),
                 script(step::none, "small\n", std::string(70'000, 'e'), 1)});
    Collector collector;
    // A plain pointer: the collector is declared before the run and therefore outlives it.
    fleet.host->observer = &collector;
    fleet.host->keepOutput = keep;
    auto run = fleet.start();
    ASSERT_TRUE(run);
    auto got = drain(*run);
    ASSERT_EQ(got.size(), 2u);
    const std::string& a = fleet.plan.addresses[0];
    const std::string& b = fleet.plan.addresses[1];
    EXPECT_EQ(collector.seen(a, Stream::standardOutput), big) << keep;
    EXPECT_EQ(collector.seen(a, Stream::standardError), "warn\n") << keep;
    EXPECT_EQ(collector.seen(b, Stream::standardOutput), "small\n") << keep;
    EXPECT_EQ(collector.seen(b, Stream::standardError), std::string(70'000, 'e')) << keep;
    EXPECT_EQ(got.at(a).ExitCode, 0);
    EXPECT_EQ(got.at(b).ExitCode, 1);
    // Dropping the output empties the record only; the observer heard the same bytes in both
    // rounds and the exit codes stay.
    EXPECT_EQ(got.at(a).Result.bytes(Stream::standardOutput).size(), keep ? big.size() : 0u);
    EXPECT_EQ(got.at(b).Result.empty(), !keep);
  }
}

// Holds every host's output until told to let it through.
class Holder : public OutputObserver {
 public:
  OutputFlow onOutput(std::string_view, Stream, std::string_view bytes) override {
    // Counted even when the answer is hold. The final total of exactly 4 MiB therefore also shows
    // that a held piece is not delivered a second time.
    seen_ += bytes.size();
    return letThrough_ ? OutputFlow::keepReading : OutputFlow::hold;
  }
  void letThrough() { letThrough_ = true; }
  size_t seen() const { return seen_; }

 private:
  // Atomic because the test reads the count and flips the flag while the run is delivering output.
  std::atomic<size_t> seen_{0};
  std::atomic<bool> letThrough_{false};
};

TEST(FleetRun, AHeldHostIsReadNoFurtherUntilResumed) {
  const std::string big(4 << 20, 'x');
  Fleet fleet({script(step::none, big, "", 0)});
  Holder holder;
  fleet.host->observer = &holder;
  fleet.host->keepOutput = false;
  auto run = fleet.start();
  ASSERT_TRUE(run);
  // The limit turns a run that delivers nothing into a failed check instead of a hang.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (holder.seen() == 0 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_GT(holder.seen(), 0u);
  // Unheld, the 4 MiB would be read in a few milliseconds; held, the host stays where its
  // first piece left it, however long it waits.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // 256 KiB is a sixteenth of the 4 MiB sent: room for a first piece of any likely size, yet far
  // from the whole.
  EXPECT_LT(holder.seen(), size_t{256} << 10);
  // The flag has to change before the resume, or the next piece would be answered with hold again.
  holder.letThrough();
  run->resumeHeldOutput();
  auto got = drain(*run);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got.begin()->second.ExitCode, 0);
  EXPECT_EQ(holder.seen(), big.size());
}

TEST(FleetRun, CancelFromAnotherThreadEndsEveryHostWithItsRecord) {
  // One host runs and never ends; the other waits for its turn (-p 1) and is never started.
  Fleet fleet({script(step::running, "partial\n", "", 0), script(step::none, "", "", 0)});
  fleet.plan.parallel = 1;
  auto run = fleet.start();
  ASSERT_TRUE(run);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Waits until the first host's command is running, so that the cancellation strikes a live
  // session and not a connect.
  while (!fleet.peers[0]->stalled() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(fleet.peers[0]->stalled());
  // Cancels while this thread is taking records in drain, so next() is exercised against a
  // concurrent cancel().
  std::thread canceller([&] {
    run->cancel();
    run->cancel();  // a second call changes nothing
  });
  auto got = drain(*run);
  // Joined before the next ASSERT, since returning from the test with a joinable thread would
  // terminate the process.
  canceller.join();
  ASSERT_EQ(got.size(), 2u);
  for (const auto& [address, r] : got) {
    EXPECT_FALSE(r.Success) << address;
    EXPECT_EQ(r.ExitCode, VORNKilledExitCode) << address;
  }
}

TEST(FleetRun, ARunLeftBeforeItsEndStopsItsHosts) {
  Fleet fleet({script(step::running, "", "", 0), script(step::running, "", "", 0)});
  auto run = fleet.start();
  ASSERT_TRUE(run);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Both sessions must be up first; otherwise the reset could come before there was a connection
  // to close.
  while (!(fleet.peers[0]->stalled() && fleet.peers[1]->stalled()) &&
         std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  run.reset();  // no record taken: the hosts are cancelled and the loops stopped
  for (const auto& peer : fleet.peers) {
    // A peer notices the closed connection in its own time, so each one is polled with a fresh
    // limit.
    const auto gone = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!peer->clientGone() && std::chrono::steady_clock::now() < gone) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(peer->clientGone());
  }
}

}  // namespace
}  // namespace vorn
