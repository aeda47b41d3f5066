// The installer's payload: a file-list container read from its end, and the
// resource helper that fetches it from the setup file the program checked
// (ZrSetupFile.h).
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

namespace zr::platform {
class WinPrivateFolder;
}

namespace zr::setup {

inline constexpr uint32_t kPayloadResourceType = 256;
inline constexpr uint32_t kPayloadResourceId = 170;
inline constexpr uint32_t kPayloadLanguage = 2052;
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

// Programs carry no mode bits in the container; Windows runs any image,
// so an ELF image or a script is written runnable.
bool ZrItemIsProgram(const uint8_t* data, uint32_t size);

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
    // As ExtractTo, into a folder this process made and holds open: every
    // write goes through its descriptor (platform/winfile/NewFiles.h).
    // *error (may be null) receives the Windows error of a failed write.
    bool ExtractInto(const std::vector<CMemFileItem>& items, const std::u16string& name,
                     platform::WinPrivateFolder* folder, uint32_t* error = nullptr);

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

// A resource (type 256) of the setup file the program checked
// (ZrLoadSetupFile), copied into a new ZrMemAlloc buffer the caller frees
// with ZrMemFree. 1, or 0 when it is missing or empty, or no setup file
// was checked.
int ZrResourceLoad(uint32_t id, uint8_t** out, uint32_t* size);

}  // namespace zr::setup
