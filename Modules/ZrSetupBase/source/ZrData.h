// CZrData: a fixed-size container of tagged values. The buffer holds the
// items one after another in insertion order, each a little-endian u16 tag,
// a u32 value length and the value; tags are unique.
#pragma once

#include <cstdint>

#include "Modules/ZrSetupBase/source/ZrRefObject.h"

namespace zr::setup {

class CZrData : public CZrRefObject {
public:
    static constexpr uint32_t kHeaderSize = 6;

    // A container whose buffer could not be allocated answers every call
    // with ZR_ERR_NO_MEMORY (and First/Find with 0).
    explicit CZrData(uint32_t capacity);
    ~CZrData() override;

    // Adds or replaces the item of tag; data null removes it (ZR_OK when
    // something was removed, ZR_ERR_NOT_FOUND when nothing was there).
    // ZR_ERR_NO_MEMORY when the value does not fit; nothing changes then.
    virtual uint32_t Set(uint16_t tag, const void* data, uint32_t length);
    virtual uint32_t SetInt(uint16_t tag, int value);
    // The value with the output-length convention: *length is the capacity
    // of out on entry and the value's length on return; out null asks for
    // the length; ZR_ERR_BUFFER_TOO_SMALL when out is too small.
    virtual uint32_t Get(uint16_t tag, void* out, uint32_t* length);
    // The value when the item is exactly 4 bytes long, else defaultValue.
    virtual int GetInt(uint16_t tag, int defaultValue);
    // Replaces the whole packed buffer with bytes in the item format. Bytes
    // that are not a well-formed run of items with unique tags are refused
    // (ZR_ERR_BAD_DATA); more than the capacity: ZR_ERR_NO_MEMORY.
    virtual uint32_t SetRaw(const void* data, uint32_t length);
    // The packed bytes with the output-length convention.
    virtual uint32_t GetRaw(void* out, uint32_t* length);
    // Copies every item of other in, replacing items of the same tags. On
    // failure this container is as it was.
    virtual uint32_t Import(CZrData* other);
    // Iteration over the tags: 1 with *tag set, or 0 at the end.
    virtual int First(uint16_t* tag);
    virtual int Next(uint16_t* tag);
    // The item of tag: its start, its value length and its value; 1 when
    // found, else 0 with the outputs null/0.
    virtual int Find(uint16_t tag, uint8_t** item, uint32_t* length, uint8_t** value);

    uint32_t Capacity() const { return capacity_; }
    uint32_t Used() const { return used_; }

private:
    uint32_t capacity_;
    uint8_t* buffer_ = nullptr;
    uint32_t used_ = 0;
    uint32_t cursor_ = 0;  // offset of the current item for First/Next
};

}  // namespace zr::setup
