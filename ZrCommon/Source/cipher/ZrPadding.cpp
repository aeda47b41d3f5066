/*
 * Adds and strips the block padding schemes named by the ZR_PAD_* types, each entry point running
 * its body inside zr::Guarded. ZrPadding first asks PaddedLength for the result size, then, when
 * out is given, writes the data and its padding; a null out only reports the size through outLen.
 * ZrPaddingRemove checks the padding in data and copies out the bytes it frames, handing PKCS#1
 * blocks to Pkcs1BlockCheck and ISO 7816 results to ZrGetReturnData. Both copy with memmove, so
 * out may be the data buffer itself.
 */
#include "ZrPadding.h"

#include <cstring>

#include "ZrError.h"
#include "ZrOutput.h"
#include "cipher/Pkcs1Block.h"
#include "core/ZrGuarded.h"
#include "core/ZrRandom.h"

namespace {

// Both entry points refuse any type outside these six before reaching their switches, so those
// switches need no default case.
bool KnownType(uint32_t type) {
    return type == ZR_PAD_ZERO || type == ZR_PAD_PKCS1_TYPE1 || type == ZR_PAD_PKCS1_TYPE2 ||
           type == ZR_PAD_PKCS5 || type == ZR_PAD_TYPE9 || type == ZR_PAD_ISO7816;
}

// Result length of ZrPadding, or 0 with *err set when the arguments are bad.
uint32_t PaddedLength(uint32_t len, uint32_t type, uint32_t target, uint32_t* err) {
    *err = ZR_ERR_INVALID_PARAM;
    // Sums are taken in 64 bits so that a PKCS#5 or ISO 7816 length near UINT32_MAX is caught
    // below instead of wrapping.
    uint64_t result = 0;
    switch (type) {
        case ZR_PAD_ZERO:
            if (target < len) return 0;
            result = target;
            break;
        case ZR_PAD_PKCS1_TYPE1:
        case ZR_PAD_PKCS1_TYPE2:
            // Never a padding string shorter than PKCS#1 allows.
            if (target < zr::kPkcs1Overhead || len > target - zr::kPkcs1Overhead) return 0;
            result = target;
            break;
        case ZR_PAD_TYPE9:
            // Leaves room for 00, the type byte and the 00 separator, so target 4 fits a single
            // data byte.
            if (target < 4 || len > target - 3) return 0;
            result = target;
            break;
        case ZR_PAD_PKCS5:
            if (target > 256) return 0;
            // Always adds 1 to target bytes: len 5 with target 8 gives 8 (three pad bytes), and
            // len 8 gives 16 (a whole pad block).
            result = uint64_t{len} + (target - len % target);
            break;
        case ZR_PAD_ISO7816:
            // A length already on a block boundary gets no padding at all; len 5 with target 8
            // rounds up to 8.
            result = len % target == 0 ? len : uint64_t{len} + (target - len % target);
            break;
    }
    if (result > UINT32_MAX) return 0;
    *err = ZR_OK;
    return static_cast<uint32_t>(result);
}

}  // namespace

ZR_API uint32_t ZrPadding(const uint8_t* data, uint32_t len, uint32_t type, uint32_t target,
                          uint8_t* out, uint32_t* outLen) {
    return zr::Guarded([&]() -> uint32_t {
        if (data == nullptr || len == 0 || target == 0 || !KnownType(type)) {
            return ZR_ERR_INVALID_PARAM;
        }
        uint32_t err = ZR_OK;
        const uint32_t total = PaddedLength(len, type, target, &err);
        if (err != ZR_OK) {
            return err;
        }
        if (out != nullptr) {
            // Never negative, because every type's result is at least len.
            const uint32_t added = total - len;
            switch (type) {
                case ZR_PAD_ZERO:
                    // The data is moved to its final place before the prefix is written, so an out
                    // that overlaps data is read before it is overwritten.
                    std::memmove(out + added, data, len);
                    std::memset(out, 0, added);
                    break;
                case ZR_PAD_PKCS1_TYPE1:
                case ZR_PAD_PKCS1_TYPE2:
                case ZR_PAD_TYPE9: {
                    std::memmove(out + added, data, len);
                    out[0] = 0x00;
                    // The block's second byte is the type value itself, cut to a byte.
                    out[1] = static_cast<uint8_t>(type);
                    // The layout is 00, type, filler, 00, data, so added minus those three bytes
                    // is the filler length; for type 9, PaddedLength keeps added at least 3.
                    const uint32_t filler = added - 3;
                    if (type == ZR_PAD_PKCS1_TYPE2) {
                        if (!zr::RandomNonZeroBytes(out + 2, filler)) return ZR_ERR_FAILED;
                    } else {
                        std::memset(out + 2, 0xFF, filler);
                    }
                    out[2 + filler] = 0x00;
                    break;
                }
                case ZR_PAD_PKCS5:
                    std::memmove(out, data, len);
                    // A full pad of 256 bytes holds 256 mod 256, that is zeros.
                    std::memset(out + len, static_cast<uint8_t>(added), added);
                    break;
                case ZR_PAD_ISO7816:
                    std::memmove(out, data, len);
                    if (added != 0) {
                        // 0x80 marks where the data ends, and zeros fill the rest of the block.
                        out[len] = 0x80;
                        std::memset(out + len + 1, 0, added - 1);
                    }
                    break;
            }
        }
        if (outLen != nullptr) {
            *outLen = total;
        }
        return ZR_OK;
    });
}

ZR_API uint32_t ZrPaddingRemove(const uint8_t* data, uint32_t len, uint32_t type, uint32_t target,
                                uint8_t* out, uint32_t* outLen) {
    return zr::Guarded([&]() -> uint32_t {
        if (data == nullptr || len == 0 || target == 0 || !KnownType(type)) {
            return ZR_ERR_INVALID_PARAM;
        }
        uint32_t start = 0;  // first byte of the result
        uint32_t end = len;  // one past its last byte
        switch (type) {
            case ZR_PAD_ZERO:
                // Zero padding is only on the left, so any leading zero bytes of the data itself
                // are stripped too; they cannot be told apart from the padding.
                if (len != target) return ZR_ERR_INVALID_PARAM;
                while (start < len && data[start] == 0) ++start;
                break;
            case ZR_PAD_PKCS1_TYPE1:
            case ZR_PAD_PKCS1_TYPE2: {
                if (len != target || len < 4) return ZR_ERR_INVALID_PARAM;
                // A decrypted block is secret until it checks: one decision,
                // made once every octet has been read.
                size_t from = 0;
                if (zr::Pkcs1BlockCheck(data, len, static_cast<uint8_t>(type), &from) == 0) {
                    return ZR_ERR_BAD_DATA;
                }
                start = static_cast<uint32_t>(from);
                break;
            }
            case ZR_PAD_TYPE9: {
                if (len != target || len < 4) return ZR_ERR_INVALID_PARAM;
                if (data[0] != 0x00 || data[1] != static_cast<uint8_t>(type))
                    return ZR_ERR_BAD_DATA;
                uint32_t i = 2;
                while (i < len - 2 && data[i] == 0xFF) ++i;
                if (data[i] != 0x00) return ZR_ERR_BAD_DATA;
                start = i + 1;
                break;
            }
            case ZR_PAD_PKCS5: {
                if (target > 256 || len % target != 0) return ZR_ERR_INVALID_PARAM;
                // With a 256-byte block a full pad is written as 256 zero bytes;
                // read a zero pad byte back as 256 there, so removal undoes adding.
                uint32_t pad = data[len - 1];
                if (pad == 0 && target == 256) pad = 256;
                // The pad may not exceed the block or the buffer; with target 8, a last byte of 9
                // is refused before any other byte is read.
                if (pad == 0 || pad > len || pad > target) return ZR_ERR_BAD_DATA;
                for (uint32_t i = len - pad; i < len; ++i) {
                    // For a pad of 256 the cast gives 0, which matches the zeros that ZrPadding
                    // wrote.
                    if (data[i] != static_cast<uint8_t>(pad)) return ZR_ERR_BAD_DATA;
                }
                end = len - pad;
                break;
            }
            case ZR_PAD_ISO7816: {
                // outLen is required here because this case returns through ZrGetReturnData
                // instead of the shared copy below.
                if (outLen == nullptr || len % target != 0) return ZR_ERR_INVALID_PARAM;
                uint32_t zeros = 0;
                while (zeros < len && data[len - 1 - zeros] == 0) ++zeros;
                // Only the last block may hold padding, an all-zero buffer has no marker, and the
                // byte before the zeros must be 0x80. With len 8 and data ending 80 00 00, zeros
                // is 2 and the result is the first 5 bytes.
                if (zeros > target || zeros == len || data[len - 1 - zeros] != 0x80) {
                    return ZR_ERR_BAD_DATA;
                }
                return ZrGetReturnData(data, len - 1 - zeros, out, outLen);
            }
        }
        if (out != nullptr) {
            // memmove because out may be data, in which case start shifts the result left inside
            // the same buffer.
            std::memmove(out, data + start, end - start);
        }
        if (outLen != nullptr) {
            *outLen = end - start;
        }
        return ZR_OK;
    });
}
