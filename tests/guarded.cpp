#include "guarded.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace guarded {
namespace {

std::size_t page_size() {
  return static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

std::size_t round_up(std::size_t bytes, std::size_t page) {
  return (bytes + page - 1) / page * page;
}

// Maps `bytes` of inaccessible memory; a test cannot go on without it.
void* map_inaccessible(std::size_t bytes) {
  void* mapping = mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapping == MAP_FAILED) {
    std::perror("mmap");
    std::abort();
  }
  return mapping;
}

void protect(void* start, std::size_t bytes, int protection) {
  if (bytes != 0 && mprotect(start, bytes, protection) != 0) {
    std::perror("mprotect");
    std::abort();
  }
}

std::size_t guard_bytes() {
  return round_up(max_offset * sizeof(std::int32_t), page_size());
}

} // namespace

Array::Array(std::span<const std::int32_t> values, Flush flush, Access access)
    : size_(values.size()) {
  const std::size_t guard = guard_bytes();
  const std::size_t bytes = values.size_bytes();
  const std::size_t body = round_up(bytes, page_size());
  mapping_bytes_ = guard + body + guard;
  mapping_ = map_inaccessible(mapping_bytes_);

  auto* body_start = static_cast<unsigned char*>(mapping_) + guard;
  protect(body_start, body, PROT_READ | PROT_WRITE);
  unsigned char* first = (flush == Flush::front) ? body_start : body_start + body - bytes;
  if (bytes != 0) {
    std::memcpy(first, values.data(), bytes);
  }
  if (access == Access::read_only) {
    protect(body_start, body, PROT_READ);
  }
  data_ = reinterpret_cast<std::int32_t*>(first);
}

Array::~Array() {
  munmap(mapping_, mapping_bytes_);
}

Unreadable::Unreadable() : mapping_bytes_(guard_bytes() * 2) {
  mapping_ = map_inaccessible(mapping_bytes_);
  data_ =
      reinterpret_cast<const std::int32_t*>(static_cast<unsigned char*>(mapping_) + guard_bytes());
}

Unreadable::~Unreadable() {
  munmap(mapping_, mapping_bytes_);
}

} // namespace guarded
