// The file-version reader: a module file's version resource (the fixed
// block's numbers, and the texts of its string tables), read from a file as
// the installer and the common library read it.
#include <string>

#include "platform/fileversion/FileVersion.h"
#include "tests/fuzz/FuzzCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& path = zr::fuzz::InputFile(data, size);

    uint32_t sysError = 0;
    zr::platform::FixedFileVersion version;
    const zr::platform::VersionLookup fixed =
        zr::platform::ReadFileVersion(path, &version, &sysError);
    FUZZ_CHECK(fixed != zr::platform::VersionLookup::kFileError);
    std::u16string text;
    const zr::platform::VersionLookup found =
        zr::platform::ReadFileVersionString(path, u"FileVersion", &text, &sysError);
    FUZZ_CHECK(found != zr::platform::VersionLookup::kFileError);
    if (found == zr::platform::VersionLookup::kFound) FUZZ_CHECK(!text.empty());
    // A file with a string table has a version resource.
    if (found != zr::platform::VersionLookup::kNoVersionInfo) {
        FUZZ_CHECK(fixed != zr::platform::VersionLookup::kNoVersionInfo);
    }
    return 0;
}
