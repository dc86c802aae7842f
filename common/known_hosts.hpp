#pragma once
// Our own known_hosts reader (OpenSSH format). libssh's check is not used: it re-reads the
// file for every connection and ignores @revoked and negated patterns. The file is read and
// parsed once per run; lookups are const and safe from any thread.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace common {

class KnownHosts {
 public:
  // Parses a whole file. Lines that cannot be used (unknown marker, bad base64, a key whose
  // blob does not carry the type named before it, old RSA1 lines) are skipped, as OpenSSH does.
  // Supported: host lists separated by commas, `*` and `?` wildcards, `!` negation (a negated
  // match excludes the line), hashed names "|1|salt|hash", "[host]:port", blanks or tabs
  // between fields, comments, trailing comments after the key, @revoked. @cert-authority lines
  // name no host key and are ignored.
  static KnownHosts parse(std::string_view text);

  KnownHosts();
  KnownHosts(KnownHosts&&) noexcept;
  KnownHosts& operator=(KnownHosts&&) noexcept;
  ~KnownHosts();

  // The lines listed for one host. Finding them costs a pass over the hashed lines, so a
  // connection looks its host up once and asks both questions below of the result.
  class Listing {
   public:
    bool operator==(const Listing&) const = default;

   private:
    friend class KnownHosts;
    std::vector<uint32_t> ids_;  // ascending: file order
  };
  // `host` as dialled (no brackets); port 22 looks up the bare host name, any other port
  // "[host]:port". Names compare without regard to ASCII case. A host found by listings()
  // below is taken from its table, without a pass over the file.
  Listing listing(std::string_view host, int port) const;

  struct HostPort {
    std::string_view host;  // as dialled, as for listing()
    int port = 22;
  };
  // The listings of many hosts, in their order, found in one pass over the hashed lines (each
  // line's salt tried on every name while the line is at hand) and kept in a table for the
  // life of this object: listing() of any of them, on any thread, is then a look-up in it. A
  // front end that knows its hosts before they connect finds them once per run this way, for
  // its own checks and for the connections alike. Safe from any thread, like every lookup.
  std::vector<Listing> listings(const std::vector<HostPort>& hosts) const;

  // Passes made over the hashed lines so far, one per listing() not answered from the table
  // and one per listings() (for tests and diagnostics).
  size_t hashedPasses() const;

  // Match: a key listed for the host equals the one presented. Unknown: no key is listed for
  // the host. Changed: keys are listed for the host but none equals the one presented; another
  // key type counts as changed too (OpenSSH would call it unknown; both fail, and the client
  // offers the listed types first, see preferredHostKeyAlgorithms). Revoked: the presented
  // key is listed as @revoked for the host, which wins over every other line.
  enum class Verdict { Match, Unknown, Changed, Revoked };

  // `keyBlob` is the server key in SSH wire format (what ssh_pki_export_pubkey_blob gives).
  Verdict check(const Listing& listed, std::string_view keyBlob) const;
  Verdict check(std::string_view host, int port, std::string_view keyBlob) const {
    return check(listing(host, port), keyBlob);
  }

  // What a host's lines leave it: `usable` when a key is listed for it that is not also listed
  // as @revoked for it, so that check() can say Match; `revokedOnly` when lines list it but
  // every key they give it is marked @revoked for it (an @revoked line alone among them), as
  // OpenSSH refuses a revoked key whatever other line lists it; `none` when no line lists it.
  enum class Coverage { none, revokedOnly, usable };
  Coverage coverage(const Listing& listed) const;

  // The host-key algorithms of the key types listed for the host (not revoked), in file order,
  // comma-separated, for the client to offer first so that the server presents a key we can
  // check; "ssh-rsa" keys give "rsa-sha2-512,rsa-sha2-256,ssh-rsa". Empty when none is listed.
  std::string preferredHostKeyAlgorithms(const Listing& listed) const;
  std::string preferredHostKeyAlgorithms(std::string_view host, int port) const {
    return preferredHostKeyAlgorithms(listing(host, port));
  }

  // Number of host-key lines kept (for tests and diagnostics).
  size_t size() const { return entries_.size(); }

 private:
  enum class Marker : uint8_t { None, Revoked };
  struct Entry {
    Marker marker = Marker::None;
    std::string keyType;
    std::string blob;  // decoded key, compared byte for byte
  };
  // A line whose patterns need evaluating per lookup: wildcards or negations.
  struct PatternLine {
    std::vector<std::string> positive;
    std::vector<std::string> negative;
    uint32_t entry;
  };
  // "|1|salt|hash" (defined in the .cpp, which keeps OpenSSL out of this header).
  struct HashedLine;

  // Listings found by listings(), by lookup name, and the count of passes over the hashed
  // lines: behind a pointer, as the lock does not move with the object.
  struct Found;

  // Ids of the entries listed for each lookup name (lower case, "[host]:port" for a port other
  // than 22), ascending (file order), in one pass over the hashed lines for all of them.
  std::vector<std::vector<uint32_t>> entriesFor(const std::vector<std::string>& names) const;
  void addLine(std::string_view hosts, Entry entry);

  std::vector<Entry> entries_;
  std::unordered_map<std::string, std::vector<uint32_t>> exact_;
  std::vector<PatternLine> patterned_;
  std::vector<HashedLine> hashed_;
  std::unique_ptr<Found> found_;
};

// The known_hosts file of a run, read once.
struct KnownHostsFile {
  std::shared_ptr<const KnownHosts> hosts;  // never null; empty when the file is missing
  bool missing = false;                     // the file could not be read
  std::string path;
  std::string readError;  // why it could not be read, e.g. "no such file or directory"
};

// Far above any real file; beyond it the file is not read on.
inline constexpr size_t kKnownHostsLimit = size_t{256} << 20;

// Reads and parses the file; a missing or unreadable file, or one longer than `limit` bytes,
// gives an empty set flagged missing.
KnownHostsFile loadKnownHosts(const std::string& path, size_t limit = kKnownHostsLimit);

// The name a host is listed under: the bare host for port 22, "[host]:port" otherwise.
std::string knownHostsName(std::string_view host, int port);

}  // namespace common
