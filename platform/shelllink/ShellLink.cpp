/*
 * Produces .lnk files in the shell's binary format. Build writes the 76-byte header with the
 * target's attributes, times and size. It follows with a link-information block holding the
 * target's local path in the ANSI code page and in UTF-16, then the counted strings named by the
 * flags in bit order, and ends with a zero terminal block. BuildShellLink calls Build with a
 * zeroed TargetInfo. SaveShellLink maps both paths into the system root, takes the target's
 * metadata from stat when it exists, checks the link's folder and replaces the link file whole
 * through ReplaceFile.
 */
#include "platform/shelllink/ShellLink.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "base/AsciiCase.h"
#include "base/ByteWriter.h"
#include "platform/fileio/ReplaceFile.h"
#include "platform/syserror/SysError.h"
#include "platform/sysroot/SysRoot.h"
#include "platform/text/TextCodec.h"

namespace zr::platform {
namespace {

// The link class id {00021401-0000-0000-C000-000000000046} as stored.
constexpr uint8_t kLinkClsid[16] = {0x01, 0x14, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                    0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
// 0x4C is 76, the size of the fixed header and its first field.
constexpr uint32_t kHeaderSize = 0x4C;

// Link flags.
constexpr uint32_t kHasLinkInfo = 0x02;
// Each string-data entry is written only when its flag is set, and in the order of these bits from
// 0x04 to 0x40. The loop at the end of Build keeps that order.
constexpr uint32_t kHasName = 0x04;
constexpr uint32_t kHasRelativePath = 0x08;
constexpr uint32_t kHasWorkingDir = 0x10;
constexpr uint32_t kHasArguments = 0x20;
constexpr uint32_t kHasIconLocation = 0x40;
constexpr uint32_t kIsUnicode = 0x80;

// Link information: a header that carries the UTF-16 offsets as well.
constexpr uint32_t kLinkInfoHeaderSize = 0x24;
constexpr uint32_t kVolumeIdAndLocalBasePath = 0x01;
constexpr uint32_t kDriveFixed = 3;

constexpr uint32_t kAttrDirectory = 0x10;
constexpr uint32_t kAttrArchive = 0x20;

// The seconds between the two epochs. FileTime adds them before scaling to 100-nanosecond units.
constexpr uint64_t kFileTimeEpochDelta = 11644473600ull;  // 1601-01-01 to 1970-01-01, seconds

struct TargetInfo {
    uint32_t attributes = 0;
    uint64_t created = 0, accessed = 0, written = 0;
    uint32_t size = 0;
};

bool IsDrivePath(std::string_view p) {
    return p.size() >= 2 && p[1] == ':' &&
           ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z'));
}

// Skips the drive letter and colon, splits on either slash and drops empty parts: "C:\a\\b\" gives
// ["a", "b"]. Callers pass only paths that IsDrivePath accepts, so substr(2) is in range.
std::vector<std::string> Components(std::string_view path) {
    std::vector<std::string> out;
    std::string cur;
    for (char c : path.substr(2)) {
        if (c == '\\' || c == '/') {
            if (!cur.empty()) out.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.empty()) out.push_back(cur);
    return out;
}

// The target as seen from the link's folder (".\app.exe",
// "..\..\Program Files\App\app.exe"), as the shell stores it; empty when
// the two are on different drives.
std::string RelativePath(std::string_view linkPath, std::string_view target) {
    // target[0] exists because Build rejects a target that is not a drive path before it calls
    // this. Example: a link C:\Users\Public\Desktop\App.lnk and a target C:\Program
    // Files\App\app.exe share no folder, which gives "..\..\..\Program Files\App\app.exe". A link
    // C:\Apps\x.lnk and a target C:\Apps\app.exe give ".\app.exe".
    if (!IsDrivePath(linkPath) || AsciiLower(linkPath[0]) != AsciiLower(target[0])) return {};
    std::vector<std::string> from = Components(linkPath);
    if (!from.empty()) from.pop_back();  // the link's own name
    const std::vector<std::string> to = Components(target);
    size_t common = 0;
    while (common < from.size() && common < to.size() && EqualsNoCase(from[common], to[common])) {
        ++common;
    }
    std::string rel = common == from.size() ? "." : "";
    for (size_t i = common; i < from.size(); ++i) rel += i == common ? ".." : "\\..";
    for (size_t i = common; i < to.size(); ++i) rel += "\\" + to[i];
    return rel;
}

// 100-nanosecond units since 1601: tv_sec 0 with tv_nsec 0 gives 116444736000000000.
uint64_t FileTime(const timespec& t) {
    return (static_cast<uint64_t>(t.tv_sec) + kFileTimeEpochDelta) * 10000000ull +
           static_cast<uint64_t>(t.tv_nsec) / 100;
}

void PutU64Le(ByteWriter* w, uint64_t v) {
    w->PutU32Le(static_cast<uint32_t>(v));
    w->PutU32Le(static_cast<uint32_t>(v >> 32));
}

void PutUtf16(ByteWriter* w, const std::u16string& s) {
    for (char16_t c : s) w->PutU16Le(static_cast<uint16_t>(c));
}

// A string-data entry: a count of UTF-16 units, then the units.
bool PutCountedString(ByteWriter* w, const std::string& text) {
    const std::u16string wide = Utf8ToUtf16(text);
    // Refuses a text over 65535 UTF-16 units, which the 16-bit count cannot hold. It also refuses
    // a non-empty text that converted to nothing.
    if (wide.size() > 0xFFFF || (wide.empty() && !text.empty())) return false;
    w->PutU16Le(static_cast<uint16_t>(wide.size()));
    PutUtf16(w, wide);
    return true;
}

bool Build(std::string_view linkWinPath, const ShellLinkData& data, const TargetInfo& target,
           std::vector<uint8_t>* out) {
    if (!IsDrivePath(data.target)) return false;
    const std::string relative = RelativePath(linkWinPath, data.target);
    // Link information is always present, because the local path in it is the only place this
    // writer names the target.
    uint32_t flags = kHasLinkInfo | kIsUnicode;
    if (!data.description.empty()) flags |= kHasName;
    if (!relative.empty()) flags |= kHasRelativePath;
    if (!data.workingDir.empty()) flags |= kHasWorkingDir;
    if (!data.arguments.empty()) flags |= kHasArguments;
    if (!data.iconLocation.empty()) flags |= kHasIconLocation;

    ByteWriter w;
    w.PutU32Le(kHeaderSize);
    w.PutBytes(kLinkClsid, sizeof kLinkClsid);
    w.PutU32Le(flags);
    w.PutU32Le(target.attributes);
    PutU64Le(&w, target.created);
    PutU64Le(&w, target.accessed);
    PutU64Le(&w, target.written);
    w.PutU32Le(target.size);
    // A negative icon index is stored as its two's-complement bit pattern.
    w.PutU32Le(static_cast<uint32_t>(data.iconIndex));
    w.PutU32Le(data.showCommand);
    w.PutU16Le(0);  // hot key
    // Ten reserved zero bytes. The header totals 4 + 16 + 4 + 4 + 24 + 4 + 4 + 4 + 2 + 10 = 76
    // bytes.
    w.PutFill(0, 10);

    // Link information: header, volume id, local base path (ANSI, then
    // UTF-16), an empty common path suffix in both forms.
    const std::u16string widePath = Utf8ToUtf16(data.target);
    std::string ansiPath;
    if (!FromUtf16(AnsiCodePage(), widePath, &ansiPath)) {
        // The ANSI form is a fallback for old readers; a name the code page
        // cannot hold is spelled with '?' there, the UTF-16 form is exact.
        ansiPath.clear();
        for (char16_t c : widePath) ansiPath += c < 0x80 ? static_cast<char>(c) : '?';
    }
    // Four u32 fields (size, drive type, serial, label offset) take 16 bytes, and the empty
    // label's nul adds one.
    constexpr uint32_t kVolumeIdSize = 0x11;  // four fields and an empty label
    const uint32_t volumeOffset = kLinkInfoHeaderSize;
    const uint32_t basePathOffset = volumeOffset + kVolumeIdSize;
    // Worked offsets for "C:\a.exe" (8 units): volume at 36, base path at 53, ANSI suffix at 62,
    // UTF-16 path at 63, UTF-16 suffix at 63 + 18 = 81, total size 83. This matches the bytes
    // written below, field for field.
    const uint32_t suffixOffset = basePathOffset + static_cast<uint32_t>(ansiPath.size()) + 1;
    const uint32_t basePathWideOffset = suffixOffset + 1;
    const uint32_t suffixWideOffset =
        basePathWideOffset + 2 * (static_cast<uint32_t>(widePath.size()) + 1);
    const uint32_t linkInfoSize = suffixWideOffset + 2;
    // Nine u32 fields, 36 bytes, which is kLinkInfoHeaderSize. The last two are the UTF-16
    // offsets.
    w.PutU32Le(linkInfoSize);
    w.PutU32Le(kLinkInfoHeaderSize);
    w.PutU32Le(kVolumeIdAndLocalBasePath);
    w.PutU32Le(volumeOffset);
    w.PutU32Le(basePathOffset);
    w.PutU32Le(0);  // no network location
    w.PutU32Le(suffixOffset);
    w.PutU32Le(basePathWideOffset);
    w.PutU32Le(suffixWideOffset);
    w.PutU32Le(kVolumeIdSize);
    w.PutU32Le(kDriveFixed);
    w.PutU32Le(0);     // drive serial number
    w.PutU32Le(0x10);  // label offset: right after the four fields
    w.PutU8(0);
    w.PutString(ansiPath);
    // The nul ending the ANSI path, then the empty ANSI suffix.
    w.PutU8(0);
    w.PutU8(0);
    PutUtf16(&w, widePath);
    // The UTF-16 path's terminator, then the empty UTF-16 suffix.
    w.PutU16Le(0);
    w.PutU16Le(0);

    // The same emptiness tests that set the flags decide what is written here, so the flags and
    // the entries always agree.
    for (const std::string* s :
         {&data.description, &relative, &data.workingDir, &data.arguments, &data.iconLocation}) {
        if (!s->empty() && !PutCountedString(&w, *s)) return false;
    }
    // A zero size marks the end of the extra data, and so of the file.
    w.PutU32Le(0);  // no extra data blocks
    *out = w.Take();
    return true;
}

}  // namespace

bool BuildShellLink(std::string_view linkWinPath, const ShellLinkData& data,
                    std::vector<uint8_t>* out) {
    return Build(linkWinPath, data, TargetInfo{}, out);
}

uint32_t SaveShellLink(std::string_view linkWinPath, const ShellLinkData& data) {
    std::string host;
    // A link path outside the system root gets 123 before anything is built.
    if (!MapRootPath(linkWinPath, &host)) return kErrInvalidName;
    TargetInfo target;
    std::string targetHost;
    struct stat st {};
    // A target that cannot be mapped or found leaves the header's times, size and attributes zero
    // and does not fail the save.
    if (MapRootPath(data.target, &targetHost) && stat(targetHost.c_str(), &st) == 0) {
        target.attributes = S_ISDIR(st.st_mode) ? kAttrDirectory : kAttrArchive;
        target.created = FileTime(st.st_ctim);
        target.accessed = FileTime(st.st_atim);
        target.written = FileTime(st.st_mtim);
        // A file of 4 GiB or more keeps only the low 32 bits of its size.
        target.size = S_ISDIR(st.st_mode) ? 0 : static_cast<uint32_t>(st.st_size);
    }
    std::vector<uint8_t> bytes;
    if (!Build(linkWinPath, data, target, &bytes)) return kErrInvalidParameter;
    const std::string folder = host.substr(0, host.rfind('/'));
    // The folder check comes after Build, so a text the format cannot hold reports 87 even when
    // the folder is missing too.
    if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return kErrPathNotFound;
    const ReplaceResult r = ReplaceFile(
        host, [&bytes](int fd) { return WriteAllAt(fd, bytes.data(), bytes.size(), 0); });
    if (r.stage == ReplaceResult::kDone) return 0;
    // The errno of a failed stage becomes its Windows error. A failure without one gives the
    // generic error.
    return r.err != 0 ? SysErrorFromErrno(r.err) : kErrGenFailure;
}

}  // namespace zr::platform
