#pragma once
// Captured output as a list of separately allocated chunks.
//
// A host may print gigabytes. Appending to one contiguous buffer doubles it now and then, with the
// old and the new copy alive together and the copy made on the loop thread; chunks never move what
// is already stored. Readers walk the chunks (a result line is written straight from them), so the
// bytes are never gathered into one block either.
#include <cstddef>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorn {

class ChunkedBytes {
 public:
  // Chunks this large are backed by huge pages where the system allows: writing a large capture
  // then takes one page fault per 2 MiB instead of one per 4 KiB, which is most of the cost of
  // storing it.
  static constexpr size_t kHugeChunk = size_t{2} * 1024 * 1024;
  // A new chunk gets room for as much as is stored so far, within these bounds: small outputs
  // stay small and large ones pay one allocation per `most` bytes. Room that is never written
  // costs no resident memory.
  struct ChunkLimits {
    size_t first = 256;
    size_t most = kHugeChunk;
  };

  ChunkedBytes() = default;
  explicit ChunkedBytes(ChunkLimits limits) : limits_(limits) {}
  explicit ChunkedBytes(std::string_view s) { append(s); }
  // Records are often given a fixed text or an error text.
  ChunkedBytes& operator=(std::string_view s) {
    assign(s);
    return *this;
  }
  ChunkedBytes(ChunkedBytes&& other) noexcept;
  ChunkedBytes& operator=(ChunkedBytes&& other) noexcept;
  // A deep copy: only tests and small records are copied.
  ChunkedBytes(const ChunkedBytes& other);
  ChunkedBytes& operator=(const ChunkedBytes& other);
  ~ChunkedBytes() = default;

  void append(std::string_view s);
  void assign(std::string_view s) {
    clear();
    append(s);
  }
  // Releases every chunk.
  void clear();
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  // The byte at `pos` (< size()); cheap near either end.
  char at(size_t pos) const;
  // Removes the byte at `pos`, moving only the bytes after it within its chunk.
  void eraseByte(size_t pos);
  // Position of the last occurrence of `needle`, also across chunk boundaries; npos when absent.
  size_t rfind(std::string_view needle) const;

  // Gives the spare room of the last chunk back: a finished capture keeps only its bytes.
  void shrinkToFit();

  // The stored bytes in order, as views valid until the next change.
  size_t chunkCount() const { return chunks_.size(); }
  std::string_view chunk(size_t i) const { return {chunks_[i].data.get(), chunks_[i].size}; }
  // Calls f(view) for each piece of the bytes in [begin, end), in order; empty pieces are skipped.
  template <typename F>
  void forEach(size_t begin, size_t end, F&& f) const {
    if (begin >= end) return;
    size_t offset = 0;
    for (const ChunkData& c : chunks_) {
      const size_t cBegin = offset, cEnd = offset + c.size;
      offset = cEnd;
      if (cEnd <= begin) continue;
      if (cBegin >= end) break;
      const size_t from = begin > cBegin ? begin - cBegin : 0;
      const size_t to = (end < cEnd ? end : cEnd) - cBegin;
      f(std::string_view(c.data.get() + from, to - from));
    }
  }
  template <typename F>
  void forEach(F&& f) const {
    forEach(0, size_, std::forward<F>(f));
  }

  // All bytes in one string: for tests and small texts, never for a whole capture.
  std::string str() const;

  friend bool operator==(const ChunkedBytes& a, std::string_view b);
  friend bool operator==(const ChunkedBytes& a, const ChunkedBytes& b);

 private:
  struct FreeDeleter {
    void operator()(char* p) const { std::free(p); }
  };
  struct ChunkData {
    std::unique_ptr<char, FreeDeleter> data;
    size_t size = 0;
    size_t capacity = 0;
  };
  // Index of the chunk holding `pos` and the position's offset inside it.
  std::pair<size_t, size_t> locate(size_t pos) const;
  bool matchesAt(size_t pos, std::string_view needle) const;

  ChunkLimits limits_;
  std::vector<ChunkData> chunks_;
  size_t size_ = 0;
};

}  // namespace vorn
