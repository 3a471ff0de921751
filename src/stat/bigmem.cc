#include "stat/bigmem.h"

#include <sys/mman.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace drova::stat::detail {

namespace {

constexpr size_t kHuge = size_t{2} << 20;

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

#if defined(__SANITIZE_ADDRESS__)
#define DROVA_HEAP_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define DROVA_HEAP_CHECKED 1
#endif
#endif

// Blocks from 64 KiB up to 2 MiB are carved out of huge pages as well: the
// heap would fill them an ordinary page at a time, and tables on their way up
// pass through every one of these sizes. Blocks given back are kept, by size,
// for the next table that needs one: they go back to the system only when the
// process ends. (Under the address sanitizer every block below 2 MiB comes
// from the heap, where its bounds are checked.)
constexpr size_t kMidMin = size_t{64} << 10;
constexpr int kMidSizes = 6;  // 64, 128, 256 and 512 KiB, 1 and 2 MiB

class MidPool {
 public:
  static int sizeClass(size_t bytes) {
    int c = 0;
    while ((kMidMin << c) < bytes) ++c;
    return c;
  }

  void* take(size_t bytes) {
    const int c = sizeClass(bytes);
    const size_t size = kMidMin << c;
    void* kept = nullptr;
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (!free_[c].empty()) {
        kept = free_[c].back();
        free_[c].pop_back();
      }
    }
    if (kept != nullptr) {
      std::memset(kept, 0, bytes);  // it may have been written on before it was given back
      return kept;
    }
    // A fresh huge page, split into blocks of this size: the first is taken,
    // the others (zero as they are) wait for the next calls.
    char* chunk = static_cast<char*>(mapZeroed(kHuge));
    std::lock_guard<std::mutex> lock(mu_);
    try {
      for (size_t at = kHuge - size; at > 0; at -= size) free_[c].push_back(chunk + at);
    } catch (...) {
      // Out of memory for the list: the rest of the chunk is simply not kept.
    }
    return chunk;
  }

  void give(void* p, size_t bytes) noexcept {
    std::lock_guard<std::mutex> lock(mu_);
    try {
      free_[sizeClass(bytes)].push_back(p);
    } catch (...) {
      // No room to keep it: the block is lost until the process ends.
    }
  }

 private:
  std::mutex mu_;
  std::vector<void*> free_[kMidSizes];
};

MidPool& midPool() {
  static MidPool* pool = new MidPool;  // never destroyed: threads may give blocks back late
  return *pool;
}

enum class Size { Small, Mid, Big };

Size sizeOf(size_t bytes) {
  if (bytes >= kHuge) return Size::Big;
#ifndef DROVA_HEAP_CHECKED
  if (bytes >= kMidMin) return Size::Mid;
#endif
  return Size::Small;
}

}  // namespace

void* BigAlloc(size_t bytes) {
  switch (sizeOf(bytes)) {
    case Size::Big: return mapZeroed(bytes);
    case Size::Mid: return midPool().take(bytes);
    case Size::Small: break;
  }
  void* p = std::calloc(bytes == 0 ? 1 : bytes, 1);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

void BigFree(void* p, size_t bytes) noexcept {
  if (p == nullptr) return;
  switch (sizeOf(bytes)) {
    case Size::Big: ::munmap(p, rounded(bytes)); return;
    case Size::Mid: midPool().give(p, bytes); return;
    case Size::Small: std::free(p); return;
  }
}

void* BigResize(void* p, size_t old_bytes, size_t new_bytes) {
  if (p == nullptr) return BigAlloc(new_bytes);
  const Size from = sizeOf(old_bytes);
  const Size to = sizeOf(new_bytes);
  if (from == Size::Small && to == Size::Small) {
    void* q = std::realloc(p, new_bytes == 0 ? 1 : new_bytes);
    if (q == nullptr) throw std::bad_alloc();
    return q;
  }
  if (from == Size::Big && to == Size::Big) {
    if (rounded(old_bytes) == rounded(new_bytes)) return p;
    void* q = ::mremap(p, rounded(old_bytes), rounded(new_bytes), MREMAP_MAYMOVE);
    if (q == MAP_FAILED) throw std::bad_alloc();
    return q;
  }
  if (from == Size::Mid && to == Size::Mid && MidPool::sizeClass(old_bytes) == MidPool::sizeClass(new_bytes)) {
    return p;
  }
  void* q = BigAlloc(new_bytes);
  std::memcpy(q, p, old_bytes < new_bytes ? old_bytes : new_bytes);
  BigFree(p, old_bytes);
  return q;
}

}  // namespace drova::stat::detail
