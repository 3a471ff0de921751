#pragma once

// Private to the stat folder: memory for the large tables and buffers of the
// verbs. A block of 2 MiB or more comes straight from the kernel, zero-filled
// and, where the system allows, backed by huge pages, so filling it costs one
// page fault per 2 MiB instead of one per 4 KiB (on some machines a fault
// costs as much as parsing a few kilobytes). Blocks from 64 KiB are cut from
// such pages and kept for reuse once given back; smaller ones come from the
// heap.

#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>

namespace drova::stat::detail {

// Zero-filled memory of `bytes`, aligned for any scalar type; throws
// std::bad_alloc when there is none.
void* BigAlloc(size_t bytes);
// Gives back memory that BigAlloc or BigResize gave with this size.
void BigFree(void* p, size_t bytes) noexcept;
// Moves a block to a new size, keeping the contents up to the smaller of the
// two; bytes past the old size are not promised to be zero. Throws
// std::bad_alloc (leaving `p` as it was) when there is no memory.
void* BigResize(void* p, size_t old_bytes, size_t new_bytes);

// BigArray is a zero-filled array of n trivially copyable T that owns its memory.
template <class T>
class BigArray {
 public:
  BigArray() = default;
  explicit BigArray(size_t n) : data_(static_cast<T*>(BigAlloc(n * sizeof(T)))), size_(n) {}
  BigArray(BigArray&& o) noexcept : data_(std::exchange(o.data_, nullptr)), size_(std::exchange(o.size_, 0)) {}
  BigArray& operator=(BigArray&& o) noexcept {
    if (this != &o) {
      BigFree(data_, size_ * sizeof(T));
      data_ = std::exchange(o.data_, nullptr);
      size_ = std::exchange(o.size_, 0);
    }
    return *this;
  }
  ~BigArray() { BigFree(data_, size_ * sizeof(T)); }

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T* data() { return data_; }
  const T* data() const { return data_; }
  T& operator[](size_t i) { return data_[i]; }
  const T& operator[](size_t i) const { return data_[i]; }

 private:
  T* data_ = nullptr;
  size_t size_ = 0;
};

// BigAllocator lets a std::vector that grows large take its memory the same way.
template <class T>
struct BigAllocator {
  using value_type = T;
  BigAllocator() = default;
  template <class U>
  BigAllocator(const BigAllocator<U>&) noexcept {}  // NOLINT: allocators convert implicitly
  T* allocate(size_t n) {
    if (n > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
    return static_cast<T*>(BigAlloc(n * sizeof(T)));
  }
  void deallocate(T* p, size_t n) noexcept { BigFree(p, n * sizeof(T)); }
  template <class U>
  bool operator==(const BigAllocator<U>&) const noexcept {
    return true;
  }
};

}  // namespace drova::stat::detail
