#include "vornx/json_spool.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "common/os_error.hpp"
#include "common/write_all.hpp"
#include "render/report_json.hpp"

namespace vornx {
namespace {

// How much of a line is gathered before it is written: what vornx holds of a host's output at
// a time.
constexpr size_t kSlice = size_t{64} << 10;

// A file without a name, where the file system allows; else one named only for an instant.
common::Expected<common::UniqueFd> openUnnamed(const std::string& dir) {
  common::UniqueFd fd(::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  if (fd.valid()) return fd;
  std::string path = dir + "/vornx-spool-XXXXXX";
  fd.reset(::mkostemp(path.data(), O_CLOEXEC));
  if (!fd.valid()) return common::Error{"spool in " + dir + ": " + common::errnoText(errno)};
  ::unlink(path.c_str());
  return fd;
}

}  // namespace

std::string temporaryDirectory() {
  const char* dir = ::getenv("TMPDIR");
  return dir != nullptr && *dir != '\0' ? dir : "/tmp";
}

JsonSpool::JsonSpool(std::string dir) : dir_(std::move(dir)) {}

common::Status JsonSpool::add(uint32_t host, vorn::Stream stream, std::string_view bytes) {
  if (bytes.empty()) return {};
  auto it = hosts_.find(host);
  if (it == hosts_.end()) {
    auto file = openUnnamed(dir_);
    if (!file) return common::Error{file.error()};
    it = hosts_.emplace(host, Spooled{std::move(*file), 0, {}}).first;
  }
  Spooled& s = it->second;
  if (s.cut) return {};  // told when it happened
  if (!common::writeAll(s.file.get(), bytes)) {
    // What part of the piece reached the file is not known: the host's output ends before it.
    s.cut = true;
    return common::Error{"spool in " + dir_ + ": " + common::errnoText(errno)};
  }
  if (!s.stretches.empty() && s.stretches.back().stream == stream) {
    s.stretches.back().size += bytes.size();
  } else {
    s.stretches.push_back(Stretch{stream, s.size, bytes.size()});
  }
  s.size += bytes.size();
  return {};
}

common::Status JsonSpool::writeLine(uint32_t host, const vorn::result& r, const Write& write) {
  Spooled spooled;
  if (auto it = hosts_.find(host); it != hosts_.end()) {
    spooled = std::move(it->second);
    hosts_.erase(it);
  }
  int readFailed = 0;  // the first errno
  bool writing = true;
  std::array<char, kSlice> buffer{};
  // Calls `each` with the file's bytes in [offset, offset + size), a slice at a time.
  const auto readBack = [&](uint64_t offset, uint64_t size, const vorn::PieceFn& each) {
    while (size > 0 && readFailed == 0) {
      const size_t want = static_cast<size_t>(std::min<uint64_t>(size, buffer.size()));
      const ssize_t n = ::pread(spooled.file.get(), buffer.data(), want, static_cast<off_t>(offset));
      if (n <= 0) {
        readFailed = n < 0 ? errno : EIO;
        return;
      }
      each(std::string_view(buffer.data(), static_cast<size_t>(n)));
      offset += static_cast<uint64_t>(n);
      size -= static_cast<uint64_t>(n);
    }
  };
  const auto streamOf = [&](vorn::Stream stream) {
    uint64_t size = 0;
    for (const Stretch& s : spooled.stretches) size += s.stream == stream ? s.size : 0;
    return std::pair{size, vorn::PieceWalk([&, stream](const vorn::PieceFn& each) {
                       for (const Stretch& s : spooled.stretches) {
                         if (s.stream == stream) readBack(s.offset, s.size, each);
                       }
                     })};
  };
  std::string line;
  const vorn::SpillFn spill = [&](std::string& o) {
    if (o.size() < kSlice) return;
    writing = writing && write(o);
    o.clear();
  };

  // What vorn shows without colour: both streams as they came (the file, in order) less a
  // final newline, then the tool's words on a line of their own.
  uint64_t shown = spooled.size;
  if (shown > 0) {
    char last = 0;
    if (::pread(spooled.file.get(), &last, 1, static_cast<off_t>(shown - 1)) == 1 && last == '\n') {
      --shown;
    }
  }
  const vorn::ChunkedBytes& tool = r.Result.bytes(vorn::Stream::tool);
  const bool toolWords = std::any_of(r.Result.runs().begin(), r.Result.runs().end(),
                                     [](const auto& run) { return run.stream == vorn::Stream::tool; });
  const uint64_t resultSize = shown + (toolWords && shown > 0 ? 1 : 0) + tool.size();
  vorn::appendResultJson(line, r, [&](std::string& o) {
    vorn::appendJsonString(
        o, static_cast<size_t>(resultSize),
        [&](const vorn::PieceFn& each) {
          readBack(0, shown, each);
          if (toolWords && shown > 0) each("\n");
          tool.forEach(each);
        },
        spill);
  });
  // vorn's object ends with its last field; the streams follow as two more.
  line.pop_back();
  for (const auto& [name, stream] :
       {std::pair{",\"stdout\":", vorn::Stream::standardOutput},
        std::pair{",\"stderr\":", vorn::Stream::standardError}}) {
    line += name;
    const auto [size, walk] = streamOf(stream);
    vorn::appendJsonString(line, static_cast<size_t>(size), walk, spill);
  }
  line += "}\n";
  if (writing) (void)write(line);
  if (readFailed != 0) {
    return common::Error{"spool in " + dir_ + ": " + common::errnoText(readFailed)};
  }
  if (spooled.cut) {
    return common::Error{"spool in " + dir_ + ": the output of " + r.Address +
                         " in its line is cut short"};
  }
  return {};
}

}  // namespace vornx
