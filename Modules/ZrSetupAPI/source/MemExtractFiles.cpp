/*
 * Reads a file package held in memory and writes its files out. The image is read backwards from
 * its end: a counted trailer string, then a listing made of a count, a base offset and entries.
 * Each entry is stored as offset, size and flag byte followed by its counted name. A folder
 * entry's region holds its own listing in the same format. ReadFileList turns the tree into a flat
 * list of items with paths. ExtractTo writes those items under a destination folder, and
 * ExtractInto writes them through a WinPrivateFolder. SetData only stores the pointer, so the
 * buffer must stay alive and unchanged while items are read or written.
 */
#include "Modules/ZrSetupAPI/source/MemExtractFiles.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "Modules/ZrSetupAPI/source/BaseAPI_File.h"
#include "Modules/ZrSetupAPI/source/ZrSetupFile.h"
#include "Modules/ZrSetupBase/source/ZrSetupLog.h"
#include "ZrMem.h"
#include "base/AsciiCase.h"
#include "platform/syserror/SysError.h"
#include "platform/text/TextCodec.h"
#include "platform/winfile/NewFiles.h"

namespace zr::setup {
namespace {

// A name is one component that stays inside the folder it is joined to.
bool IsSafeName(const std::string& name) {
    for (const char c : name) {
        const auto u = static_cast<unsigned char>(c);
        // Control characters, both separators and ':' (drive or stream) are refused, so "a/b" and
        // "c:x" fail.
        if (u < 0x20 || c == '\\' || c == '/' || c == ':') return false;
    }
    // Windows drops trailing dots and blanks, so "..." and ". ." mean the
    // folder itself or its parent.
    const size_t last = name.find_last_not_of(". ");
    // Empty names and names made only of dots and blanks, such as "..", find no other character
    // and are refused; "a." is accepted.
    return last != std::string::npos;
}

// Every item when name is empty, else the first whose path equals name
// (ignoring case); false at the first that write fails, or when no item
// has that name.
bool WriteSelected(const std::vector<CMemFileItem>& items, const std::u16string& name,
                   const std::function<bool(const CMemFileItem&)>& write) {
    // With a name, only the first match is written and its result is returned. No match returns
    // false.
    if (!name.empty()) {
        for (const CMemFileItem& item : items) {
            if (EqualsNoCase(item.path, name)) return write(item);
        }
        return false;
    }
    for (const CMemFileItem& item : items) {
        if (!write(item)) return false;
    }
    return true;
}

}  // namespace

bool ZrItemIsProgram(const uint8_t* data, uint32_t size) {
    // The result becomes the executable flag passed to the writers: an ELF image or a "#!" script.
    return (size >= 4 && std::memcmp(data,
                                     "\x7f"
                                     "ELF",
                                     4) == 0) ||
           (size >= 2 && data[0] == '#' && data[1] == '!');
}

void CMemExtractFiles::SetData(const uint8_t* data, uint32_t length) {
    // Null or zero-length data is ignored, and any earlier data stays set.
    if (data != nullptr && length != 0) {
        data_ = data;
        length_ = length;
    }
}

uint32_t CMemExtractFiles::U32At(uint64_t at) const {
    // Reads a little-endian value; callers make sure the four bytes lie inside the data.
    const uint8_t* p = data_ + at;
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

bool CMemExtractFiles::ReadCountedText(Span* span, std::string* text) {
    // Reads backwards: if the last 4 bytes give n = 5, the 5 bytes before them are the text, and
    // end moves back 9 bytes.
    if (span->end - span->begin < 4) return false;
    const uint32_t n = U32At(span->end - 4);
    span->end -= 4;
    // n must be below kMaxNameLength and must fit in what remains of the span.
    if (n >= kMaxNameLength || n > span->end - span->begin) return false;
    text->assign(reinterpret_cast<const char*>(data_ + span->end - n), n);
    span->end -= n;
    return true;
}

bool CMemExtractFiles::ReadEntry(Span* span, CMemFileItem* entry) {
    std::string name;
    // After the name come 9 bytes before it: offset (4), size (4) and flags (1, the last byte).
    if (!ReadCountedText(span, &name) || span->end - span->begin < 9) return false;
    entry->flags = data_[span->end - 1];
    entry->size = U32At(span->end - 5);
    entry->offset = U32At(span->end - 9);
    span->end -= 9;
    // The fields are consumed before the name is judged, but a refused name fails the whole
    // listing.
    if (!IsSafeName(name)) {
        ZR_SETUP_LOG(ZR_LOG_ERROR, "CMemExtractFiles::ReadEntry()->refused name '%s'",
                     name.c_str());
        return false;
    }
    entry->name = platform::AnsiToUtf16(name);
    return !entry->name.empty();
}

// Reads the listing that ends at span->end; span->end is left at its start.
// The entries' regions come back absolute, each inside [span->begin, start
// of the listing) and apart from each other.
bool CMemExtractFiles::ReadListing(Span* span, std::vector<CMemFileItem>* entries) {
    entries->clear();
    if (span->end - span->begin < 8) return false;
    // The count is the last word and the base the word before it; the base is added to each
    // entry's offset below.
    const uint32_t count = U32At(span->end - 4);
    const uint64_t base = U32At(span->end - 8);
    span->end -= 8;
    // The count is not limited in advance. Each entry takes at least 13 bytes, so a false count
    // fails once the span runs out.
    for (uint32_t i = 0; i < count; ++i) {
        CMemFileItem entry;
        if (!ReadEntry(span, &entry)) return false;
        entries->push_back(std::move(entry));
    }
    std::vector<std::pair<uint64_t, uint64_t>> regions;
    for (CMemFileItem& e : *entries) {
        // With base 100, offset 20 and size 30, the region [120, 150) must lie between span->begin
        // and the start of the listing.
        const uint64_t start = base + e.offset;
        if (start < span->begin || start > span->end || e.size > span->end - start) return false;
        // The offset becomes absolute and still fits in 32 bits, because start is at most
        // span->end, which never exceeds length_.
        e.offset = static_cast<uint32_t>(start);
        regions.emplace_back(start, start + e.size);
    }
    std::sort(regions.begin(), regions.end());
    // Neighbours are compared after sorting by start, so any overlap between entries is refused.
    for (size_t i = 1; i < regions.size(); ++i) {
        if (regions[i].first < regions[i - 1].second) return false;
    }
    return true;
}

bool CMemExtractFiles::ReadFolder(std::vector<CMemFileItem>* items, const CMemFileItem& folder,
                                  const std::u16string& parent, int depth) {
    // Limits nesting so that a crafted chain of folders cannot recurse without bound.
    if (depth > kMaxDepth) return false;
    std::u16string path = parent;
    // From the top, parent "\" and folder "Docs" give "\Docs".
    if (path.empty() || path.back() != u'\\') path += u'\\';
    path += folder.name;
    // The folder's listing ends at the end of its own region and is parsed from there.
    Span span{folder.offset, static_cast<uint64_t>(folder.offset) + folder.size};
    std::vector<CMemFileItem> entries;
    if (!ReadListing(&span, &entries)) return false;
    if (entries.empty()) {
        CMemFileItem item = folder;
        // An empty folder becomes an item whose path ends in "\", so the extractors create it.
        item.path = path + u"\\";
        ZR_SETUP_LOG(ZR_LOG_TRACE, "Empty dir: %s!!!!!", platform::Utf16ToUtf8(item.path).c_str());
        items->push_back(std::move(item));
        return true;
    }
    for (CMemFileItem& e : entries) {
        if (e.IsFolder()) {
            if (!ReadFolder(items, e, path, depth + 1)) return false;
            continue;
        }
        // A file in "\Docs" gets the path "\Docs\readme.txt".
        e.path = path + u"\\" + e.name;
        ZR_SETUP_LOG(ZR_LOG_TRACE, "File: %s", platform::Utf16ToUtf8(e.path).c_str());
        items->push_back(std::move(e));
    }
    return true;
}

bool CMemExtractFiles::ReadFileList(std::vector<CMemFileItem>* items) {
    items->clear();
    if (data_ == nullptr || length_ == 0) return false;
    Span span{0, length_};
    std::string trailer;
    // Data that does not end in kFileListTrailer is not a package.
    if (!ReadCountedText(&span, &trailer) || trailer != kFileListTrailer) return false;
    std::vector<CMemFileItem> entries;
    if (!ReadListing(&span, &entries)) return false;
    for (CMemFileItem& e : entries) {
        // At the top only 0x80 itself marks a folder.
        if (e.flags == 0x80) {
            // A failure in any folder empties items, so the caller never receives a partial list.
            if (!ReadFolder(items, e, u"\\", 1)) {
                items->clear();
                return false;
            }
            continue;
        }
        // Top-level files keep their bare name as path, without the leading "\" that folder
        // contents get.
        e.path = e.name;
        ZR_SETUP_LOG(ZR_LOG_TRACE, "File: %s", platform::Utf16ToUtf8(e.name).c_str());
        items->push_back(std::move(e));
    }
    return true;
}

bool CMemExtractFiles::ExtractFileEx(const CMemFileItem& item) {
    if (data_ == nullptr || item.path.empty() || item.IsFolder()) return false;
    // Written as two tests so that offset + size cannot overflow: the offset must fit first, then
    // the size must fit in what follows it.
    if (item.offset > length_ || item.size > length_ - item.offset) return false;
    const std::string path = platform::Utf16ToUtf8(item.path);
    const uint8_t* bytes = data_ + item.offset;
    const uint32_t rc =
        platform::WinWriteWholeFile(path, bytes, item.size, ZrItemIsProgram(bytes, item.size));
    if (rc != 0) {
        ZR_SETUP_LOG(ZR_LOG_ERROR,
                     "CMemExtractFiles::ExtractFileEx()->fopen(%s) error. GetLastError=0x%x",
                     path.c_str(), rc);
        return false;
    }
    return true;
}

bool CMemExtractFiles::ExtractTo(const std::vector<CMemFileItem>& items, const std::u16string& name,
                                 const std::u16string& destination) {
    auto one = [&](const CMemFileItem& item) {
        CMemFileItem full = item;
        // The destination is prefixed directly, so "C:\out" and "\Docs\a.txt" give
        // "C:\out\Docs\a.txt".
        full.path = destination + item.path;
        // The folders above a file (a file's name need not hold a dot), or
        // the empty folder itself.
        const size_t cut = full.path.find_last_of(u"\\/");
        const std::u16string folder = item.IsFolder() || cut == std::u16string::npos
                                          ? full.path
                                          : full.path.substr(0, cut + 1);
        // "C:\out\Docs\a.txt" needs "C:\out\Docs\" to exist, and an empty folder item needs its
        // own path.
        const uint32_t rc = ZrCreateDirPath(folder.c_str());
        if (rc != 0) {
            ZR_SETUP_LOG(ZR_LOG_RESULT, "u4Result = %08X", rc);
            return false;
        }
        // A folder is finished once it has been created.
        return item.IsFolder() || ExtractFileEx(full);
    };
    return WriteSelected(items, name, one);
}

bool CMemExtractFiles::ExtractInto(const std::vector<CMemFileItem>& items,
                                   const std::u16string& name, platform::WinPrivateFolder* folder,
                                   uint32_t* error) {
    // Paths stay relative to the private folder. The first failure stops the walk and, when error
    // is given, leaves its code there.
    auto one = [&](const CMemFileItem& item) {
        const std::string path = platform::Utf16ToUtf8(item.path);
        uint32_t rc = 0;
        if (item.IsFolder()) {
            rc = folder->MakeFolders(path);
        } else if (item.offset > length_ || item.size > length_ - item.offset) {
            rc = platform::kErrInvalidParameter;
        } else {
            const uint8_t* bytes = data_ + item.offset;
            rc = folder->WriteFile(path, bytes, item.size, ZrItemIsProgram(bytes, item.size));
        }
        if (rc != 0) {
            ZR_SETUP_LOG(ZR_LOG_ERROR, "CMemExtractFiles::ExtractInto()->%s error 0x%x",
                         path.c_str(), rc);
            if (error != nullptr) *error = rc;
        }
        return rc == 0;
    };
    return WriteSelected(items, name, one);
}

// Returns 1 after filling *out and *size with a ZrMemAlloc buffer built from the resource bytes.
// Returns 0 with both left untouched for a null output, a missing or empty resource, or a failed
// allocation.
int ZrResourceLoad(uint32_t id, uint8_t** out, uint32_t* size) {
    if (out == nullptr || size == nullptr) return 0;
    uint32_t n = 0;
    const uint8_t* bytes = ZrSetupFileResource(id, &n);
    if (bytes == nullptr || n == 0) return 0;
    uint8_t* buffer = nullptr;
    if (ZrMemAlloc(&buffer, bytes, n) != 0) return 0;
    *out = buffer;
    *size = n;
    return 1;
}

}  // namespace zr::setup
