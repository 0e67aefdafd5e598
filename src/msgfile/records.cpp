/*
 * Judges whether one record can continue the message chain.
 */
#include "msgfile/records.h"

#include "msgfile/decimal_field.h"

namespace pelkaro {

std::optional<int16_t> chain_block_count(const Record& rec, int32_t record, int32_t last_record) {
  if (!is_msg_header(rec)) return std::nullopt;
  auto blocks = read_decimal_field(rec, kBlockCountField);
  // The header block counts too: 3 blocks at record 10 end at record 12.
  if (!blocks || *blocks < 1 || record + *blocks - 1 > last_record) return std::nullopt;
  return blocks;
}

}  // namespace pelkaro
