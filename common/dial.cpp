#include "common/dial.hpp"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string.h>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace common {
namespace {

std::string lowerFirst(std::string s) {
  // The system's reasons read as part of a sentence: "Connection refused" -> "connection refused".
  if (!s.empty()) s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
  return s;
}

std::string errnoText(int err) {
  char buf[256];
  const char* msg = strerror_r(err, buf, sizeof buf);
  return lowerFirst(msg);
}

}  // namespace

Expected<HostPort> SplitHostPort(const std::string& address) {
  auto fail = [&](const char* why) {
    return Error{"dial tcp: address " + address + ": " + why};
  };
  HostPort hp;
  if (!address.empty() && address[0] == '[') {
    size_t close = address.find(']');
    if (close == std::string::npos) return fail("missing ']' in address");
    if (close + 1 >= address.size() || address[close + 1] != ':') {
      return fail(close + 1 == address.size() ? "missing port in address"
                                              : "unexpected ']' in address");
    }
    hp.host = address.substr(1, close - 1);
    hp.port = address.substr(close + 2);
    if (hp.host.find('[') != std::string::npos || hp.port.find_first_of("[]") != std::string::npos) {
      return fail("unexpected '[' in address");
    }
    return hp;
  }
  size_t colon = address.rfind(':');
  if (colon == std::string::npos) return fail("missing port in address");
  hp.host = address.substr(0, colon);
  hp.port = address.substr(colon + 1);
  if (hp.host.find(':') != std::string::npos) return fail("too many colons in address");
  if (hp.host.find_first_of("[]") != std::string::npos || hp.port.find_first_of("[]") != std::string::npos) {
    return fail("unexpected '[' in address");
  }
  return hp;
}

std::string EndpointText(const Endpoint& ep) {
  char host[INET6_ADDRSTRLEN] = "";
  int port = 0;
  if (ep.addr.ss_family == AF_INET6) {
    auto* a = reinterpret_cast<const sockaddr_in6*>(&ep.addr);
    inet_ntop(AF_INET6, &a->sin6_addr, host, sizeof host);
    port = ntohs(a->sin6_port);
    return "[" + std::string(host) + "]:" + std::to_string(port);
  }
  auto* a = reinterpret_cast<const sockaddr_in*>(&ep.addr);
  inet_ntop(AF_INET, &a->sin_addr, host, sizeof host);
  port = ntohs(a->sin_port);
  return std::string(host) + ":" + std::to_string(port);
}

static bool parsePort(const std::string& text, int& port) {
  if (text.empty() || text.size() > 5) return false;
  if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return false;
  }
  port = std::stoi(text);
  return port <= 65535;
}

bool ParseNumericHost(const HostPort& hp, std::vector<Endpoint>& out, std::string& error) {
  Endpoint ep;
  in_addr v4{};
  in6_addr v6{};
  bool isV4 = inet_pton(AF_INET, hp.host.c_str(), &v4) == 1;
  bool isV6 = !isV4 && inet_pton(AF_INET6, hp.host.c_str(), &v6) == 1;
  if (!isV4 && !isV6) return false;
  int port = 0;
  if (!parsePort(hp.port, port)) {
    error = "dial tcp: lookup tcp/" + hp.port + ": unknown port";
    return true;
  }
  if (isV4) {
    auto* a = reinterpret_cast<sockaddr_in*>(&ep.addr);
    a->sin_family = AF_INET;
    a->sin_addr = v4;
    a->sin_port = htons(static_cast<uint16_t>(port));
    ep.len = sizeof(sockaddr_in);
  } else {
    auto* a = reinterpret_cast<sockaddr_in6*>(&ep.addr);
    a->sin6_family = AF_INET6;
    a->sin6_addr = v6;
    a->sin6_port = htons(static_cast<uint16_t>(port));
    ep.len = sizeof(sockaddr_in6);
  }
  out.push_back(ep);
  return true;
}

std::string DialSyscallError(const Endpoint& ep, const char* syscall, int err) {
  return "dial tcp " + EndpointText(ep) + ": " + syscall + ": " + errnoText(err);
}

std::string DialTimeoutError(const Endpoint& ep) {
  return "dial tcp " + EndpointText(ep) + ": i/o timeout";
}

std::string LookupError(const std::string& host, const std::string& reason) {
  return "dial tcp: lookup " + host + ": " + reason;
}

Expected<UniqueFd> StartConnect(const Endpoint& ep) {
  UniqueFd fd(::socket(ep.addr.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return Error{DialSyscallError(ep, "socket", errno)};
  int one = 1;
  setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&ep.addr), ep.len) != 0 &&
      errno != EINPROGRESS) {
    return Error{DialSyscallError(ep, "connect", errno)};
  }
  return fd;
}

int FinishConnect(int fd) {
  int err = 0;
  socklen_t len = sizeof err;
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return errno;
  return err;
}

Resolver::Resolver(int threads) : shared_(std::make_shared<Shared>()) {
  for (int i = 0; i < threads; ++i) {
    // Detached: a lookup stuck in the resolver must not hold up the end of the run.
    std::thread(Work, shared_).detach();
  }
}

Resolver::~Resolver() {
  std::lock_guard lock(shared_->mu);
  shared_->stop = true;
  shared_->jobs.clear();
  shared_->cv.notify_all();
}

void Resolver::Resolve(HostPort hp, Callback cb) {
  std::lock_guard lock(shared_->mu);
  shared_->jobs.push_back(Job{std::move(hp), std::move(cb)});
  shared_->cv.notify_one();
}

void Resolver::Work(std::shared_ptr<Shared> shared) {
  for (;;) {
    Job job;
    {
      std::unique_lock lock(shared->mu);
      shared->cv.wait(lock, [&] { return shared->stop || !shared->jobs.empty(); });
      if (shared->stop) return;
      job = std::move(shared->jobs.front());
      shared->jobs.pop_front();
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_ADDRCONFIG;
    addrinfo* res = nullptr;
    int rc = getaddrinfo(job.hp.host.c_str(), job.hp.port.c_str(), &hints, &res);
    std::vector<Endpoint> eps;
    std::string error;
    if (rc != 0) {
      std::string reason;
      if (rc == EAI_NONAME || rc == EAI_NODATA) {
        reason = "no such host";
      } else if (rc == EAI_SERVICE) {
        error = "dial tcp: lookup tcp/" + job.hp.port + ": unknown port";
      } else if (rc == EAI_SYSTEM) {
        reason = errnoText(errno);
      } else {
        reason = lowerFirst(gai_strerror(rc));
      }
      if (error.empty()) error = LookupError(job.hp.host, reason);
    } else {
      for (addrinfo* ai = res; ai != nullptr; ai = ai->ai_next) {
        Endpoint ep;
        std::memcpy(&ep.addr, ai->ai_addr, ai->ai_addrlen);
        ep.len = ai->ai_addrlen;
        eps.push_back(ep);
      }
      freeaddrinfo(res);
    }
    job.cb(std::move(eps), std::move(error));
  }
}

}  // namespace common
