#pragma once
// Sets the process-wide painting decision for one test and puts the old one back after it.
#include "common/palette.hpp"

class ScopedPainting {
 public:
  explicit ScopedPainting(bool active) : old_(common::paintingActive()) {
    common::setPaintingForTest(active);
  }
  ~ScopedPainting() { common::setPaintingForTest(old_); }
  ScopedPainting(const ScopedPainting&) = delete;
  ScopedPainting& operator=(const ScopedPainting&) = delete;

 private:
  bool old_;
};
