// Memory with a ceiling, for tests: an allocation that would bring the bytes
// held past `limit` fails, so a test can show what a run does when a table or
// a message buffer cannot be had.
#pragma once

#include <cstddef>

#include "platform/allocator.h"

namespace pelkaro {

class LimitedAllocator : public Allocator {
 public:
  explicit LimitedAllocator(size_t limit) : limit_(limit) {}
  size_t in_use() const { return in_use_; }
  size_t peak() const { return peak_; }
  void set_limit(size_t limit) { limit_ = limit; }

 protected:
  bool reserve(size_t size) override {
    if (size > limit_ || in_use_ > limit_ - size) return false;
    in_use_ += size;
    if (in_use_ > peak_) peak_ = in_use_;
    return true;
  }
  void release(size_t size) override { in_use_ -= size; }

 private:
  size_t limit_;
  size_t in_use_ = 0;
  size_t peak_ = 0;
};

}  // namespace pelkaro
