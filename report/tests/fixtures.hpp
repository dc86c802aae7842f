#pragma once
// Small builders of vorn's JSON records and a runner of the whole program on files.
#include <stdio.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "report/app.hpp"

namespace vornreport::testing {

struct R {
  std::string address;
  bool success;
  int exitCode;
  std::string result;
  double start = 0, connect = 0.1, end = 0.2;  // seconds after 2026-12-17T10:00:00Z
  bool neverConnected = false;
};

inline std::string stamp(double s) {
  const long whole = static_cast<long>(s);
  const long nanos = static_cast<long>((s - static_cast<double>(whole)) * 1e9 + 0.5);
  char buf[64];
  std::snprintf(buf, sizeof buf, "2026-12-17T10:%02ld:%02ld.%09ldZ", whole / 60, whole % 60, nanos);
  return buf;
}

inline std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    if (static_cast<unsigned char>(c) < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      out += escape;
      continue;
    }
    out += c;
  }
  return out + "\"";
}

// One record as vorn writes it; `more` holds further members (",\"k\":v"), put after "id".
inline std::string object(const R& r, int id, const std::string& more = "") {
  return "{\"id\":" + std::to_string(id) + more + ",\"address\":" + quoted(r.address) +
         ",\"success\":" + (r.success ? "true" : "false") +
         ",\"exit_code\":" + std::to_string(r.exitCode) + ",\"result\":" + quoted(r.result) +
         ",\"start_time\":\"" + stamp(r.start) + "\",\"connect_time\":\"" +
         (r.neverConnected ? "0001-01-01T00:00:00Z" : stamp(r.connect)) + "\",\"end_time\":\"" +
         stamp(r.end) + "\"}";
}

inline std::string array(const std::vector<R>& rs) {
  std::string out = "[";
  int id = 0;
  for (const R& r : rs) {
    if (id > 0) out += ",";
    out += object(r, ++id);
  }
  return out + "]\n";
}

// The records as vornx --json writes them: one object per line, with the host's standard output
// and standard error as members of their own ("stdout" and "stderr" made of the address here).
inline std::string lines(const std::vector<R>& rs) {
  std::string out;
  int id = 0;
  for (const R& r : rs) {
    out += object(r, ++id,
                  ",\"stdout\":" + quoted("out of " + r.address + "\n") +
                      ",\"stderr\":" + quoted("err of " + r.address + "\n")) +
           "\n";
  }
  return out;
}

// A temporary file holding `data`, positioned at its start; closed by the destructor.
class TempFile {
 public:
  explicit TempFile(const std::string& data = "") : f_(std::tmpfile()) {
    std::fwrite(data.data(), 1, data.size(), f_);
    std::fflush(f_);
    std::rewind(f_);
  }
  ~TempFile() { std::fclose(f_); }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  int fd() const { return fileno(f_); }
  std::string read() const {
    std::string out;
    char buf[4096];
    ssize_t n;
    off_t at = 0;
    while ((n = ::pread(fd(), buf, sizeof buf, at)) > 0) {
      out.append(buf, static_cast<size_t>(n));
      at += n;
    }
    return out;
  }

 private:
  FILE* f_;
};

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

inline Outcome runOn(const std::string& input, const std::vector<std::string>& args = {}) {
  TempFile in(input), out, err;
  const int status = runReport(args, in.fd(), out.fd(), err.fd());
  return {status, out.read(), err.read()};
}

}  // namespace vornreport::testing
