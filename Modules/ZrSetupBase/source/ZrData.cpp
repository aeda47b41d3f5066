/*
 * Keeps tagged values in one fixed, zeroed buffer. The items are packed back to back, and every
 * lookup walks them from offset 0 through ReadHeader, so the bytes must always form a complete run
 * of items. Set removes an existing item by sliding the later ones down and then appends the new
 * value, so a replaced item moves to the end. SetRaw checks foreign bytes before taking them.
 * Import is built on Set, on Get and on the other container's First/Next cursor, and it restores a
 * backup on failure.
 */
#include "Modules/ZrSetupBase/source/ZrData.h"

#include <cstring>
#include <new>
#include <set>
#include <vector>

#include "Modules/ZrSetupBase/source/ZrSetupLog.h"
#include "ZrError.h"
#include "ZrMem.h"
#include "base/ByteReader.h"

namespace zr::setup {
namespace {

struct ItemHeader {
    uint16_t tag = 0;
    uint32_t length = 0;
};

// Reads the header at offset; false when it, or its value, would reach
// past `end`.
bool ReadHeader(const uint8_t* buffer, uint32_t offset, uint32_t end, ItemHeader* h) {
    // Guards the subtraction below. An offset equal to end leaves zero bytes, so the tag read
    // fails there.
    if (offset > end) return false;
    ByteReader r(buffer + offset, end - offset);
    // The value length is checked against what remains after the 6 header bytes: at offset 0 with
    // end 10, a length of 4 fits and 5 does not.
    return r.ReadU16Le(&h->tag) && r.ReadU32Le(&h->length) && r.remaining() >= h->length;
}

// Writes the same little-endian layout that ReadHeader decodes, byte by byte, so neither alignment
// nor host byte order matters.
void WriteHeader(uint8_t* p, uint16_t tag, uint32_t length) {
    p[0] = static_cast<uint8_t>(tag);
    p[1] = static_cast<uint8_t>(tag >> 8);
    for (int i = 0; i < 4; ++i) p[2 + i] = static_cast<uint8_t>(length >> (8 * i));
}

}  // namespace

CZrData::CZrData(uint32_t capacity) : capacity_(capacity) {
    // Zeroing keeps every byte past used_ at 0, and the later calls that free bytes clear them
    // again.
    if (ZrMemAlloc(&buffer_, nullptr, capacity) == ZR_OK) {
        std::memset(buffer_, 0, capacity);
    } else {
        buffer_ = nullptr;
    }
}

CZrData::~CZrData() {
    ZrMemFree(&buffer_);
}

int CZrData::Find(uint16_t tag, uint8_t** item, uint32_t* length, uint8_t** value) {
    if (item != nullptr) *item = nullptr;
    if (length != nullptr) *length = 0;
    if (value != nullptr) *value = nullptr;
    if (buffer_ == nullptr) return 0;
    ItemHeader h;
    // The walk ends at the first header that does not fit, so a damaged tail hides every item
    // behind it.
    for (uint32_t off = 0; off < used_ && ReadHeader(buffer_, off, used_, &h);
         off += kHeaderSize + h.length) {
        if (h.tag == tag) {
            if (item != nullptr) *item = buffer_ + off;
            if (length != nullptr) *length = h.length;
            if (value != nullptr) *value = buffer_ + off + kHeaderSize;
            return 1;
        }
    }
    return 0;
}

uint32_t CZrData::Set(uint16_t tag, const void* data, uint32_t length) {
    if (buffer_ == nullptr) return ZR_ERR_NO_MEMORY;
    // n is 64-bit so the room checks cannot wrap. With capacity 100 and 98 bytes used, a 4-byte
    // value needs 10 bytes and is refused.
    const uint64_t n = data == nullptr ? 0 : length;
    uint8_t* item = nullptr;
    uint32_t oldLength = 0;
    const bool found = Find(tag, &item, &oldLength, nullptr) == 1;
    if (found) {
        // This is checked before the old item goes, so a replacement that cannot fit leaves
        // everything unchanged. The freed header's 6 bytes cancel against the new one's.
        if (static_cast<uint64_t>(capacity_) - used_ + oldLength < n) return ZR_ERR_NO_MEMORY;
        const uint32_t itemSize = kHeaderSize + oldLength;
        const uint32_t start = static_cast<uint32_t>(item - buffer_);
        // Moves every later item down over the removed one and keeps their order.
        std::memmove(item, item + itemSize, used_ - start - itemSize);
        used_ -= itemSize;
        std::memset(buffer_ + used_, 0, itemSize);
    }
    if (data == nullptr) return found ? ZR_OK : ZR_ERR_NOT_FOUND;
    if (static_cast<uint64_t>(capacity_) - used_ < n + kHeaderSize) return ZR_ERR_NO_MEMORY;
    WriteHeader(buffer_ + used_, tag, length);
    if (length != 0) std::memcpy(buffer_ + used_ + kHeaderSize, data, length);
    used_ += kHeaderSize + length;
    return ZR_OK;
}

uint32_t CZrData::SetInt(uint16_t tag, int value) {
    return Set(tag, &value, sizeof value);
}

uint32_t CZrData::Get(uint16_t tag, void* out, uint32_t* length) {
    if (length == nullptr) return ZR_ERR_INVALID_PARAM;
    if (buffer_ == nullptr) return ZR_ERR_NO_MEMORY;
    uint32_t valueLength = 0;
    uint8_t* value = nullptr;
    if (!Find(tag, nullptr, &valueLength, &value)) return ZR_ERR_NOT_FOUND;
    const uint32_t capacity = *length;
    *length = valueLength;
    if (out == nullptr) return ZR_OK;
    if (capacity < valueLength) return ZR_ERR_BUFFER_TOO_SMALL;
    if (valueLength != 0) std::memcpy(out, value, valueLength);
    return ZR_OK;
}

int CZrData::GetInt(uint16_t tag, int defaultValue) {
    uint32_t length = 0;
    uint8_t* value = nullptr;
    // A value of any other length, even a shorter one, counts as absent.
    if (!Find(tag, nullptr, &length, &value) || length != sizeof(int)) return defaultValue;
    int v = 0;
    std::memcpy(&v, value, sizeof v);
    return v;
}

uint32_t CZrData::SetRaw(const void* data, uint32_t length) {
    if (data == nullptr) return ZR_ERR_BAD_DATA;
    if (buffer_ == nullptr) return ZR_ERR_NO_MEMORY;
    if (length > capacity_) return ZR_ERR_NO_MEMORY;
    // The bytes are walked by Find, First and Next: take only a complete
    // run of items, each tag once.
    const auto* bytes = static_cast<const uint8_t*>(data);
    // Duplicate tags are refused because Find would only ever see the first of them.
    std::set<uint16_t> tags;
    ItemHeader h;
    for (uint32_t off = 0; off < length; off += kHeaderSize + h.length) {
        if (!ReadHeader(bytes, off, length, &h) || !tags.insert(h.tag).second) {
            return ZR_ERR_BAD_DATA;
        }
    }
    std::memmove(buffer_, bytes, length);
    // Clears the rest of the buffer so that no old item bytes remain past used_.
    std::memset(buffer_ + length, 0, capacity_ - length);
    used_ = length;
    // A cursor from the old contents would point into the middle of an item.
    cursor_ = 0;
    return ZR_OK;
}

uint32_t CZrData::GetRaw(void* out, uint32_t* length) {
    if (length == nullptr) return ZR_ERR_INVALID_PARAM;
    if (buffer_ == nullptr) return ZR_ERR_NO_MEMORY;
    const uint32_t capacity = *length;
    *length = used_;
    if (out == nullptr) return ZR_OK;
    if (capacity < used_) return ZR_ERR_BUFFER_TOO_SMALL;
    if (used_ != 0) std::memcpy(out, buffer_, used_);
    return ZR_OK;
}

uint32_t CZrData::Import(CZrData* other) {
    if (other == nullptr) return ZR_ERR_BAD_DATA;
    if (buffer_ == nullptr) return ZR_ERR_NO_MEMORY;
    if (other == this) return ZR_OK;  // every item is already here
    std::vector<uint8_t> backup;
    try {
        backup.assign(buffer_, buffer_ + used_);
    } catch (const std::bad_alloc&) {
        ZR_SETUP_LOG(ZR_LOG_RESULT, "u4Result = %08X", ZR_ERR_NO_MEMORY);
        return ZR_ERR_NO_MEMORY;
    }
    const uint32_t backupUsed = used_;
    uint32_t rc = ZR_OK;
    uint16_t tag = 0;
    for (int more = other->First(&tag); more; more = other->Next(&tag)) {
        // Removes this container's item of the same tag so that the appended copy replaces it. If
        // a later step fails, the backup brings the removed bytes back.
        Set(tag, nullptr, 0);
        // The value goes straight behind the used bytes, after room for
        // its header; without that room it cannot fit at all.
        const uint32_t free = capacity_ - used_;
        // Get writes the value in place behind the header's room and sets length to its size. A
        // value larger than the room returns ZR_ERR_BUFFER_TOO_SMALL and stops the loop.
        uint32_t length = free >= kHeaderSize ? free - kHeaderSize : 0;
        rc = free >= kHeaderSize ? other->Get(tag, buffer_ + used_ + kHeaderSize, &length)
                                 : ZR_ERR_BUFFER_TOO_SMALL;
        if (rc != ZR_OK) break;
        WriteHeader(buffer_ + used_, tag, length);
        used_ += kHeaderSize + length;
    }
    if (rc != ZR_OK) {
        ZR_SETUP_LOG(ZR_LOG_RESULT, "u4Result = %08X", rc);
        // Restores the bytes as they were before the loop, including any items that Set removed
        // along the way.
        std::memcpy(buffer_, backup.data(), backupUsed);
        std::memset(buffer_ + backupUsed, 0, capacity_ - backupUsed);
        used_ = backupUsed;
    }
    return rc;
}

int CZrData::First(uint16_t* tag) {
    cursor_ = 0;
    ItemHeader h;
    if (buffer_ == nullptr || used_ == 0 || !ReadHeader(buffer_, 0, used_, &h)) return 0;
    if (tag != nullptr) *tag = h.tag;
    return 1;
}

int CZrData::Next(uint16_t* tag) {
    ItemHeader h;
    if (buffer_ == nullptr || cursor_ >= used_ || !ReadHeader(buffer_, cursor_, used_, &h)) {
        return 0;
    }
    // Next steps past the item at cursor_ and reports the one after it, so it relies on First
    // having set cursor_ to 0.
    cursor_ += kHeaderSize + h.length;
    if (cursor_ >= used_ || !ReadHeader(buffer_, cursor_, used_, &h)) return 0;
    if (tag != nullptr) *tag = h.tag;
    return 1;
}

}  // namespace zr::setup
