// Folder search with Windows patterns.
#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "ZrError.h"
#include "ZrFile.h"
#include "base/AsciiCase.h"
#include "core/ZrGuarded.h"
#include "os/ZrPathInternal.h"

// The record handed out by the init call. Names are kept as the host gives
// them (UTF-8) and converted when returned.
template <typename C>
struct ZrFileSearchRecord {
    using value_type = C;
    // The state is kNotStarted until First runs. It becomes kOpen once First returns a name and
    // kFailed when First fails or finds nothing; only kOpen lets Next return names.
    enum State { kNotStarted, kOpen, kFailed } state = kNotStarted;
    std::basic_string<C> directory;  // always ends in a backslash
    std::basic_string<C> pattern;
    // Returned pointers point into this string, so each one stays valid only until the next First,
    // Next or Release.
    std::basic_string<C> found;  // folder of the search + name of the last entry
    // The folder part of directory + pattern, up to and including its last separator, in the
    // caller's encoding.
    std::basic_string<C> foundFolder;
    // Matching host names in the order they are returned: any "." and ".." first, then the rest
    // sorted.
    std::vector<std::string> names;
    // Index of the next name to hand out. It also moves past names that fail to convert.
    size_t next = 0;
};

// Separate types for the char and char16_t calls, so each handle type only fits its own entry
// points.
struct ZrFileSearchA : ZrFileSearchRecord<char> {};
struct ZrFileSearchW : ZrFileSearchRecord<char16_t> {};

namespace zr {
namespace {

// "*" any run, "?" one character, letters in any case.
bool Match(const char* p, const char* s) {
    // starP holds the pattern position just after the last '*', and starS the name position that
    // star was last tried from. On a mismatch the star absorbs one more character. With "a*c" and
    // "abxc", 'c' fails against 'b' and then 'x' before it matches the final 'c'.
    const char* starP = nullptr;
    const char* starS = nullptr;
    while (*s != 0) {
        if (*p == '*') {
            starP = ++p;
            starS = s;
        } else if (*p == '?' || (*p != 0 && AsciiLower(*p) == AsciiLower(*s))) {
            ++p;
            ++s;
        } else if (starP != nullptr) {
            p = starP;
            s = ++starS;
        } else {
            return false;
        }
    }
    while (*p == '*') ++p;
    // Once the name runs out, the match succeeds only if nothing but stars remains in the pattern.
    return *p == 0;
}

// Windows lets "name.*" and "*.*" match names without any dot.
bool MatchName(const std::string& pattern, const std::string& name) {
    // With "*.*" and "README" the plain match fails, but "README." matches.
    return Match(pattern.c_str(), name.c_str()) ||
           (name.find('.') == std::string::npos && Match(pattern.c_str(), (name + ".").c_str()));
}

template <typename C>
bool IsSep(C c) {
    return c == C('\\') || c == C('/');
}

template <typename Record>
uint32_t Init(const typename Record::value_type* directory,
              const typename Record::value_type* pattern, Record** out) {
    if (directory == nullptr || pattern == nullptr || out == nullptr) return ZR_ERR_INVALID_PARAM;
    // The caller owns the record until Release. Init touches no filesystem, so a bad folder only
    // shows up at First.
    auto* record = new (std::nothrow) Record();
    if (record == nullptr) return ZR_ERR_NO_MEMORY;
    record->directory = directory;
    // A directory ending in '/' still gets a backslash appended, so directory + pattern always has
    // a separator between the two.
    if (record->directory.empty() || record->directory.back() != '\\') {
        record->directory.push_back('\\');
    }
    record->pattern = pattern;
    *out = record;
    return ZR_OK;
}

template <typename C, typename Record>
const C* Current(Record* r) {
    // Moves past names that FromHostName cannot convert until one converts or the list ends.
    while (r->next < r->names.size()) {
        std::basic_string<C> name;
        if (FromHostName(r->names[r->next++], &name)) {
            r->found = r->foundFolder + name;
            return r->found.c_str();
        }
        // A name the caller's code page cannot hold is passed over.
    }
    return nullptr;
}

template <typename C, typename Record>
const C* First(Record* r) {
    if (r == nullptr) return nullptr;
    r->names.clear();
    r->next = 0;
    // The state is set to failed first, so every early return leaves Next returning null. Calling
    // First again restarts the search from scratch.
    r->state = Record::kFailed;
    // A pattern may carry folders of its own ("sub\*.txt").
    const std::basic_string<C> whole = r->directory + r->pattern;
    // For directory "C:\data\" and pattern "sub\*.txt", the cut falls after the last backslash.
    // That gives foundFolder "C:\data\sub\" and file pattern "*.txt".
    size_t cut = whole.size();
    while (cut > 0 && !IsSep(whole[cut - 1])) --cut;
    r->foundFolder = whole.substr(0, cut);
    std::string host;
    std::string filePattern;
    if (!HostPath(r->foundFolder.c_str(), &host) || !ToHostName(whole.substr(cut), &filePattern)) {
        return nullptr;
    }
    std::error_code ec;
    std::filesystem::directory_iterator it(host, ec);
    if (ec) return nullptr;
    // The host lists "." and ".." nowhere; Windows lists them first, but
    // for the root folder of a drive.
    const bool driveRoot = cut == 3 && whole[1] == ':';
    for (const char* dot : {".", ".."}) {
        if (!driveRoot && MatchName(filePattern, dot)) r->names.push_back(dot);
    }
    std::vector<std::string> names;
    // The error_code overload of increment keeps a failing step from throwing.
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (MatchName(filePattern, name)) names.push_back(std::move(name));
    }
    // Only host entries are sorted, byte-wise on their UTF-8 names, so the dot entries stay in
    // front.
    std::sort(names.begin(), names.end());
    r->names.insert(r->names.end(), names.begin(), names.end());
    const C* found = Current<C>(r);
    if (found != nullptr) r->state = Record::kOpen;
    return found;
}

template <typename C, typename Record>
const C* Next(Record* r) {
    if (r == nullptr || r->state != Record::kOpen) return nullptr;
    return Current<C>(r);
}

template <typename Record>
uint32_t Release(Record** search) {
    // A null pointer-to-pointer is accepted. The caller's pointer is nulled so a second Release
    // does nothing, and the result is always ZR_OK.
    if (search != nullptr) {
        delete *search;
        *search = nullptr;
    }
    return ZR_OK;
}

}  // namespace
}  // namespace zr

ZR_API uint32_t ZrFileSearchInitA(const char* directory, const char* pattern, ZrFileSearchA** out) {
    return zr::Guarded([&]() -> uint32_t { return zr::Init(directory, pattern, out); });
}
ZR_API uint32_t ZrFileSearchInitW(const char16_t* directory, const char16_t* pattern,
                                  ZrFileSearchW** out) {
    return zr::Guarded([&]() -> uint32_t { return zr::Init(directory, pattern, out); });
}
ZR_API const char* ZrFileSearchFirstA(ZrFileSearchA* search) {
    return zr::GuardedOr<const char*>(nullptr,
                                      [&]() -> const char* { return zr::First<char>(search); });
}
ZR_API const char16_t* ZrFileSearchFirstW(ZrFileSearchW* search) {
    return zr::GuardedOr<const char16_t*>(
        nullptr, [&]() -> const char16_t* { return zr::First<char16_t>(search); });
}
ZR_API const char* ZrFileSearchNextA(ZrFileSearchA* search) {
    return zr::GuardedOr<const char*>(nullptr,
                                      [&]() -> const char* { return zr::Next<char>(search); });
}
ZR_API const char16_t* ZrFileSearchNextW(ZrFileSearchW* search) {
    return zr::GuardedOr<const char16_t*>(
        nullptr, [&]() -> const char16_t* { return zr::Next<char16_t>(search); });
}
ZR_API uint32_t ZrFileSearchReleaseA(ZrFileSearchA** search) {
    return zr::Guarded([&]() -> uint32_t { return zr::Release(search); });
}
ZR_API uint32_t ZrFileSearchReleaseW(ZrFileSearchW** search) {
    return zr::Guarded([&]() -> uint32_t { return zr::Release(search); });
}
