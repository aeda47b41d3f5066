// Loads and stores of fixed-width words in a given byte order, and rotations,
// for the digest and cipher cores.
#pragma once

#include <cstdint>
#include <cstring>

// The little-endian loads and stores are bare copies and the big-endian ones always swap, so on
// any other host both would give the wrong order; the build stops here instead.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the cores assume a little-endian host");

namespace zr {

// Copying through memcpy reads p at any alignment without breaking aliasing rules; the bytes 01 02
// 03 04 give 0x01020304.
inline uint32_t LoadBe32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return __builtin_bswap32(v);
}
inline uint32_t LoadLe32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
inline uint64_t LoadBe64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return __builtin_bswap64(v);
}
inline void StoreBe32(uint8_t* p, uint32_t v) {
    v = __builtin_bswap32(v);
    std::memcpy(p, &v, 4);
}
inline void StoreLe32(uint8_t* p, uint32_t v) {
    std::memcpy(p, &v, 4);
}
inline void StoreBe64(uint8_t* p, uint64_t v) {
    v = __builtin_bswap64(v);
    std::memcpy(p, &v, 8);
}
inline void StoreLe64(uint8_t* p, uint64_t v) {
    std::memcpy(p, &v, 8);
}

// Masking both counts keeps every shift below the width: n = 0 gives x | x = x rather than a shift
// by 32, and n = 40 acts as 8.
inline uint32_t Rotl32(uint32_t x, unsigned n) {
    return (x << (n & 31)) | (x >> ((32 - n) & 31));
}
inline uint32_t Rotr32(uint32_t x, unsigned n) {
    return (x >> (n & 31)) | (x << ((32 - n) & 31));
}
inline uint64_t Rotr64(uint64_t x, unsigned n) {
    return (x >> (n & 63)) | (x << ((64 - n) & 63));
}

// Chaining words to and from bytes, each word in the given order.
inline void StoreWordsBe32(uint8_t* out, const uint32_t* w, int n) {
    // n words fill 4n bytes at out; an n of zero or below writes nothing.
    for (int i = 0; i < n; ++i) StoreBe32(out + 4 * i, w[i]);
}
inline void LoadWordsBe32(uint32_t* w, const uint8_t* in, int n) {
    for (int i = 0; i < n; ++i) w[i] = LoadBe32(in + 4 * i);
}
inline void StoreWordsLe32(uint8_t* out, const uint32_t* w, int n) {
    for (int i = 0; i < n; ++i) StoreLe32(out + 4 * i, w[i]);
}
inline void LoadWordsLe32(uint32_t* w, const uint8_t* in, int n) {
    for (int i = 0; i < n; ++i) w[i] = LoadLe32(in + 4 * i);
}

}  // namespace zr
