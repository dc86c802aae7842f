/*
 * Spreads the hosts of a run over its loops and refills them as hosts finish. start(), a finished
 * host and a loop's wake-up all lead to admit(), which asks the admission what may start now and
 * when to ask again.
 */
#include "core/engine.hpp"

#include <algorithm>

#include "core/host_outcome.hpp"

namespace vorn {

Engine::Engine(const AdmissionPlan& plan, ResultQueue& records)
    : admission_(plan.addresses, plan.parallel, plan.pause), records_(records) {}

common::Expected<std::unique_ptr<Engine>> Engine::create(
    const AdmissionPlan& plan, const std::shared_ptr<const HostSettings>& settings,
    const Resources& resources, ResultQueue& records) {
  std::unique_ptr<Engine> engine(new Engine(plan, records));
  // At least one loop is created even for a count of 0 or less; admit() relies on that when it
  // takes loops_.front().
  for (int i = 0; i < std::max(1, resources.loops); ++i) {
    auto loop = Loop::create(settings, *engine, resources.nameSources);
    if (!loop) return common::Error{loop.error()};
    engine->loops_.push_back(std::move(*loop));
  }
  return engine;
}

Engine::~Engine() {
  loops_.clear();
}

void Engine::start() {
  admit();
}

void Engine::admit() {
  auto admitted = admission_.admit(Admission::Clock::now());
  for (const auto& t : admitted.start) {
    Loop* best = loops_.front().get();
    for (auto& l : loops_) {
      // The strict comparison keeps the earlier loop on a tie: loads of 2, 1 and 1 pick the second
      // loop.
      if (l->load() < best->load()) best = l.get();
    }
    best->submit(Loop::Start{t.id, *t.address, Timestamp::now()});
  }
  if (admitted.wake) loops_.front()->wakeAt(*admitted.wake);
}

void Engine::hostFinished(result record) {
  records_.push(std::move(record));
  // The finished host's place is given back before admitting, so that the next host can take it in
  // this same call.
  admission_.release();
  admit();
}

void Engine::wakeUp() {
  admit();
}

void Engine::resumeHeldOutput() {
  for (auto& l : loops_) l->resumeHeldOutput();
}

void Engine::cancel() {
  for (const auto& t : admission_.cancel()) {
    const Timestamp now = Timestamp::now();
    records_.push(
        finishRecord(*t.address, HostTimes{now, {}, now}, HostOutcome{HostEnd::cancelled, {}, {}}));
  }
  for (auto& l : loops_) l->cancel();
}

}  // namespace vorn
