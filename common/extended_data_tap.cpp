#include "common/extended_data_tap.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>

#include "common/os_error.hpp"
#include "common/pcap_records.hpp"

namespace common {
namespace {

// Enough of the data to tell one packet from another that merely has the same length.
constexpr size_t kHeadSize = 64;
constexpr off_t kPage = 4096;

}  // namespace

Expected<std::unique_ptr<ExtendedDataTap>> ExtendedDataTap::create() {
  std::unique_ptr<ExtendedDataTap> tap(new ExtendedDataTap());
  tap->memfd_.reset(memfd_create("vorn-extended-data", MFD_CLOEXEC));
  if (!tap->memfd_.valid()) return osError("memfd_create", errno);
  tap->file_ = ssh_pcap_file_new();
  if (tap->file_ == nullptr) return Error{"ssh_pcap_file_new: out of memory"};
  // libssh opens the capture by name; the memfd's own entry under /proc names the same file.
  const std::string path = "/proc/self/fd/" + std::to_string(tap->memfd_.get());
  if (ssh_pcap_file_open(tap->file_, path.c_str()) != SSH_OK) {
    return Error{"ssh_pcap_file_open: cannot open " + path};
  }
  return tap;
}

ExtendedDataTap::~ExtendedDataTap() {
  if (file_ != nullptr) ssh_pcap_file_free(file_);
}

std::optional<TappedConnection> ExtendedDataTap::attach(ssh_session session) {
  if (broken_) return std::nullopt;
  const int fd = ssh_get_fd(session);
  sockaddr_in local{};
  sockaddr_in remote{};
  socklen_t localLen = sizeof local;
  socklen_t remoteLen = sizeof remote;
  if (fd < 0 || getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLen) != 0 ||
      getpeername(fd, reinterpret_cast<sockaddr*>(&remote), &remoteLen) != 0 ||
      local.sin_family != AF_INET || remote.sin_family != AF_INET) {
    return std::nullopt;
  }
  TappedConnection c;
  c.localAddr = ntohl(local.sin_addr.s_addr);
  c.remoteAddr = ntohl(remote.sin_addr.s_addr);
  c.localPort = ntohs(local.sin_port);
  c.remotePort = ntohs(remote.sin_port);
  if (ssh_set_pcap_file(session, file_) != SSH_OK) return std::nullopt;
  // A connection that reuses the ends of one gone before starts with nothing seen.
  connections_[c] = Newest{};
  return c;
}

void ExtendedDataTap::detach(const TappedConnection& c) { connections_.erase(c); }

std::optional<uint32_t> ExtendedDataTap::claim(const TappedConnection& c, std::string_view data) {
  // libssh writes a packet's record before it acts on the packet, but through stdio: the
  // newest records may still sit in the stream's buffer, which only a flush of every stream
  // reaches (the stream itself is libssh's).
  std::fflush(nullptr);
  drain();
  auto it = connections_.find(c);
  if (broken_ || it == connections_.end()) return std::nullopt;
  Newest& n = it->second;
  if (!n.unclaimed || n.size != data.size() || data.substr(0, n.head.size()) != n.head) {
    return std::nullopt;
  }
  n.unclaimed = false;
  return n.type;
}

void ExtendedDataTap::drain() {
  if (broken_) {
    // The sessions still attached go on writing: give their pages back unread.
    struct stat st {};
    if (::fstat(memfd_.get(), &st) == 0) release(st.st_size);
    return;
  }
  // With no connection attached there is nothing to type, and sessions write little once their
  // commands are done: what they left is read with the next connection's packets.
  if (connections_.empty()) return;
  static thread_local std::array<char, 65536> chunk;
  for (;;) {
    const ssize_t got = ::pread(memfd_.get(), chunk.data(), chunk.size(), readAt_);
    if (got <= 0) break;
    readAt_ += got;
    pending_.append(chunk.data(), static_cast<size_t>(got));
    if (static_cast<size_t>(got) < chunk.size()) break;
  }
  std::string_view bytes = pending_;
  size_t used = 0;
  if (!headerSkipped_) {
    if (bytes.size() < kPcapFileHeaderSize) return;
    used = kPcapFileHeaderSize;
    headerSkipped_ = true;
  }
  const PcapReadResult r = readCapturedPackets(bytes.substr(used), [this](const CapturedPacket& p) {
    auto ext = parseExtendedData(p.payload);
    if (!ext) return;
    // Received packets only: they travel from the remote end to the local one.
    auto it = connections_.find(TappedConnection{p.dstAddr, p.srcAddr, p.dstPort, p.srcPort});
    if (it == connections_.end()) return;
    Newest& n = it->second;
    n.unclaimed = true;
    n.type = ext->type;
    n.size = ext->data.size();
    n.head.assign(ext->data.substr(0, kHeadSize));
  });
  if (r.broken) {
    // Nothing more can be told; every later claim keeps its data.
    broken_ = true;
    pending_.clear();
    pending_.shrink_to_fit();
    return;
  }
  pending_.erase(0, used + r.consumed);
  release(readAt_);
}

// Gives back the file's pages that lie wholly before `end`.
void ExtendedDataTap::release(off_t end) {
  const off_t to = end / kPage * kPage;
  if (to <= releasedTo_) return;
  fallocate(memfd_.get(), FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, releasedTo_, to - releasedTo_);
  releasedTo_ = to;
}

size_t ExtendedDataTap::heldBytes() const {
  struct stat st {};
  const size_t file = ::fstat(memfd_.get(), &st) == 0 ? static_cast<size_t>(st.st_blocks) * 512 : 0;
  return file + pending_.size();
}

}  // namespace common
