// SHA1_Init and SHA1_Transform are deprecated in OpenSSL 3, but only they let us start from the
// digest state after an HMAC key block and run single compressions: a hashed-name lookup then
// costs two SHA-1 blocks per line instead of a full EVP HMAC set-up, which matters for thousands
// of hosts against a file of tens of thousands of hashed lines.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "common/known_hosts.hpp"

#include <fcntl.h>
#include <openssl/sha.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <shared_mutex>

#include "common/base64.hpp"
#include "common/fd.hpp"
#include "common/folded_names.hpp"
#include "common/os_error.hpp"
#include "common/read_all.hpp"
#include "common/ssh_pattern.hpp"
#include "common/ssh_wire.hpp"
#include "common/utf8.hpp"

namespace common {

// Only the chaining values after the key blocks are kept (60 bytes a line): the message blocks
// that follow are the same for every line and are built once per lookup.
struct KnownHosts::HashedLine {
  uint32_t inner[5];  // after the key xor ipad block
  uint32_t outer[5];  // after the key xor opad block
  uint32_t hash[5];   // the listed HMAC as big-endian words
  uint32_t entry;
};

struct KnownHosts::Found {
  std::shared_mutex lock;
  FoldedNameMap<std::vector<uint32_t>> byName;  // by lookup name, already in lower case
  std::atomic<size_t> hashedPasses{0};
};

KnownHosts::KnownHosts() : found_(std::make_unique<Found>()) {}
KnownHosts::KnownHosts(KnownHosts&&) noexcept = default;
KnownHosts& KnownHosts::operator=(KnownHosts&&) noexcept = default;
KnownHosts::~KnownHosts() = default;

namespace {

bool isBlank(char c) {
  return c == ' ' || c == '\t';
}

// The next blank-separated field of `line`, consuming it and the blanks before it.
std::string_view nextField(std::string_view& line) {
  size_t start = 0;
  while (start < line.size() && isBlank(line[start])) start++;
  size_t end = start;
  while (end < line.size() && !isBlank(line[end])) end++;
  std::string_view field = line.substr(start, end - start);
  line.remove_prefix(end);
  return field;
}

// The key type named inside an SSH public key blob.
std::string_view blobType(std::string_view blob) {
  std::string_view type;
  if (!WireReader(blob).str(type)) return {};
  return type;
}

uint32_t loadBigEndian(const unsigned char* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

void storeBigEndian(uint32_t v, unsigned char* p) {
  p[0] = static_cast<unsigned char>(v >> 24);
  p[1] = static_cast<unsigned char>(v >> 16);
  p[2] = static_cast<unsigned char>(v >> 8);
  p[3] = static_cast<unsigned char>(v);
}

void setChain(SHA_CTX& ctx, const uint32_t (&h)[5]) {
  ctx.h0 = h[0];
  ctx.h1 = h[1];
  ctx.h2 = h[2];
  ctx.h3 = h[3];
  ctx.h4 = h[4];
}

void getChain(const SHA_CTX& ctx, uint32_t (&h)[5]) {
  h[0] = ctx.h0;
  h[1] = ctx.h1;
  h[2] = ctx.h2;
  h[3] = ctx.h3;
  h[4] = ctx.h4;
}

// The chaining values after one key block.
void chainAfter(const unsigned char (&block)[SHA_CBLOCK], uint32_t (&out)[5]) {
  SHA_CTX ctx;
  SHA1_Init(&ctx);
  SHA1_Transform(&ctx, block);
  getChain(ctx, out);
}

// One SHA-1 compression of `block` from the chaining values `from` into `to`.
void compress(const uint32_t (&from)[5], const unsigned char* block, uint32_t (&to)[5]) {
  SHA_CTX ctx;
  setChain(ctx, from);
  SHA1_Transform(&ctx, block);
  getChain(ctx, to);
}

// The final block of a SHA-1 message whose last `tailLen` bytes (< 56) follow `prefixBytes`
// bytes already compressed: the tail, the 0x80 marker, zeros and the length in bits.
void finalBlock(const unsigned char* tail, size_t tailLen, uint64_t prefixBytes,
                unsigned char (&block)[SHA_CBLOCK]) {
  std::memset(block, 0, sizeof block);
  std::memcpy(block, tail, tailLen);
  block[tailLen] = 0x80;
  const uint64_t bits = (prefixBytes + tailLen) * 8;
  storeBigEndian(static_cast<uint32_t>(bits >> 32), block + 56);
  storeBigEndian(static_cast<uint32_t>(bits), block + 60);
}

// HMAC-SHA1 from the lines' key states. A name that fits one block (all but the very longest)
// costs exactly two compressions; longer ones take the general path.
void hmacFromStates(const uint32_t (&inner)[5], const uint32_t (&outer)[5],
                    const unsigned char* innerBlock, const std::string& name, uint32_t (&out)[5]) {
  uint32_t mid[5];
  if (innerBlock != nullptr) {
    compress(inner, innerBlock, mid);
  } else {
    SHA_CTX ctx;
    SHA1_Init(&ctx);
    setChain(ctx, inner);
    ctx.Nl = SHA_CBLOCK * 8;  // the key block already hashed
    SHA1_Update(&ctx, name.data(), name.size());
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1_Final(digest, &ctx);
    for (size_t i = 0; i < 5; i++) mid[i] = loadBigEndian(digest + 4 * i);
  }
  unsigned char digest[SHA_DIGEST_LENGTH];
  for (size_t i = 0; i < 5; i++) storeBigEndian(mid[i], digest + 4 * i);
  unsigned char outerBlock[SHA_CBLOCK];
  finalBlock(digest, sizeof digest, SHA_CBLOCK, outerBlock);
  compress(outer, outerBlock, out);
}

}  // namespace

void KnownHosts::addLine(std::string_view hosts, Entry entry) {
  const uint32_t id = static_cast<uint32_t>(entries_.size());

  if (hosts.substr(0, 3) == "|1|") {
    std::string_view rest = hosts.substr(3);
    size_t bar = rest.find('|');
    if (bar == std::string_view::npos) return;
    std::optional<std::string> salt = base64Decode(rest.substr(0, bar));
    std::optional<std::string> hash = base64Decode(rest.substr(bar + 1));
    if (!salt || !hash || salt->empty() || hash->size() != SHA_DIGEST_LENGTH) return;
    // RFC 2104: a key longer than the block is hashed first.
    unsigned char key[SHA_CBLOCK] = {};
    if (salt->size() > SHA_CBLOCK) {
      SHA1(reinterpret_cast<const unsigned char*>(salt->data()), salt->size(), key);
    } else {
      std::memcpy(key, salt->data(), salt->size());
    }
    unsigned char ipad[SHA_CBLOCK], opad[SHA_CBLOCK];
    for (size_t i = 0; i < SHA_CBLOCK; i++) {
      ipad[i] = key[i] ^ 0x36;
      opad[i] = key[i] ^ 0x5c;
    }
    HashedLine line{};
    chainAfter(ipad, line.inner);
    chainAfter(opad, line.outer);
    const auto* listed = reinterpret_cast<const unsigned char*>(hash->data());
    for (size_t i = 0; i < 5; i++) line.hash[i] = loadBigEndian(listed + 4 * i);
    line.entry = id;
    hashed_.push_back(line);
    entries_.push_back(std::move(entry));
    return;
  }

  // Plain names go into the map; a line with a negation is evaluated whole per lookup, and a
  // wildcard pattern on a line without negation on its own.
  std::vector<std::string> exact, positive, negative;
  size_t start = 0;
  while (start <= hosts.size()) {
    size_t comma = hosts.find(',', start);
    if (comma == std::string_view::npos) comma = hosts.size();
    std::string_view pattern = hosts.substr(start, comma - start);
    start = comma + 1;
    if (pattern.empty()) continue;
    if (pattern[0] == '!') {
      negative.push_back(asciiLower(pattern.substr(1)));
    } else if (pattern.find_first_of("*?") != std::string_view::npos) {
      positive.push_back(asciiLower(pattern));
    } else {
      exact.push_back(asciiLower(pattern));
    }
  }
  if (exact.empty() && positive.empty()) return;  // nothing can match this line
  if (!negative.empty()) {
    positive.insert(positive.end(), exact.begin(), exact.end());
    patterned_.push_back({std::move(positive), std::move(negative), id});
  } else {
    for (std::string& name : exact) {
      std::vector<uint32_t>& ids = exact_[std::move(name)];
      if (ids.empty() || ids.back() != id) ids.push_back(id);
    }
    if (!positive.empty()) patterned_.push_back({std::move(positive), {}, id});
  }
  entries_.push_back(std::move(entry));
}

KnownHosts KnownHosts::parse(std::string_view text) {
  KnownHosts kh;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

    std::string_view first = nextField(line);
    if (first.empty() || first[0] == '#') continue;
    Entry entry;
    std::string_view hosts = first;
    if (first[0] == '@') {
      if (first == "@revoked") {
        entry.marker = Marker::Revoked;
      } else {
        continue;  // @cert-authority names no host key; unknown markers are skipped
      }
      hosts = nextField(line);
    }
    std::string_view type = nextField(line);
    std::string_view encoded = nextField(line);
    if (hosts.empty() || type.empty() || encoded.empty()) continue;
    std::optional<std::string> blob = base64Decode(encoded);
    if (!blob || blobType(*blob) != type) continue;
    entry.keyType.assign(type);
    entry.blob = std::move(*blob);
    kh.addLine(hosts, std::move(entry));
  }
  return kh;
}

std::vector<std::vector<uint32_t>> KnownHosts::entriesFor(
    const std::vector<std::string>& names) const {
  std::vector<std::vector<uint32_t>> ids(names.size());
  for (size_t i = 0; i < names.size(); i++) {
    const std::string& name = names[i];
    if (auto it = exact_.find(name); it != exact_.end()) ids[i] = it->second;
    for (const PatternLine& line : patterned_) {
      auto matches = [&](const std::string& p) { return wildcardMatch(name, p); };
      if (std::any_of(line.negative.begin(), line.negative.end(), matches)) continue;
      if (std::any_of(line.positive.begin(), line.positive.end(), matches)) {
        ids[i].push_back(line.entry);
      }
    }
  }

  if (!hashed_.empty() && !names.empty()) {
    if (found_) found_->hashedPasses.fetch_add(1, std::memory_order_relaxed);
    // The block after the key is the same for every line: built once per name.
    struct NameBlock {
      unsigned char block[SHA_CBLOCK];
      bool oneBlock;
    };
    std::vector<NameBlock> blocks(names.size());
    for (size_t i = 0; i < names.size(); i++) {
      blocks[i].oneBlock = names[i].size() < 56;
      if (blocks[i].oneBlock) {
        finalBlock(reinterpret_cast<const unsigned char*>(names[i].data()), names[i].size(),
                   SHA_CBLOCK, blocks[i].block);
      }
    }
    // Line by line, every name: a line's states are read from memory once, not once per name.
    for (const HashedLine& line : hashed_) {
      for (size_t i = 0; i < names.size(); i++) {
        uint32_t mac[5];
        hmacFromStates(line.inner, line.outer, blocks[i].oneBlock ? blocks[i].block : nullptr,
                       names[i], mac);
        if (std::memcmp(mac, line.hash, sizeof mac) == 0) ids[i].push_back(line.entry);
      }
    }
  }

  for (std::vector<uint32_t>& found : ids) {
    std::sort(found.begin(), found.end());
    found.erase(std::unique(found.begin(), found.end()), found.end());
  }
  return ids;
}

KnownHosts::Listing KnownHosts::listing(std::string_view host, int port) const {
  Listing l;
  std::string name = asciiLower(knownHostsName(host, port));
  if (found_) {
    std::shared_lock lock(found_->lock);
    if (auto it = found_->byName.find(name); it != found_->byName.end()) {
      l.ids_ = it->second;
      return l;
    }
  }
  l.ids_ = std::move(entriesFor({std::move(name)}).front());
  return l;
}

std::vector<KnownHosts::Listing> KnownHosts::listings(const std::vector<HostPort>& hosts) const {
  std::vector<std::string> names;
  names.reserve(hosts.size());
  for (const HostPort& h : hosts) names.push_back(asciiLower(knownHostsName(h.host, h.port)));
  std::vector<Listing> out(hosts.size());
  if (!found_) {  // moved from: nothing to keep them in
    std::vector<std::vector<uint32_t>> ids = entriesFor(names);
    for (size_t i = 0; i < out.size(); i++) out[i].ids_ = std::move(ids[i]);
    return out;
  }
  // Each name not in the table yet, once.
  std::vector<std::string> unfound;
  {
    std::shared_lock lock(found_->lock);
    FoldedNames seen;
    for (const std::string& name : names) {
      if (found_->byName.count(name) == 0 && !seen.contains(name)) {
        seen.add(name);
        unfound.push_back(name);
      }
    }
  }
  std::vector<std::vector<uint32_t>> ids = entriesFor(unfound);
  std::unique_lock lock(found_->lock);
  for (size_t i = 0; i < unfound.size(); i++) {
    found_->byName.emplace(std::move(unfound[i]), std::move(ids[i]));
  }
  for (size_t i = 0; i < out.size(); i++) out[i].ids_ = found_->byName.find(names[i])->second;
  return out;
}

size_t KnownHosts::hashedPasses() const {
  return found_ ? found_->hashedPasses.load(std::memory_order_relaxed) : 0;
}

KnownHosts::Verdict KnownHosts::check(const Listing& listed, std::string_view keyBlob) const {
  bool known = false;
  bool match = false;
  for (uint32_t id : listed.ids_) {
    const Entry& e = entries_[id];
    bool same = e.blob == keyBlob;
    if (e.marker == Marker::Revoked) {
      if (same) return Verdict::Revoked;
      continue;
    }
    known = true;
    match = match || same;
  }
  if (match) return Verdict::Match;
  return known ? Verdict::Changed : Verdict::Unknown;
}

KnownHosts::Coverage KnownHosts::coverage(const Listing& listed) const {
  auto revoked = [&](const Entry& e) {
    return std::any_of(listed.ids_.begin(), listed.ids_.end(), [&](uint32_t id) {
      return entries_[id].marker == Marker::Revoked && entries_[id].blob == e.blob;
    });
  };
  for (uint32_t id : listed.ids_) {
    const Entry& e = entries_[id];
    if (e.marker != Marker::Revoked && !revoked(e)) return Coverage::usable;
  }
  return listed.ids_.empty() ? Coverage::none : Coverage::revokedOnly;
}

std::string KnownHosts::preferredHostKeyAlgorithms(const Listing& listed) const {
  std::vector<std::string_view> algorithms;
  auto add = [&](std::string_view a) {
    if (std::find(algorithms.begin(), algorithms.end(), a) == algorithms.end()) {
      algorithms.push_back(a);
    }
  };
  for (uint32_t id : listed.ids_) {
    const Entry& e = entries_[id];
    if (e.marker == Marker::Revoked) continue;
    if (e.keyType == "ssh-rsa") {
      add("rsa-sha2-512");
      add("rsa-sha2-256");
    }
    add(e.keyType);
  }
  std::string out;
  for (std::string_view a : algorithms) {
    if (!out.empty()) out += ',';
    out += a;
  }
  return out;
}

std::string knownHostsName(std::string_view host, int port) {
  if (port == 22) return std::string(host);
  return "[" + std::string(host) + "]:" + std::to_string(port);
}

KnownHostsFile loadKnownHosts(const std::string& path, size_t limit) {
  KnownHostsFile file;
  file.path = path;
  auto failWith = [&](std::string reason) {
    file.missing = true;
    file.readError = std::move(reason);
    file.hosts = std::make_shared<const KnownHosts>();
    return std::move(file);
  };
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return failWith(errnoText(errno));
  std::string text;
  // Without a bound, a known_hosts that is /dev/zero would be read until memory runs out.
  const ReadAllStatus read = readAll(fd.get(), text, limit);
  if (read.tooLarge) {
    return failWith("file too large (a known_hosts file is at most " + limitText(limit) + ")");
  }
  if (!read.ok()) return failWith(errnoText(read.error));
  file.hosts = std::make_shared<const KnownHosts>(KnownHosts::parse(text));
  return file;
}

}  // namespace common
