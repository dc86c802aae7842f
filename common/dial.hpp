#pragma once
// TCP dialling pieces: address splitting, non-blocking connect, name resolution off the
// event loops, and the error texts users see ("dial tcp ...").
#include <netdb.h>
#include <sys/socket.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/expected.hpp"
#include "common/fd.hpp"

namespace common {

struct HostPort {
  std::string host;  // without brackets
  std::string port;
};

// Splits "host:port" / "[v6]:port" the way dial addresses are written. Errors carry the
// full "dial tcp: address ..." text.
Expected<HostPort> SplitHostPort(const std::string& address);

// One resolved endpoint.
struct Endpoint {
  sockaddr_storage addr{};
  socklen_t len = 0;
};

// "127.0.0.1:22" or "[::1]:22".
std::string EndpointText(const Endpoint& ep);

// Parses numeric hosts without any lookup; returns false when `host` is a name.
bool ParseNumericHost(const HostPort& hp, std::vector<Endpoint>& out, std::string& error);

// The texts of a failed dial.
std::string DialSyscallError(const Endpoint& ep, const char* syscall, int err);
std::string DialTimeoutError(const Endpoint& ep);
std::string LookupError(const std::string& host, const std::string& reason);

// Starts a non-blocking connect. On success the fd is connecting or connected; on failure
// the error text is returned.
Expected<UniqueFd> StartConnect(const Endpoint& ep);
// After the socket became writable: 0 when connected, else the errno of the failure.
int FinishConnect(int fd);

// A fixed pool of threads doing blocking getaddrinfo, so loops never block on lookups.
// Callbacks run on a pool thread.
class Resolver {
 public:
  using Callback = std::function<void(std::vector<Endpoint>, std::string error)>;
  explicit Resolver(int threads);
  ~Resolver();
  void Resolve(HostPort hp, Callback cb);

 private:
  struct Job {
    HostPort hp;
    Callback cb;
  };
  struct Shared {
    std::mutex mu;
    std::condition_variable cv;
    std::deque<Job> jobs;
    bool stop = false;
  };
  static void Work(std::shared_ptr<Shared> shared);
  std::shared_ptr<Shared> shared_;
};

}  // namespace common
