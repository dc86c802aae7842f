#include "vorn/report.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/write_all.hpp"

namespace vorn {
namespace {

// Errors are dropped; the report carries on regardless.
void writeAll(int fd, std::string_view data) {
  (void)common::writeAll(fd, data);
}

// A JSON report larger than this is written while it is being encoded.
constexpr size_t kSpillSize = 1 << 20;

// Gathers a result line's small pieces into one write; large pieces (chunks of a big output) are
// written as they stand instead of being copied together. A line shorter than kGather goes out in
// one write.
class CoalescingWriter {
 public:
  static constexpr size_t kGather = size_t{64} * 1024;
  explicit CoalescingWriter(int fd) : fd_(fd) {}
  ~CoalescingWriter() { flush(); }
  CoalescingWriter(const CoalescingWriter&) = delete;
  CoalescingWriter& operator=(const CoalescingWriter&) = delete;

  void put(std::string_view piece) {
    if (pending_.size() + piece.size() <= kGather) {
      pending_.append(piece);
      return;
    }
    flush();
    if (piece.size() >= kGather) {
      writeAll(fd_, piece);
    } else {
      pending_.append(piece);
    }
  }

 private:
  void flush() {
    if (pending_.empty()) return;
    writeAll(fd_, pending_);
    pending_.clear();
  }
  int fd_;
  std::string pending_;
};

}  // namespace

bool admits(::vorn::ResultType filter, bool success) {
  switch (filter) {
    case ::vorn::ResultType::resultSuccess:
      return success;
    case ::vorn::ResultType::resultFailure:
      return !success;
    case ::vorn::ResultType::resultDefault:
      break;
  }
  return true;
}

void writeReport(ReportOptions& opts, size_t total, ResultQueue& rc) {
  const TextMode mode{opts.line.smart, opts.line.disableColor};
  const int fd = opts.out.get();

  std::vector<result> admitted;
  int64_t nextId = 1;
  for (size_t taken = 0; taken < total; ++taken) {
    std::optional<result> got = rc.pop();
    if (!got) break;  // closed early: nothing more can arrive
    result& r = *got;
    if (!admits(opts.resultType, r.Success)) continue;
    r.Id = nextId++;
    if (opts.line.quiet) r.Result.clear();
    if (opts.json) {
      releaseUnshown(r, mode);
      admitted.push_back(std::move(r));
    } else {
      CoalescingWriter w(fd);
      writeResultLine(r, opts.line, [&w](std::string_view piece) { w.put(piece); });
    }
  }

  if (opts.json) {
    // Encoded record by record and written as it grows, each capture released once encoded:
    // the report never holds a second copy of the outputs. A report that fits in kSpillSize goes
    // out in one write.
    std::string doc = "[";
    const SpillFn spill = [fd](std::string& out) {
      if (out.size() < kSpillSize) return;
      writeAll(fd, out);
      out.clear();
    };
    for (size_t i = 0; i < admitted.size(); ++i) {
      if (i > 0) doc.push_back(',');
      appendResultJson(doc, admitted[i], mode, spill);
      admitted[i].Result.clear();
    }
    doc.append("]\n");
    writeAll(fd, doc);
  }
  // Standard output too: a reader waiting for end of file must see it now.
  opts.out.reset();
}

}  // namespace vorn
