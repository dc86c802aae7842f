#pragma once
// The packet capture libssh writes for a session when given a capture file: a classic pcap
// stream in big-endian order whose records are raw IPv4 frames, each a made-up TCP header around
// one cleartext SSH packet (its length, its padding length, the payload). Read from a stream
// that may stop in the middle of a record, as a writer still at work leaves it.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

namespace common {

constexpr size_t kPcapFileHeaderSize = 24;

// One SSH packet and the connection it travelled on, as its frame names the two ends.
struct CapturedPacket {
  uint32_t srcAddr = 0;  // IPv4 addresses as numbers (127.0.0.1 is 0x7f000001)
  uint32_t dstAddr = 0;
  uint16_t srcPort = 0;
  uint16_t dstPort = 0;
  std::string_view payload;  // the message number first
};

// A record longer than this is not one libssh writes (its packets stay below 256 KiB): the
// stream is not what it should be.
constexpr uint32_t kMaxPcapRecord = 512 * 1024;

struct PcapReadResult {
  size_t consumed = 0;  // whole records at the front, the rest is still being written
  bool broken = false;  // a record header no writer of this format produces
};

// Calls `onPacket` for each whole record at the front of `bytes` (which start at a record, after
// the file header). A whole record that does not hold an SSH packet in a frame as libssh
// writes it is passed over.
PcapReadResult readCapturedPackets(std::string_view bytes,
                                   const std::function<void(const CapturedPacket&)>& onPacket);

// The fields of SSH_MSG_CHANNEL_EXTENDED_DATA (RFC 4254 section 5.2), if `payload` is one.
struct ExtendedData {
  uint32_t channel = 0;
  uint32_t type = 0;
  std::string_view data;
};
std::optional<ExtendedData> parseExtendedData(std::string_view payload);

}  // namespace common
