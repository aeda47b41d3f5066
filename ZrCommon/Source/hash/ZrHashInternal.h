// Internal forms of the hash interface for the library's own callers.
#pragma once

#include <cstddef>
#include <cstdint>

struct ZrHashCtx;

namespace zr {

// The hash id a context was created with.
uint32_t HashCtxAlgId(const ZrHashCtx* ctx);

// H(a || b) with a fresh context of hashId; the first failing result code.
uint32_t ZrHashTwoParts(uint32_t hashId, const uint8_t* a, size_t aLen, const uint8_t* b,
                        size_t bLen, uint8_t* out);

// The digest of data (empty allowed) into out; returns the digest length, or
// 0 for an id that cannot be fed.
size_t HashData(uint32_t hashId, const uint8_t* data, size_t len, uint8_t* out);

}  // namespace zr
