#pragma once
// --outdir DIR: each host's standard output and standard error in DIR/HOST.out and DIR/HOST.err
// as they arrive (a host's bytes are never all held in memory), and DIR/%status, one line per
// host: its file name, its outcome, when vornx's own words stand for its output those, and
// "incomplete" when its files could not be written whole. HOST is the address as a safe file
// name (hostset/safe_name.hpp): no name leaves DIR.
//
// A write that fails (a full disk, a file swapped for a directory) costs that host's files only:
// its line says so, and every other host's files and the status file are still written. The
// status file of an earlier run is removed as the run starts, and the new one is put in place
// whole at the end, its room taken on the disk before the run: DIR never holds a status file
// that does not describe the files beside it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/expected.hpp"
#include "common/fd.hpp"
#include "core/host_output.hpp"
#include "results/record.hpp"
#include "vornx/replaced_file.hpp"

namespace vornx {

inline constexpr std::string_view kStatusName = "%status";

class OutputDir {
 public:
  // Makes DIR when it is missing and checks, before any host runs, that no file vornx would
  // write is there already (unless `overwrite`, which still replaces only regular files).
  static common::Expected<OutputDir> open(const std::string& dir,
                                          const std::vector<std::string>& addresses,
                                          bool overwrite);

  // The run is about to start: the new status file is made beside the old one and its room
  // taken, then the old one is removed.
  common::Status begin();
  // A piece of host `host`'s output: appended to its file, which is made on the first piece.
  // After a failure the host's files are left as they are.
  common::Status write(uint32_t host, vorn::Stream stream, std::string_view bytes);
  // The host is done: both its files exist (empty when it printed nothing) and are closed; its
  // line of the status file is kept. `toolText` is what vornx says instead of output.
  common::Status finish(uint32_t host, const results::Record& record, std::string_view toolText);
  // Whether a write of the host's files failed: they may be missing or cut short.
  bool incomplete(uint32_t host) const { return incomplete_.count(host) != 0; }
  // Puts DIR/%status in place.
  common::Status close();

  const std::string& dir() const { return dir_; }

 private:
  OutputDir(std::string dir, common::UniqueFd dirFd, std::vector<std::string> names,
            bool overwrite);
  common::Expected<int> file(uint32_t host, bool error);
  common::Expected<common::UniqueFd> create(const std::string& name) const;
  // Marks the host incomplete when `st` is a failure; returns it.
  common::Status kept(uint32_t host, common::Status st);

  std::string dir_;
  common::UniqueFd dirFd_;
  std::vector<std::string> names_;  // each host's safe name
  bool overwrite_ = false;
  struct Open {
    common::UniqueFd output, error;
  };
  std::unordered_map<uint32_t, Open> open_;  // hosts running with a file open
  std::unordered_set<uint32_t> incomplete_;
  std::optional<ReplacedFile> statusFile_;
  std::string status_;
};

}  // namespace vornx
