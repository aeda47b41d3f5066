// The blocks of PKCS#1 v1.5 (RFC 8017, sections 7.2 and 9.2):
//   00 || BT || PS || 00 || M
// BT 01 (signatures): PS is FF octets; BT 02 (encryption): PS is random
// non-zero octets. PS is at least eight octets long; M may be empty.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/ConstantTime.h"

namespace zr {

inline constexpr size_t kPkcs1MinFiller = 8;
// 00, BT, the shortest PS and the zero separator.
inline constexpr size_t kPkcs1Overhead = 3 + kPkcs1MinFiller;

// Checks a block of len octets (at least 2) as one of type bt (1 or 2). It
// reads every octet and decides with masks, whatever the octets hold: the
// result is all ones for a well-formed block, with *start at the first octet
// of M (len for an empty M), and zero for any other, with *start 0. Nothing
// else depends on the octets, so a refusal takes the same time and path
// wherever the block went wrong.
inline uint64_t Pkcs1BlockCheck(const uint8_t* block, size_t len, uint8_t bt, size_t* start) {
    const uint64_t type1 = ct::ZeroMask(bt ^ 1u);
    uint64_t good = ct::ZeroMask(block[0]) & ct::ZeroMask(block[1] ^ bt);
    uint64_t looking = ~uint64_t{0};  // no separator met yet
    uint64_t separator = 0;
    uint64_t badFiller = 0;
    for (size_t i = 2; i < len; ++i) {
        const uint64_t zero = ct::ZeroMask(block[i]);
        separator = ct::Choose(looking & zero, i, separator);
        badFiller |= looking & ~zero & type1 & ~ct::ZeroMask(block[i] ^ 0xFFu);
        looking &= ~zero;
    }
    // No separator leaves it 0, short of any padding string.
    good &= ~badFiller & ~ct::LessMask(separator, 2 + kPkcs1MinFiller);
    *start = static_cast<size_t>(ct::Choose(good, separator + 1, 0));
    return good;
}

}  // namespace zr
