/*
 * Builds mappings in which an access outside the opened part faults. Each begins as a reservation
 * without access: Region opens the middle, copies its bytes to one end of it and may then close it
 * to read-only, Unreadable opens nothing, and Sparse opens pieces on request. Windows and POSIX
 * each supply the same set of page functions, so the classes hold no platform code, and each
 * destructor gives back its whole mapping.
 */
#include "guarded.hpp"

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace guarded {
namespace {

// The platform's pages. Address space is reserved inaccessible, then the parts in use are opened
// read-write (committed, on Windows) and may be closed to read-only; a test cannot go on when any
// of this fails, except for a reservation that asks for more address space than there is.
#if defined(_WIN32)

std::size_t page_size() {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwPageSize;
}

void* try_reserve(std::size_t bytes) {
  return VirtualAlloc(nullptr, bytes, MEM_RESERVE, PAGE_NOACCESS);
}

void fail(const char* what) {
  std::fprintf(stderr, "%s failed (error %lu)\n", what, GetLastError());
  std::abort();
}

void open_read_write(void* start, std::size_t bytes) {
  if (bytes != 0 && VirtualAlloc(start, bytes, MEM_COMMIT, PAGE_READWRITE) == nullptr) {
    fail("VirtualAlloc");
  }
}

void close_to_read_only(void* start, std::size_t bytes) {
  DWORD previous = 0;
  if (bytes != 0 && VirtualProtect(start, bytes, PAGE_READONLY, &previous) == 0) {
    fail("VirtualProtect");
  }
}

void release(void* mapping, std::size_t /*bytes*/) {
  // MEM_RELEASE requires a size of 0 and frees the whole reservation, so the byte count that
  // munmap needs goes unused here.
  VirtualFree(mapping, 0, MEM_RELEASE);
}

#else

std::size_t page_size() {
  return static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

void* try_reserve(std::size_t bytes) {
  void* mapping =
      mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  return mapping == MAP_FAILED ? nullptr : mapping;
}

void protect(void* start, std::size_t bytes, int protection) {
  if (bytes != 0 && mprotect(start, bytes, protection) != 0) {
    std::perror("mprotect");
    std::abort();
  }
}

void open_read_write(void* start, std::size_t bytes) {
  protect(start, bytes, PROT_READ | PROT_WRITE);
}

void close_to_read_only(void* start, std::size_t bytes) {
  protect(start, bytes, PROT_READ);
}

void release(void* mapping, std::size_t bytes) {
  munmap(mapping, bytes);
}

#endif

void* reserve(std::size_t bytes) {
  void* mapping = try_reserve(bytes);
  if (mapping == nullptr) {
    std::fprintf(stderr, "cannot reserve %zu bytes\n", bytes);
    std::abort();
  }
  return mapping;
}

// With 4096-byte pages, 1 gives 4096, 4096 stays 4096 and 0 stays 0, so an empty array gets no
// body pages at all.
std::size_t round_up(std::size_t bytes, std::size_t page) {
  return (bytes + page - 1) / page * page;
}

// 16384 elements of 4 bytes are 65536 bytes, or 16 pages of 4096. Rounding matters where pages are
// larger, as protection applies to whole pages.
std::size_t guard_bytes() {
  return round_up(max_offset * sizeof(std::int32_t), page_size());
}

} // namespace

Region::Region(std::span<const std::byte> values, Flush flush, Access access) {
  const std::size_t guard = guard_bytes();
  const std::size_t bytes = values.size_bytes();
  const std::size_t body = round_up(bytes, page_size());
  mapping_bytes_ = guard + body + guard;
  mapping_ = reserve(mapping_bytes_);

  auto* body_start = static_cast<unsigned char*>(mapping_) + guard;
  open_read_write(body_start, body);
  // For 20 bytes and 4096-byte pages, back puts them at offset 4076 of the body, ending at the
  // rear guard; front puts them at offset 0, leaving 4076 open bytes behind them.
  unsigned char* first = (flush == Flush::front) ? body_start : body_start + body - bytes;
  if (bytes != 0) {
    std::memcpy(first, values.data(), bytes);
  }
  // Has to come after the copy, which needs the pages writable.
  if (access == Access::read_only) {
    close_to_read_only(body_start, body);
  }
  data_ = first;
}

Region::~Region() {
  release(mapping_, mapping_bytes_);
}

Unreadable::Unreadable() : mapping_bytes_(guard_bytes() * 2) {
  mapping_ = reserve(mapping_bytes_);
  data_ =
      reinterpret_cast<const std::int32_t*>(static_cast<unsigned char*>(mapping_) + guard_bytes());
}

Unreadable::~Unreadable() {
  release(mapping_, mapping_bytes_);
}

Sparse::Sparse(std::size_t count)
    : mapping_bytes_(round_up(count * sizeof(std::int32_t), page_size())) {
  mapping_ = try_reserve(mapping_bytes_);
}

Sparse::~Sparse() {
  if (mapping_ != nullptr) {
    release(mapping_, mapping_bytes_);
  }
}

// Widens the range to page borders: first 1500 and count 10 are bytes 6000 to 6040, so 4096-byte
// pages open bytes 4096 to 8192. Call it only when data() is not null.
void Sparse::open(std::size_t first, std::size_t count) const {
  const std::size_t page = page_size();
  const std::size_t begin = first * sizeof(std::int32_t) / page * page;
  const std::size_t end = round_up((first + count) * sizeof(std::int32_t), page);
  open_read_write(static_cast<unsigned char*>(mapping_) + begin, end - begin);
}

} // namespace guarded
