/*
 * Builds capture streams byte by byte and checks what readCapturedPackets and parseExtendedData
 * make of them. The helpers nest: extended makes an SSH message, frame wraps a payload in IPv4,
 * TCP and SSH packet framing, and record puts a capture record header in front. readAll runs the
 * reader over the bytes and collects the packets it reports. The tests then look at those packets,
 * at how many bytes were consumed, and at the broken flag, which tells a damaged stream from one
 * that is merely incomplete.
 */
#include "common/pcap_records.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/ssh_wire.hpp"

namespace {

using common::CapturedPacket;
using common::readCapturedPackets;
using namespace std::string_literals;
using namespace std::string_view_literals;

void putU16(std::string& out, uint16_t v) {
  out.push_back(static_cast<char>(v >> 8));
  out.push_back(static_cast<char>(v & 0xff));
}

// An SSH packet as libssh's capture frames it: IPv4 and TCP headers without options, then the
// packet's length, its padding length, the payload and the padding.
std::string frame(std::string_view payload, uint32_t src = 0x7f000001, uint16_t srcPort = 22,
                  uint32_t dst = 0x7f000002, uint16_t dstPort = 40000, uint8_t padding = 4) {
  // The s suffix keeps the NUL byte; a plain literal would end at it and shift every later offset.
  std::string f = "\x45\x00"s;
  putU16(f, 0);  // total length, not read
  f += "\x00\x01\x00\x00\x40\x06\x00\x00"sv;  // id, fragment, TTL, protocol TCP, checksum
  common::putU32(f, src);
  common::putU32(f, dst);
  putU16(f, srcPort);
  putU16(f, dstPort);
  // Sequence and acknowledgement numbers, then 0x50 for a TCP header of five 32-bit words, flags
  // and window, then checksum and urgent pointer. The two headers take 40 bytes, so the SSH length
  // sits at offsets 40 to 43.
  f += std::string(8, '\0') + "\x50\x18\xff\xff"s + std::string(4, '\0');
  // The length covers the padding length byte, the payload and the padding, but not itself: a
  // one-byte payload with 4 bytes of padding gives 6.
  common::putU32(f, static_cast<uint32_t>(1 + payload.size() + padding));
  f.push_back(static_cast<char>(padding));
  f += payload;
  f += std::string(padding, 'p');
  return f;
}

// The header is 16 bytes: the moment, the stored length, the length on the wire. A positive
// wireExtra makes the wire length the larger one, as for a packet that was stored only in part.
std::string record(std::string_view frameBytes, int64_t wireExtra = 0) {
  std::string r(8, '\0');  // the moment, not read
  common::putU32(r, static_cast<uint32_t>(frameBytes.size()));
  common::putU32(r, static_cast<uint32_t>(frameBytes.size() + wireExtra));
  return r + std::string(frameBytes);
}

std::string extended(uint32_t channel, uint32_t type, std::string_view data) {
  std::string p = "\x5f"s;
  common::putU32(p, channel);
  common::putU32(p, type);
  common::putStr(p, data);
  return p;
}

// The payloads in the result are views into bytes, so the caller must keep that buffer alive while
// it looks at them.
std::vector<CapturedPacket> readAll(std::string_view bytes, common::PcapReadResult& r) {
  std::vector<CapturedPacket> seen;
  r = readCapturedPackets(bytes, [&](const CapturedPacket& p) { seen.push_back(p); });
  return seen;
}

TEST(CapturedPackets, WholeRecordsAreReadAndTheirEndsNamed) {
  const std::string a = record(frame("\x5e-stdout"sv, 0x7f000001, 22, 0x7f000002, 40000));
  const std::string b = record(frame(extended(0, 2, "B\n"), 0x0a000001, 2222, 0x0a000002, 51000));
  const std::string stream = a + b;
  common::PcapReadResult r;
  auto seen = readAll(stream, r);
  EXPECT_FALSE(r.broken);
  EXPECT_EQ(r.consumed, stream.size());
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].payload, "\x5e-stdout");
  EXPECT_EQ(seen[0].srcAddr, 0x7f000001u);
  EXPECT_EQ(seen[0].srcPort, 22);
  EXPECT_EQ(seen[0].dstAddr, 0x7f000002u);
  EXPECT_EQ(seen[0].dstPort, 40000);
  EXPECT_EQ(seen[1].srcAddr, 0x0a000001u);
  EXPECT_EQ(seen[1].srcPort, 2222);
  EXPECT_EQ(seen[1].dstPort, 51000);
  auto ext = common::parseExtendedData(seen[1].payload);
  ASSERT_TRUE(ext);
  EXPECT_EQ(ext->type, 2u);
  EXPECT_EQ(ext->data, "B\n");
}

// A writer still at work leaves the stream cut anywhere: only whole records are taken, and the
// rest is read again once it is complete.
TEST(CapturedPackets, AStreamCutAnywhereYieldsOnlyWholeRecords) {
  const std::string a = record(frame(extended(7, 1, "first")));
  const std::string b = record(frame(extended(7, 3, std::string(300, 'x'))));
  const std::string stream = a + b;
  for (size_t cut = 0; cut <= stream.size(); ++cut) {
    common::PcapReadResult r;
    auto seen = readAll(std::string_view(stream).substr(0, cut), r);
    // One byte short of a.size() gives 0 records, a.size() itself gives 1, and only the full
    // length gives 2.
    const size_t whole = cut >= stream.size() ? 2 : cut >= a.size() ? 1 : 0;
    ASSERT_EQ(seen.size(), whole) << "cut at " << cut;
    // The count stops at a record boundary, so a reader can go on from there with the bytes that
    // follow.
    EXPECT_EQ(r.consumed, whole == 2 ? stream.size() : whole == 1 ? a.size() : 0u);
    EXPECT_FALSE(r.broken);
  }
}

TEST(CapturedPackets, RecordsWithoutAWholePacketArePassedOver) {
  std::string notIpv4 = frame("\x5e"sv);
  notIpv4[0] = 0x60;
  std::string notTcp = frame("\x5e"sv);
  notTcp[9] = 17;
  std::string longerThanFrame = frame("\x5e"sv);
  // Offset 43 is the low byte of the SSH length: it goes from 6 to 127 while only 6 bytes follow.
  longerThanFrame[43] = 0x7f;  // the SSH length claims more than the record holds
  const std::string cases[] = {
      record(notIpv4),
      record(notTcp),
      record(longerThanFrame),
      record(frame("\x5e"sv).substr(0, 30)),  // shorter than the two headers
      record(frame("\x5e-cut"sv), 100),       // cut to the snapshot length
  };
  const std::string good = record(frame("\x5eok"sv));
  // The good record behind each bad one shows that the reader steps over exactly one record and
  // finds the next header.
  for (const auto& c : cases) {
    const std::string stream = c + good;  // the packets seen view it
    common::PcapReadResult r;
    auto seen = readAll(stream, r);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].payload, "\x5eok");
    EXPECT_EQ(r.consumed, stream.size());
  }
}

TEST(CapturedPackets, AHeaderNoWriterProducesBreaksTheStream) {
  // Both lengths are equal here, so only the upper bound on a record is violated; the second
  // header violates only the rule that no more is stored than was on the wire.
  std::string tooLong(8, '\0');
  common::putU32(tooLong, common::kMaxPcapRecord + 1);
  common::putU32(tooLong, common::kMaxPcapRecord + 1);
  std::string storedBeyondWire(8, '\0');
  common::putU32(storedBeyondWire, 100);
  common::putU32(storedBeyondWire, 99);
  const std::string before = record(frame("\x5e"sv));
  for (const auto& bad : {tooLong, storedBeyondWire}) {
    // The zeros supply the 100 bytes the second header asks for, so it is the header that breaks
    // the stream and not missing data.
    const std::string stream = before + bad + std::string(200, '\0');
    common::PcapReadResult r;
    auto seen = readAll(stream, r);
    EXPECT_TRUE(r.broken);
    EXPECT_EQ(seen.size(), 1u);
  }
}

TEST(ExtendedData, OnlyAWholeExtendedDataMessageIsRead) {
  const std::string whole = extended(3, 4294967295u, "data");
  auto ext = common::parseExtendedData(whole);
  ASSERT_TRUE(ext);
  EXPECT_EQ(ext->channel, 3u);
  EXPECT_EQ(ext->type, 4294967295u);
  EXPECT_EQ(ext->data, "data");
  EXPECT_TRUE(common::parseExtendedData(extended(0, 1, "")));
  // Each proper prefix must fail, the empty one included.
  for (size_t cut = 0; cut < whole.size(); ++cut) {
    EXPECT_FALSE(common::parseExtendedData(std::string_view(whole).substr(0, cut))) << cut;
  }
  std::string data = whole;
  data[0] = 94;  // SSH_MSG_CHANNEL_DATA
  EXPECT_FALSE(common::parseExtendedData(data));
}

}  // namespace
