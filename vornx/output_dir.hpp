#pragma once
// --outdir DIR: each host's standard output and standard error in DIR/HOST.out and DIR/HOST.err
// as they arrive (a host's bytes are never all held in memory), and DIR/%status, one line per
// host: its file name, its outcome and, when vornx's own words stand for its output, those.
// HOST is the address as a safe file name (hostset/safe_name.hpp): no name leaves DIR.
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/expected.hpp"
#include "common/fd.hpp"
#include "core/host_output.hpp"
#include "results/record.hpp"

namespace vornx {

inline constexpr std::string_view kStatusName = "%status";

class OutputDir {
 public:
  // Makes DIR when it is missing and checks, before any host runs, that no file vornx would
  // write is there already (unless `overwrite`, which still replaces only regular files).
  static common::Expected<OutputDir> open(const std::string& dir,
                                          const std::vector<std::string>& addresses,
                                          bool overwrite);

  // A piece of host `host`'s output: appended to its file, which is made on the first piece.
  common::Status write(uint32_t host, vorn::Stream stream, std::string_view bytes);
  // The host is done: both its files exist (empty when it printed nothing) and are closed; its
  // line of the status file is kept. `toolText` is what vornx says instead of output.
  common::Status finish(uint32_t host, const results::Record& record, std::string_view toolText);
  // Writes DIR/%status.
  common::Status close();

 private:
  OutputDir(std::string dir, common::UniqueFd dirFd, std::vector<std::string> names,
            bool overwrite);
  common::Expected<int> file(uint32_t host, bool error);
  common::Expected<common::UniqueFd> create(const std::string& name) const;

  std::string dir_;
  common::UniqueFd dirFd_;
  std::vector<std::string> names_;  // each host's safe name
  bool overwrite_ = false;
  struct Open {
    common::UniqueFd output, error;
  };
  std::unordered_map<uint32_t, Open> open_;  // hosts running with a file open
  std::string status_;
};

}  // namespace vornx
