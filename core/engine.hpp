#pragma once
// The loops of one run and the admission of its hosts to them. When a host finishes on a loop,
// its record goes to the report's queue and the next hosts are admitted, each to the least
// loaded loop; the pause between groups is a loop timer. No thread of its own.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/expected.hpp"
#include "common/name_sources.hpp"
#include "core/admission.hpp"
#include "core/admission_plan.hpp"
#include "core/host_settings.hpp"
#include "core/loop.hpp"
#include "core/result.hpp"

namespace vorn {

class Engine final : public LoopOwner {
 public:
  // What the run gives its loops besides the hosts' settings.
  struct Resources {
    int loops = 1;
    // Where names are looked up besides DNS, read once for the run; shared by every loop.
    std::shared_ptr<const common::NameSources> nameSources;
  };

  // Starts the loops (at least one), or says why they could not be started. Nothing is admitted
  // before start(). `plan` outlives the engine.
  static common::Expected<std::unique_ptr<Engine>> create(
      const AdmissionPlan& plan, const std::shared_ptr<const HostSettings>& settings,
      const Resources& resources, ResultQueue& records);
  ~Engine() override;
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Admits the first hosts.
  void start();
  // Any thread: the run was cancelled. Every host not yet admitted gets its killed record
  // here, and every loop ends its hosts as killed.
  void cancel();
  // Any thread: hosts whose output the observer held read on.
  void resumeHeldOutput();

 private:
  Engine(const AdmissionPlan& plan, ResultQueue& records);
  void hostFinished(result record) override;
  void wakeUp() override;
  void admit();

  Admission admission_;
  ResultQueue& records_;
  // Last: the loops stop, and their hosts go, before what they report to.
  std::vector<std::unique_ptr<Loop>> loops_;
};

}  // namespace vorn
