/*
 * Pairs each heap block with a reservation: Allocator reserves the size before asking the heap,
 * and the Buffer releases that same size to its owner when it lets the block go.
 */
#include "platform/allocator.h"

#include <sys/mman.h>

#include <cstdlib>

#include "platform/want_of_memory.h"

namespace pelkaro {

Buffer& Buffer::operator=(Buffer&& other) noexcept {
  if (this != &other) {
    reset();
    data_ = std::move(other.data_);
    size_ = other.size_;
    owner_ = other.owner_;
    other.size_ = 0;
    other.owner_ = nullptr;
  }
  return *this;
}

void Buffer::reset() {
  if (data_ && owner_) owner_->release(size_);
  data_.reset();
  size_ = 0;
  owner_ = nullptr;
}

void Buffer::Free::operator()(uint8_t* p) const {
  std::free(p);
}

Buffer Allocator::allocate(size_t size) {
  if (!reserve(size)) return Buffer();
  // calloc may answer a size of 0 with null, which would look like a failure, so one byte is asked
  // for.
  auto* data = static_cast<uint8_t*>(std::calloc(size > 0 ? size : 1, 1));
  if (!data) {
    release(size);
    return Buffer();
  }
  return Buffer(data, size, this);
}

Buffer Allocator::allocate_to_fill(size_t size) {
  constexpr size_t kLargePage = size_t(2) << 20;
  if (size < kLargePage) return allocate(size);
  if (!reserve(size)) return Buffer();
  // The length is rounded up to a multiple of the alignment: 3 MB takes 4 MB, though only 3 MB is
  // reserved.
  const size_t whole = (size + kLargePage - 1) / kLargePage * kLargePage;
  auto* data = static_cast<uint8_t*>(std::aligned_alloc(kLargePage, whole));
  if (!data) {
    // allocate() makes its own reservation, so keeping this one would count the block twice.
    release(size);
    return allocate(size);
  }
  // Only a hint: without large pages the block is an ordinary one.
  ::madvise(data, whole, MADV_HUGEPAGE);
  return Buffer(data, size, this);
}

bool Allocator::reserve(size_t) {
  return true;
}
void Allocator::release(size_t) {}

bool HeapAllocator::reserve(size_t) {
  return memory_reserve_held();
}

}  // namespace pelkaro
