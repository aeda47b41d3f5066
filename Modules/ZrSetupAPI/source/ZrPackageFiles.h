// The package folder as the payload holds it. The engine extracts the
// payload into its package folder, where the setup script names the files
// ("$(srcroot)Program\..."); but whatever the run then reads of the package
// (the script, the files it copies, a registry file it imports, the logo)
// comes from the payload the setup program checked, held in memory, never
// from the folder on disk, which a user who may change the temporary folder
// could have changed. The programs the run copied from the payload are
// noted with their digests, and a program of theirs is started only from a
// file that still holds those bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Modules/ZrSetupAPI/source/MemExtractFiles.h"
#include "base/UniqueFd.h"

namespace zr::setup {

class ZrPackageFiles {
public:
    enum class Kind { kMissing, kFile, kFolder };
    struct Entry {
        std::string name;
        Kind kind = Kind::kFile;
    };

    // The package of this run: its folder (Windows form) and the payload's
    // bytes and items, which must outlive the run.
    static void Set(const std::string& folder, const uint8_t* payload, uint32_t size,
                    std::vector<CMemFileItem> items);
    static void Reset();

    // Whether the Windows path lies in the package folder (the folder
    // itself included). Always false in a build without the path checks
    // (platform::PathTrustChecksOn), whose run reads the folder on disk.
    static bool Holds(const std::string& winPath);
    static Kind KindOf(const std::string& winPath);
    // A file of the package: its bytes; false when it holds no such file.
    static bool Find(const std::string& winPath, const uint8_t** data, uint32_t* size);
    // The entries of a folder of the package, by name.
    static std::vector<Entry> List(const std::string& winPath);
    // The permission bits a file of the package gets on disk: a program
    // (an ELF image or a script) is runnable.
    static uint32_t ModeOf(const uint8_t* data, uint32_t size);
    // A path through which a reader that takes a path reads the package
    // file's bytes (a sealed memory file, held until Reset); a path that is
    // not the package's comes back as it is. Empty when the package holds
    // no such file.
    static std::string ReadablePath(const std::string& winPath);

    // A file the run copied from the payload to the host path.
    static void NoteInstalled(const std::string& hostPath, const uint8_t* data, uint32_t size);
    // For a program the run copied from the payload: opens it for
    // starting, only while it holds the bytes copied (0; 5 when it does
    // not, or the Windows error). *fd stays empty (and 0 comes back) for
    // any other program.
    static uint32_t OpenInstalledProgram(const std::string& hostPath, UniqueFd* fd);
};

}  // namespace zr::setup
