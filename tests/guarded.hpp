// Arrays of int32_t that sit flush against an unreadable guard region, so that a single read or
// write one element outside them faults instead of passing unnoticed.
#ifndef ZELV_TESTS_GUARDED_HPP
#define ZELV_TESTS_GUARDED_HPP

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace guarded {

// Which end of the array touches the guard. Pages come whole, so only one end can; tests run
// each case both ways.
enum class Flush { front, back };

// Whether the array may be written after it has been filled.
enum class Access { read_only, read_write };

// The guard on each side is large enough to hold this many elements, so a pointer placed up to
// this far before the array (an offset into it) stays inside the mapping.
inline constexpr std::size_t max_offset = 16384;

// Bytes in a fresh mapping between two guards, flush against one of them.
class Region {
public:
  // Copies `bytes` into the mapping, flush against the guard at `flush`. An empty region is
  // placed at the start of a guard, so any access to it faults.
  Region(std::span<const std::byte> bytes, Flush flush, Access access);
  Region(const Region&) = delete;
  Region& operator=(const Region&) = delete;
  ~Region();

  [[nodiscard]] void* data() const { return data_; }

private:
  void* mapping_ = nullptr;
  std::size_t mapping_bytes_ = 0;
  void* data_ = nullptr;
};

// An array of any trivially copyable element type between guards.
template <class T>
class Buffer {
public:
  Buffer(std::span<const T> values, Flush flush, Access access)
      : region_(std::as_bytes(values), flush, access), size_(values.size()) {}

  [[nodiscard]] T* data() const { return static_cast<T*>(region_.data()); }
  [[nodiscard]] std::size_t size() const { return size_; }
  [[nodiscard]] std::vector<T> values() const { return {data(), data() + size_}; }

private:
  Region region_;
  std::size_t size_;
};

// The tests' usual array: int32_t stamps, offsets and counts.
using Array = Buffer<std::int32_t>;

// A pointer to memory that cannot be read at all: `times` for calls that must read no stamp.
class Unreadable {
public:
  Unreadable();
  Unreadable(const Unreadable&) = delete;
  Unreadable& operator=(const Unreadable&) = delete;
  ~Unreadable();

  [[nodiscard]] const std::int32_t* data() const { return data_; }

private:
  void* mapping_ = nullptr;
  std::size_t mapping_bytes_ = 0;
  const std::int32_t* data_ = nullptr;
};

// A stretch of address space far larger than memory, of which only the parts a test opens are
// backed (zero-filled, readable and writable); any access anywhere else faults. For outputs
// addressed beyond 2^31 elements.
class Sparse {
public:
  // Reserves room for `count` elements; data() is null if the address space cannot be had.
  explicit Sparse(std::size_t count);
  Sparse(const Sparse&) = delete;
  Sparse& operator=(const Sparse&) = delete;
  ~Sparse();

  [[nodiscard]] std::int32_t* data() const { return static_cast<std::int32_t*>(mapping_); }
  // Opens the `count` elements from element `first` (and the rest of their pages).
  void open(std::size_t first, std::size_t count) const;

private:
  void* mapping_ = nullptr;
  std::size_t mapping_bytes_ = 0;
};

} // namespace guarded

#endif
