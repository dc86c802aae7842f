#include "core/chunked_bytes.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>

namespace vorn {
namespace {

// Output has no size limit; when memory runs out there is no sensible partial record to make.
char* allocateOrDie(size_t n) {
  if (n >= ChunkedBytes::kHugeChunk) {
    // Aligned so that the whole chunk can be one huge page; freed with free() like the others.
    void* p = std::aligned_alloc(ChunkedBytes::kHugeChunk, n);
    if (p == nullptr) std::abort();
    ::madvise(p, n, MADV_HUGEPAGE);  // advice only: without it the chunk is ordinary memory
    return static_cast<char*>(p);
  }
  auto* p = static_cast<char*>(std::malloc(n));
  if (p == nullptr) std::abort();
  return p;
}

}  // namespace

ChunkedBytes::ChunkedBytes(ChunkedBytes&& other) noexcept
    : limits_(other.limits_),
      chunks_(std::move(other.chunks_)),
      size_(std::exchange(other.size_, 0)) {
  other.chunks_.clear();
}

ChunkedBytes& ChunkedBytes::operator=(ChunkedBytes&& other) noexcept {
  if (this != &other) {
    limits_ = other.limits_;
    chunks_ = std::move(other.chunks_);
    other.chunks_.clear();
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

ChunkedBytes::ChunkedBytes(const ChunkedBytes& other) : limits_(other.limits_) {
  other.forEach([this](std::string_view piece) { append(piece); });
}

ChunkedBytes& ChunkedBytes::operator=(const ChunkedBytes& other) {
  if (this != &other) {
    clear();
    other.forEach([this](std::string_view piece) { append(piece); });
  }
  return *this;
}

void ChunkedBytes::append(std::string_view s) {
  while (!s.empty()) {
    if (chunks_.empty() || chunks_.back().size == chunks_.back().capacity) {
      const size_t room = std::clamp(size_, limits_.first, std::max(limits_.first, limits_.most));
      ChunkData c;
      c.data.reset(allocateOrDie(room));
      c.capacity = room;
      chunks_.push_back(std::move(c));
    }
    ChunkData& last = chunks_.back();
    const size_t n = std::min(s.size(), last.capacity - last.size);
    std::memcpy(last.data.get() + last.size, s.data(), n);
    last.size += n;
    size_ += n;
    s.remove_prefix(n);
  }
}

void ChunkedBytes::clear() {
  chunks_.clear();
  chunks_.shrink_to_fit();
  size_ = 0;
}

std::pair<size_t, size_t> ChunkedBytes::locate(size_t pos) const {
  // Searched from the end: the callers look at the last few bytes.
  size_t end = size_;
  for (size_t i = chunks_.size(); i-- > 0;) {
    const size_t begin = end - chunks_[i].size;
    if (pos >= begin) return {i, pos - begin};
    end = begin;
  }
  return {0, pos};
}

char ChunkedBytes::at(size_t pos) const {
  auto [i, off] = locate(pos);
  return chunks_[i].data.get()[off];
}

void ChunkedBytes::eraseByte(size_t pos) {
  auto [i, off] = locate(pos);
  ChunkData& c = chunks_[i];
  std::memmove(c.data.get() + off, c.data.get() + off + 1, c.size - off - 1);
  --c.size;
  --size_;
  if (c.size == 0) chunks_.erase(chunks_.begin() + static_cast<std::ptrdiff_t>(i));
}

bool ChunkedBytes::matchesAt(size_t pos, std::string_view needle) const {
  if (pos + needle.size() > size_) return false;
  auto [i, off] = locate(pos);
  for (char want : needle) {
    while (off == chunks_[i].size) {
      ++i;
      off = 0;
    }
    if (chunks_[i].data.get()[off] != want) return false;
    ++off;
  }
  return true;
}

size_t ChunkedBytes::rfind(std::string_view needle) const {
  if (needle.empty()) return size_;
  if (needle.size() > size_) return std::string::npos;
  size_t end = size_;
  for (size_t i = chunks_.size(); i-- > 0;) {
    const std::string_view c = chunk(i);
    const size_t begin = end - c.size();
    // Starts in this chunk but runs into the next ones: later than any match inside it.
    const size_t insideLimit = c.size() >= needle.size() ? c.size() - needle.size() + 1 : 0;
    for (size_t off = c.size(); off-- > insideLimit;) {
      if (matchesAt(begin + off, needle)) return begin + off;
    }
    const size_t found = c.rfind(needle);
    if (found != std::string_view::npos) return begin + found;
    end = begin;
  }
  return std::string::npos;
}

void ChunkedBytes::shrinkToFit() {
  if (chunks_.empty()) return;
  ChunkData& last = chunks_.back();
  if (last.size == last.capacity) return;
  if (last.size == 0) {
    chunks_.pop_back();
    return;
  }
  // Shrinking in place: the allocator splits the block, nothing is copied in the common case.
  auto* p = static_cast<char*>(std::realloc(last.data.get(), last.size));
  if (p == nullptr) return;  // the old block is still valid and still ours
  (void)last.data.release();
  last.data.reset(p);
  last.capacity = last.size;
}

std::string ChunkedBytes::str() const {
  std::string out;
  out.reserve(size_);
  forEach([&](std::string_view piece) { out.append(piece); });
  return out;
}

bool operator==(const ChunkedBytes& a, std::string_view b) {
  if (a.size() != b.size()) return false;
  bool same = true;
  size_t at = 0;
  a.forEach([&](std::string_view piece) {
    if (same && b.compare(at, piece.size(), piece) != 0) same = false;
    at += piece.size();
  });
  return same;
}

bool operator==(const ChunkedBytes& a, const ChunkedBytes& b) {
  if (a.size() != b.size()) return false;
  if (b.chunkCount() == 1) return a == b.chunk(0);
  return a == std::string_view(b.str());
}

}  // namespace vorn
