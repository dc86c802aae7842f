#include "common/pcap_records.hpp"

#include "common/ssh_wire.hpp"

namespace common {
namespace {

constexpr size_t kRecordHeaderSize = 16;  // seconds, microseconds, stored length, wire length
constexpr size_t kIpv4HeaderSize = 20;    // libssh writes no IP options
constexpr size_t kTcpHeaderSize = 20;     // nor TCP options
constexpr uint8_t kTcp = 6;
constexpr uint8_t kMsgChannelExtendedData = 95;

uint32_t be32(const unsigned char* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}
uint16_t be16(const unsigned char* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

// The SSH packet inside one frame: after the length and the padding length, up to the padding.
std::optional<CapturedPacket> framePacket(std::string_view frame) {
  const auto* p = reinterpret_cast<const unsigned char*>(frame.data());
  if (frame.size() < kIpv4HeaderSize + kTcpHeaderSize + 5) return std::nullopt;
  if (p[0] != 0x45 || p[9] != kTcp) return std::nullopt;
  CapturedPacket packet;
  packet.srcAddr = be32(p + 12);
  packet.dstAddr = be32(p + 16);
  packet.srcPort = be16(p + kIpv4HeaderSize);
  packet.dstPort = be16(p + kIpv4HeaderSize + 2);
  std::string_view ssh = frame.substr(kIpv4HeaderSize + kTcpHeaderSize);
  const auto* s = reinterpret_cast<const unsigned char*>(ssh.data());
  const uint32_t length = be32(s);  // counts the padding length byte, the payload, the padding
  const uint8_t padding = s[4];
  if (length > ssh.size() - 4 || padding >= length) return std::nullopt;
  packet.payload = ssh.substr(5, length - 1 - padding);
  return packet;
}

}  // namespace

PcapReadResult readCapturedPackets(std::string_view bytes,
                                   const std::function<void(const CapturedPacket&)>& onPacket) {
  PcapReadResult r;
  while (bytes.size() - r.consumed >= kRecordHeaderSize) {
    const auto* h = reinterpret_cast<const unsigned char*>(bytes.data() + r.consumed);
    const uint32_t stored = be32(h + 8);
    const uint32_t wire = be32(h + 12);
    if (stored > kMaxPcapRecord || stored > wire) {
      r.broken = true;
      return r;
    }
    if (bytes.size() - r.consumed - kRecordHeaderSize < stored) break;
    // A record cut to the snapshot length holds no whole packet.
    if (stored == wire) {
      if (auto packet = framePacket(bytes.substr(r.consumed + kRecordHeaderSize, stored))) {
        onPacket(*packet);
      }
    }
    r.consumed += kRecordHeaderSize + stored;
  }
  return r;
}

std::optional<ExtendedData> parseExtendedData(std::string_view payload) {
  if (payload.empty() || static_cast<uint8_t>(payload[0]) != kMsgChannelExtendedData) {
    return std::nullopt;
  }
  WireReader in(payload.substr(1));
  ExtendedData d;
  if (!in.u32(d.channel) || !in.u32(d.type) || !in.str(d.data)) return std::nullopt;
  return d;
}

}  // namespace common
