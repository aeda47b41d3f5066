// The installer's payload: a file-list container read from its end, and the
// resource helper that fetches it from the program's own file.
//
// Container (u32 little-endian, names in the ANSI code page, unterminated):
//   data      file bytes and folder regions where the entries point
//   listing   entries E1..En, u32 base, u32 count
//   trailer   "This is a file list ." and u32 21
// An entry: u32 offset (from the listing's base), u32 size, u8 flags (0x80
// folder), the name, u32 name length (below 260). A folder's region holds
// its contents followed by its own listing (no trailer), which ends where
// the region ends. Entries are met from the last to the first.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zr::setup {

inline constexpr uint32_t kPayloadResourceType = 256;
inline constexpr uint32_t kPayloadResourceId = 170;
inline constexpr uint32_t kPayloadLanguage = 2052;
// The payload's digest: a resource of the same type holding the SHA-256 of
// the payload resource's bytes, written by the packer with the payload and
// checked before anything of the payload is used.
inline constexpr uint32_t kPayloadDigestId = 171;
inline constexpr uint32_t kPayloadDigestSize = 32;
inline constexpr char kFileListTrailer[] = "This is a file list .";

class CMemFileItem {
public:
    CMemFileItem() = default;
    CMemFileItem(std::u16string name, uint32_t size, uint32_t offset, uint8_t flags)
        : name(std::move(name)), size(size), offset(offset), flags(flags) {}
    virtual ~CMemFileItem() = default;
    CMemFileItem(const CMemFileItem&) = default;
    CMemFileItem& operator=(const CMemFileItem&) = default;

    bool IsFolder() const { return (flags & 0x80) != 0; }

    std::u16string name;
    // "name" at the top, "\Folder\name" below, "\Folder\Empty\" for an
    // empty folder.
    std::u16string path;
    uint32_t size = 0xFFFFFFFFu;
    uint32_t offset = 0xFFFFFFFFu;  // from the container's start
    uint8_t flags = 0;
};

class CMemExtractFiles {
public:
    static constexpr uint32_t kMaxNameLength = 260;  // a name is shorter
    // Folders nested deeper are refused, as a hostile container could nest
    // until the stack runs out.
    static constexpr int kMaxDepth = 64;
    static constexpr uint32_t kChunkSize = 0x4000;

    CMemExtractFiles() = default;
    virtual ~CMemExtractFiles() = default;

    // Borrows the bytes; stored only when both are non-zero.
    void SetData(const uint8_t* data, uint32_t length);
    // The items in reading order. False for a container that is not well
    // formed: a wrong trailer, a listing or region outside the bytes or
    // outside its folder, regions of one listing that overlap, folders
    // nested beyond kMaxDepth, or a name that is empty, "." or "..", holds
    // a separator, a colon or a control character (so no item can land
    // outside the folder it is extracted to).
    bool ReadFileList(std::vector<CMemFileItem>* items);
    // Writes the items below destination (Windows form, ending in a
    // separator): every item when name is empty, else the first whose path
    // equals name ignoring case. False at the first failure.
    bool ExtractTo(const std::vector<CMemFileItem>& items, const std::u16string& name,
                   const std::u16string& destination);
    // Writes one file item whose path is the full Windows path.
    bool ExtractFileEx(const CMemFileItem& item);

private:
    struct Span {
        uint64_t begin;
        uint64_t end;
    };
    bool ReadCountedText(Span* span, std::string* text);
    bool ReadListing(Span* span, std::vector<CMemFileItem>* entries);
    bool ReadEntry(Span* span, CMemFileItem* entry);
    bool ReadFolder(std::vector<CMemFileItem>* items, const CMemFileItem& folder,
                    const std::u16string& parent, int depth);
    uint32_t U32At(uint64_t at) const;

    const uint8_t* data_ = nullptr;
    uint32_t length_ = 0;
};

// The payload resource (type 256) of the running program, copied into a
// new ZrMemAlloc buffer the caller frees with ZrMemFree. 1, or 0 when it is
// missing or empty.
int ZrResourceLoad(uint32_t id, uint8_t** out, uint32_t* size);

// The SHA-256 digest of payload bytes, as the digest resource holds it.
std::vector<uint8_t> ZrPayloadDigest(const uint8_t* data, size_t size);
// Whether the running program carries a digest resource that matches the
// payload bytes.
bool ZrPayloadDigestMatches(const uint8_t* data, size_t size);

}  // namespace zr::setup
