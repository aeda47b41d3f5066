// RC2 (RFC 2268): the 64 expanded key words and 8-byte blocks read as four
// little-endian 16-bit words. Each key word sits in a 32-bit slot, the
// schedule layout the exported interface hands around.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zr {

constexpr size_t kRc2Block = 8;
constexpr size_t kRc2ScheduleWords = 64;

// Key expansion with T = key.size() (1..128) and T1 effective key bits.
void Rc2ExpandKey(const uint8_t* key, size_t keyLen, uint32_t effectiveBits, uint32_t* schedule);

// len is a multiple of 8; in and out may be the same buffer. A null iv counts
// as zeros and is never written back.
void Rc2Crypt(const uint32_t* schedule, const uint8_t* iv, const uint8_t* in, size_t len,
              uint8_t* out, bool cbc, bool decrypt);

}  // namespace zr
