// Loading libraries by their Windows names: where they are looked for.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/dynlib/DynamicLibrary.h"
#include "tests/support/TestSupport.h"

namespace {

using zr::platform::ResolveDynamicLibrary;

// Sets or clears ZR_LIBRARY_DIR for one test and restores it afterwards.
class LibraryDirOverride {
public:
    explicit LibraryDirOverride(std::optional<std::string> value) {
        // The old value is copied at once, since the pointer from getenv need not stay valid
        // across setenv.
        if (const char* old = std::getenv("ZR_LIBRARY_DIR")) old_ = old;
        if (value) {
            setenv("ZR_LIBRARY_DIR", value->c_str(), 1);
        } else {
            unsetenv("ZR_LIBRARY_DIR");
        }
    }
    // With no earlier value the variable is removed, so each test leaves the environment as it
    // found it.
    ~LibraryDirOverride() {
        if (old_) {
            setenv("ZR_LIBRARY_DIR", old_->c_str(), 1);
        } else {
            unsetenv("ZR_LIBRARY_DIR");
        }
    }

private:
    std::optional<std::string> old_;
};

// A real shared object to load: zlib, copied under another name.
std::string CopyProbeLibrary(const std::string& dir) {
    // Known zlib locations for x86-64, aarch64 and a generic library folder; the first found is
    // copied as libProbe.so, the name that "Probe.dll" maps to.
    for (const char* candidate :
         {"/usr/lib/x86_64-linux-gnu/libz.so.1", "/lib/x86_64-linux-gnu/libz.so.1",
          "/usr/lib/aarch64-linux-gnu/libz.so.1", "/usr/lib/libz.so.1"}) {
        if (std::filesystem::exists(candidate)) {
            const std::string target = dir + "/libProbe.so";
            std::filesystem::copy_file(candidate, target);
            return target;
        }
    }
    // Empty when no zlib exists; the caller treats that as a failed assertion.
    return {};
}

// A .dll suffix in any case is dropped and lib and .so are added; a lib*.so name stays as it is.
// Empty names, a bare extension, "..", slashes, backslashes, drive paths and absolute paths are
// refused.
TEST(DynamicLibrary, WindowsNamesMapToSharedObjects) {
    // An absolute override makes the expected paths fixed strings.
    LibraryDirOverride dir(std::string("/opt/zr/lib"));
    struct Case {
        const char* name;
        const char* path;  // empty: refused
    } cases[] = {
        {"PrynoxCspV2.dll", "/opt/zr/lib/libPrynoxCspV2.so"},
        {"Tovalink.DLL", "/opt/zr/lib/libTovalink.so"},
        {"libPlain.so", "/opt/zr/lib/libPlain.so"},
        {"Bare", "/opt/zr/lib/libBare.so"},
        {"", ""},
        {".dll", ""},
        {"..", ""},
        {"sub/Name.dll", ""},
        {"..\\Name.dll", ""},
        {"C:\\Windows\\Name.dll", ""},
        {"/usr/lib/libz.so", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ResolveDynamicLibrary(c.name), c.path) << c.name;
    }
}

TEST(DynamicLibrary, FolderIsTheExecutablesUnlessOverridden) {
    // /proc/self/exe links to the running test binary, whose folder is the default.
    const std::string exeDir =
        std::filesystem::read_symlink("/proc/self/exe").parent_path().string();
    {
        LibraryDirOverride dir(std::nullopt);
        EXPECT_EQ(zr::platform::ExecutableDirectory(), exeDir);
        EXPECT_EQ(ResolveDynamicLibrary("PrynoxCspV2.dll"), exeDir + "/libPrynoxCspV2.so");
    }
    {
        // Empty counts as unset.
        LibraryDirOverride dir(std::string(""));
        EXPECT_EQ(ResolveDynamicLibrary("X.dll"), exeDir + "/libX.so");
    }
    {
        // A relative folder would depend on the current folder.
        LibraryDirOverride dir(std::string("lib"));
        EXPECT_EQ(ResolveDynamicLibrary("X.dll"), "");
    }
}

// With libProbe.so in the current folder, loading "Probe.dll" must still fail and report an error
// until the override names that folder.
TEST(DynamicLibrary, NeverLoadsFromTheCurrentFolder) {
    zr::test::TempDir temp;
    ASSERT_FALSE(CopyProbeLibrary(temp.path()).empty()) << "no zlib to copy";
    const std::string oldCwd = std::filesystem::current_path().string();
    ASSERT_EQ(chdir(temp.path().c_str()), 0);
    {
        LibraryDirOverride dir(std::nullopt);
        std::string error;
        EXPECT_EQ(zr::platform::LoadDynamicLibrary("Probe.dll", &error), nullptr);
        EXPECT_FALSE(error.empty());
    }
    {
        LibraryDirOverride dir(temp.path());
        void* lib = zr::platform::LoadDynamicLibrary("Probe.dll");
        ASSERT_NE(lib, nullptr);
        // zlibVersion is a function zlib exports, so its lookup must succeed.
        EXPECT_NE(zr::platform::FindSymbol(lib, "zlibVersion"), nullptr);
        EXPECT_EQ(zr::platform::FindSymbol(lib, "NoSuchSymbol"), nullptr);
        zr::platform::FreeDynamicLibrary(lib);
    }
    // The earlier folder is restored before the temporary folder is removed at the end of the
    // test.
    ASSERT_EQ(chdir(oldCwd.c_str()), 0);
    // A null handle must be tolerated by both the lookup, which gives null, and the free.
    EXPECT_EQ(zr::platform::FindSymbol(nullptr, "zlibVersion"), nullptr);
    zr::platform::FreeDynamicLibrary(nullptr);
}

}  // namespace
