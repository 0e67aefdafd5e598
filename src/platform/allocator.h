// Memory for tables and message buffers, with failure reported to the caller.
//
// The rewrite buffers as many messages as memory holds and writes them out
// when an allocation fails, so failure is an ordinary answer here, not an
// exception. The tests give the program memory with a ceiling to show that a
// run with memory for only a few messages writes the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace pelkaro {

class Allocator;

// A block of bytes (zero-filled, unless made by allocate_to_fill) that
// gives itself back when it goes.
class Buffer {
 public:
  Buffer() = default;
  // `data` comes from std::calloc (or std::malloc) and goes back by std::free.
  Buffer(uint8_t* data, size_t size, Allocator* owner) : data_(data), size_(size), owner_(owner) {}
  Buffer(Buffer&& other) noexcept { *this = std::move(other); }
  Buffer& operator=(Buffer&& other) noexcept;
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
  ~Buffer() { reset(); }

  explicit operator bool() const { return data_ != nullptr; }
  uint8_t* data() { return data_.get(); }
  const uint8_t* data() const { return data_.get(); }
  size_t size() const { return size_; }
  void reset();

 private:
  struct Free {
    void operator()(uint8_t* p) const;
  };
  std::unique_ptr<uint8_t, Free> data_;
  size_t size_ = 0;
  Allocator* owner_ = nullptr;
};

class Allocator {
 public:
  virtual ~Allocator() = default;
  // A zero-filled block of `size` bytes, or an empty Buffer when it cannot be had.
  // A large block is zero pages the system maps in only when they are first
  // touched: a table that a run uses only in part costs only that part.
  virtual Buffer allocate(size_t size);
  // A block of `size` bytes that the caller fills from end to end before it
  // reads any of it: its bytes are not zeroed first, and a large one is
  // asked of the system in large pages where it has them, so that filling
  // it takes a few faults instead of one per 4 KB. Empty when it cannot be had.
  Buffer allocate_to_fill(size_t size);

 protected:
  friend class Buffer;
  virtual bool reserve(size_t size);
  virtual void release(size_t size);
};

// The host's memory. A block is given only while the program's reserve
// against want of memory is held (want_of_memory.h): once a request of the
// standard library has used it up, the blocks yield until it is back, so
// that the run meets the shortage as an ordinary empty Buffer.
class HeapAllocator : public Allocator {
 protected:
  bool reserve(size_t size) override;
};

}  // namespace pelkaro
