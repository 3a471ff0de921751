#include "stat/bigmem.h"

#include <sys/mman.h>

#include <cstdlib>
#include <cstring>

namespace drova::stat::detail {

namespace {

constexpr size_t kHuge = size_t{2} << 20;

bool isBig(size_t bytes) { return bytes >= kHuge; }

// A whole number of huge pages: the kernel then places the mapping on a huge
// page boundary, where it can be backed by huge pages throughout.
size_t rounded(size_t bytes) { return (bytes + kHuge - 1) & ~(kHuge - 1); }

void* mapZeroed(size_t bytes) {
  const size_t n = rounded(bytes);
  void* p = ::mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
#ifdef MADV_HUGEPAGE
  (void)::madvise(p, n, MADV_HUGEPAGE);  // only a hint: without it the pages are ordinary ones
#endif
  return p;
}

}  // namespace

void* BigAlloc(size_t bytes) {
  if (isBig(bytes)) return mapZeroed(bytes);
  void* p = std::calloc(bytes == 0 ? 1 : bytes, 1);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

void BigFree(void* p, size_t bytes) noexcept {
  if (p == nullptr) return;
  if (isBig(bytes)) {
    ::munmap(p, rounded(bytes));
  } else {
    std::free(p);
  }
}

void* BigResize(void* p, size_t old_bytes, size_t new_bytes) {
  if (p == nullptr) return BigAlloc(new_bytes);
  if (!isBig(old_bytes) && !isBig(new_bytes)) {
    void* q = std::realloc(p, new_bytes == 0 ? 1 : new_bytes);
    if (q == nullptr) throw std::bad_alloc();
    return q;
  }
  if (isBig(old_bytes) && isBig(new_bytes)) {
    if (rounded(old_bytes) == rounded(new_bytes)) return p;
    void* q = ::mremap(p, rounded(old_bytes), rounded(new_bytes), MREMAP_MAYMOVE);
    if (q == MAP_FAILED) throw std::bad_alloc();
    return q;
  }
  void* q = BigAlloc(new_bytes);
  std::memcpy(q, p, old_bytes < new_bytes ? old_bytes : new_bytes);
  BigFree(p, old_bytes);
  return q;
}

}  // namespace drova::stat::detail
