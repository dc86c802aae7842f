#pragma once
// Tells the type of each piece of extended data a session receives. libssh hands data of every
// extended type to the channel callback as standard error and drops the type on the way; the
// cleartext packet capture it can write for a session still carries it. The tap gives libssh a
// capture file in memory, reads it back as it grows and keeps, per connection, the newest
// extended data seen, which is the packet whose data the callback is being handed.
//
// One tap serves the sessions of one thread; it must outlive every session attached to it.
// Only IPv4 connections can be attached: libssh's capture writes IPv4 frames only.
#include <libssh/libssh.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "common/expected.hpp"
#include "common/fd.hpp"

namespace common {

// A connection as its capture records name it.
struct TappedConnection {
  uint32_t localAddr = 0;
  uint32_t remoteAddr = 0;
  uint16_t localPort = 0;
  uint16_t remotePort = 0;
  auto tie() const { return std::tie(localAddr, remoteAddr, localPort, remotePort); }
  bool operator<(const TappedConnection& o) const { return tie() < o.tie(); }
};

class ExtendedDataTap {
 public:
  // Fails where no capture file can be made (no memfd, no /proc), e.g. "memfd_create: ...".
  static Expected<std::unique_ptr<ExtendedDataTap>> create();
  ~ExtendedDataTap();
  ExtendedDataTap(const ExtendedDataTap&) = delete;
  ExtendedDataTap& operator=(const ExtendedDataTap&) = delete;

  // Captures the connected session's packets from now on. Nothing for a connection that is not
  // IPv4. Attach after authentication, so that no credential ever passes through the capture.
  std::optional<TappedConnection> attach(ssh_session session);
  // Stops following the connection (its session may go on writing until it is freed).
  void detach(const TappedConnection& c);

  // The type of the extended data that libssh is handing over right now: the connection's
  // newest extended data packet, if it was not claimed before and carries `data`. Nothing when
  // that cannot be told (the capture lost a packet); the caller then keeps the data.
  std::optional<uint32_t> claim(const TappedConnection& c, std::string_view data);

  // Reads what has been captured so far, so that memory holds only the unread tail; the owner
  // calls it now and then even when nothing is claimed.
  void drain();
  // Memory the capture holds now: the file's pages not yet given back and the unread tail.
  size_t heldBytes() const;

 private:
  struct Newest {
    bool unclaimed = false;
    uint32_t type = 0;
    size_t size = 0;
    std::string head;  // the first bytes of the data
  };

  ExtendedDataTap() = default;
  void release(off_t end);

  UniqueFd memfd_;
  ssh_pcap_file file_ = nullptr;
  off_t readAt_ = 0;
  off_t releasedTo_ = 0;
  bool headerSkipped_ = false;
  bool broken_ = false;
  std::string pending_;  // read but not yet a whole record
  std::map<TappedConnection, Newest> connections_;
};

}  // namespace common
