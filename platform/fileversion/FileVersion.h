// The version of a module file. Windows keeps it in a version resource
// (VS_VERSIONINFO) whose fixed block holds the file version as two 32-bit
// words; a module of any format that carries the same bytes has a version.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zr::platform {

struct FixedFileVersion {
    uint32_t fileVersionMs = 0;  // major << 16 | minor
    uint32_t fileVersionLs = 0;  // build << 16 | revision
};

enum class VersionLookup {
    kFound,
    kNoVersionInfo,  // the file holds no version resource
    kNoFixedBlock,   // it holds one without the fixed block
    kFileError,      // the file cannot be read; *sysError says why
    kNoString,       // the string table or the text asked for is missing or empty
};

VersionLookup ReadFileVersion(const std::string& path, FixedFileVersion* out, uint32_t* sysError);

// A text of the resource's string tables (key "FileVersion", for example)
// from the table of the first translation the resource lists, or of US
// English in UTF-16 (040904b0) when it lists none.
VersionLookup ReadFileVersionString(const std::string& path, std::u16string_view key,
                                    std::u16string* out, uint32_t* sysError);

}  // namespace zr::platform
