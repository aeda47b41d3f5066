/*
 * Finds a version resource inside a module file by scanning its mapped bytes for the UTF-16 key
 * VS_VERSION_INFO, without parsing the module's own format. WithFileBytes opens and maps the file,
 * runs a scanner over the bytes and turns the outcome into a system error code. Scan reads the
 * fixed block at a set offset from each match. ScanString parses each match as a node tree with
 * ReadNode and walks from StringFileInfo to the table TableKey names to the requested text.
 */
#include "platform/fileversion/FileVersion.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/AsciiCase.h"
#include "base/ByteReader.h"
#include "base/UniqueFd.h"
#include "platform/syserror/SysError.h"

namespace zr::platform {
namespace {

constexpr size_t kHeaderLen = 6;     // wLength, wValueLength, wType
// The 6 header bytes plus the 32-byte key end at 38, which pads to 40.
constexpr size_t kValueOffset = 40;  // header + key, aligned to 4
constexpr size_t kFixedLen = 52;
constexpr uint32_t kFixedSignature = 0xFEEF04BD;
constexpr uint32_t kErrResourceNameNotFound = 1814;

uint32_t Le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// The resource's key in UTF-16LE with its terminating zero (32 bytes). Made
// at run time, so that a module holding this code does not itself look like
// one with a version resource.
std::string Key() {
    std::string key;
    for (const char* c = "VS_VERSION_INFO"; *c != 0; ++c) key += std::string{*c, '\0'};
    return key + std::string(2, '\0');
}

VersionLookup Scan(const uint8_t* data, size_t size, FixedFileVersion* out) {
    const std::string_view all(reinterpret_cast<const char*>(data), size);
    const std::string keyText = Key();
    const std::string_view key(keyText);
    bool sawKey = false;
    for (size_t pos = all.find(key, kHeaderLen); pos != std::string_view::npos;
         pos = all.find(key, pos + 1)) {
        sawKey = true;
        // The key sits right after the 6-byte header, so the node begins 6 bytes before the match.
        // Starting the search at kHeaderLen keeps this from going below zero.
        const size_t block = pos - kHeaderLen;
        const uint16_t valueLength = static_cast<uint16_t>(data[block + 2] | data[block + 3] << 8);
        // A match whose value is too short for the fixed block, or whose block would run past the
        // file, is treated as a false hit, and the search goes on.
        if (valueLength < kFixedLen || block + kValueOffset + kFixedLen > size) continue;
        const uint8_t* fixed = data + block + kValueOffset;
        if (Le32(fixed) != kFixedSignature) continue;
        out->fileVersionMs = Le32(fixed + 8);
        out->fileVersionLs = Le32(fixed + 12);
        return VersionLookup::kFound;
    }
    return sawKey ? VersionLookup::kNoFixedBlock : VersionLookup::kNoVersionInfo;
}

// Maps the file and hands its bytes to scan (which sees an empty view for
// an empty file).
VersionLookup WithFileBytes(const std::string& path, uint32_t* sysError,
                            const std::function<VersionLookup(const uint8_t*, size_t)>& scan) {
    *sysError = kErrSuccess;
    const UniqueFd file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    const int fd = file.get();
    if (fd < 0) {
        *sysError = SysErrorFromErrno(errno);
        return VersionLookup::kFileError;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        *sysError = kErrAccessDenied;
        return VersionLookup::kFileError;
    }
    VersionLookup result = VersionLookup::kNoVersionInfo;
    // An empty file is not mapped, since mmap rejects a zero length, so the result stays
    // kNoVersionInfo.
    if (st.st_size > 0) {
        const size_t size = static_cast<size_t>(st.st_size);
        void* map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (map == MAP_FAILED) {
            *sysError = SysErrorFromErrno(errno);
            return VersionLookup::kFileError;
        }
        result = scan(static_cast<const uint8_t*>(map), size);
        (void)munmap(map, size);  // our own mapping: fails only for a bad range
    }
    if (result == VersionLookup::kNoVersionInfo) *sysError = kErrResourceTypeNotFound;
    if (result == VersionLookup::kNoString) *sysError = kErrResourceNameNotFound;
    return result;
}

// One node of the resource's tree: wLength, wValueLength, wType, the key
// in UTF-16 with its zero, padding to 4, the value, padding to 4, then the
// children, each aligned to 4. Every node starts aligned, so alignment is
// counted from the node's own start.
struct VersionNode {
    std::u16string key;
    ByteView value;
    std::vector<ByteView> children;
};

void Align4(ByteReader* r) {
    // Pads from the reader's position to the next multiple of 4: position 38 gives 2. Where fewer
    // bytes remain, the rest is consumed so that later reads fail and loops end.
    const size_t pad = (4 - r->position() % 4) % 4;
    if (!r->Skip(pad)) r->Skip(r->remaining());
}

bool ReadNode(ByteView bytes, VersionNode* node) {
    ByteReader head(bytes);
    uint16_t length = 0;
    uint16_t valueLength = 0;
    uint16_t type = 0;
    // The node's own length must cover its header and fit in the bytes given; everything after
    // this is read within that length.
    if (!head.ReadU16Le(&length) || !head.ReadU16Le(&valueLength) || !head.ReadU16Le(&type) ||
        length < kHeaderLen || length > bytes.size()) {
        return false;
    }
    ByteReader r(bytes.Sub(0, length));
    r.Skip(kHeaderLen);
    node->key.clear();
    // The key runs to its zero unit; a key with no zero before the node's end rejects the whole
    // node.
    for (uint16_t c = 0;;) {
        if (!r.ReadU16Le(&c)) return false;
        if (c == 0) break;
        node->key += static_cast<char16_t>(c);
    }
    Align4(&r);
    // Text values count UTF-16 units, binary ones bytes; some writers count
    // a text in bytes, so the value is cut at the node's end.
    size_t valueBytes = type == 1 ? size_t{valueLength} * 2 : valueLength;
    if (valueBytes > r.remaining()) valueBytes = r.remaining();
    r.ReadBytes(valueBytes, &node->value);
    Align4(&r);
    node->children.clear();
    // Children are taken while each one's length field covers a header and fits in what is left.
    // The first child that does not ends the list, and any bytes after it are ignored.
    while (r.remaining() >= kHeaderLen) {
        ByteReader peek(r.rest());
        uint16_t childLength = 0;
        peek.ReadU16Le(&childLength);
        if (childLength < kHeaderLen || childLength > r.remaining()) break;
        ByteView child;
        r.ReadBytes(childLength, &child);
        node->children.push_back(child);
        Align4(&r);
    }
    return true;
}

bool FindChild(const VersionNode& parent, std::u16string_view key, VersionNode* out) {
    for (const auto& c : parent.children) {
        // out is reused for each child, so on a miss it holds the last child parsed. Children that
        // fail to parse are skipped.
        if (ReadNode(c, out) && EqualsNoCase(out->key, key)) return true;
    }
    return false;
}

std::u16string TableKey(const VersionNode& root) {
    uint16_t lang = 1033;
    uint16_t codePage = 1200;
    VersionNode vars;
    VersionNode translation;
    if (FindChild(root, u"VarFileInfo", &vars) && FindChild(vars, u"Translation", &translation)) {
        ByteReader r(translation.value);
        uint16_t l = 0;
        uint16_t cp = 0;
        if (r.ReadU16Le(&l) && r.ReadU16Le(&cp)) {
            lang = l;
            codePage = cp;
        }
    }
    // Only the first language and code page pair is used. Each becomes four lowercase hex digits,
    // so the defaults 1033 and 1200 give 040904b0, which is widened unit by unit to UTF-16.
    char text[9];
    std::snprintf(text, sizeof text, "%04x%04x", lang, codePage);
    return std::u16string(text, text + 8);
}

VersionLookup ScanString(const uint8_t* data, size_t size, std::u16string_view key,
                         std::u16string* out) {
    const std::string_view all(reinterpret_cast<const char*>(data), size);
    const std::string keyText = Key();
    bool sawRoot = false;
    for (size_t pos = all.find(keyText, kHeaderLen); pos != std::string_view::npos;
         pos = all.find(keyText, pos + 1)) {
        VersionNode root;
        // The root is parsed from six bytes before the match to the end of the file, bounded by
        // its own length field. A match that does not parse is skipped and does not count as a
        // root.
        if (!ReadNode(ByteView(data, size).Sub(pos - kHeaderLen), &root)) continue;
        sawRoot = true;
        VersionNode strings;
        VersionNode table;
        VersionNode text;
        if (!FindChild(root, u"StringFileInfo", &strings) ||
            !FindChild(strings, TableKey(root), &table) || !FindChild(table, key, &text)) {
            continue;
        }
        ByteReader r(text.value);
        out->clear();
        // The text is read as UTF-16 up to its zero or the value's end. An empty text moves on to
        // the next match rather than returning.
        for (uint16_t c = 0; r.ReadU16Le(&c) && c != 0;) out->push_back(static_cast<char16_t>(c));
        if (!out->empty()) return VersionLookup::kFound;
    }
    return sawRoot ? VersionLookup::kNoString : VersionLookup::kNoVersionInfo;
}

}  // namespace

VersionLookup ReadFileVersion(const std::string& path, FixedFileVersion* out, uint32_t* sysError) {
    return WithFileBytes(path, sysError,
                         [out](const uint8_t* data, size_t size) { return Scan(data, size, out); });
}

VersionLookup ReadFileVersionString(const std::string& path, std::u16string_view key,
                                    std::u16string* out, uint32_t* sysError) {
    return WithFileBytes(path, sysError, [key, out](const uint8_t* data, size_t size) {
        return ScanString(data, size, key, out);
    });
}

}  // namespace zr::platform
