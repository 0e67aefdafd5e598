// The content hash a placement record keeps, built apart from the product's
// code, so that tests compare the product's hash with an independent one.
#pragma once

#include <cstdint>
#include <vector>

namespace pelkaro {

// The bytes from 128 on in blocks of 32, four 64-bit words into four lanes;
// then FNV-1a over the lanes, the bytes behind the last block and the first
// 128.
uint64_t reference_hash(const std::vector<uint8_t>& file);

}  // namespace pelkaro
