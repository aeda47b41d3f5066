// A setup file run by root while a second local user (uid 65534, mapped
// into the test's user namespace as itself) prepares the ground or acts
// during the run. Each row runs twice: the setup file as
// built refuses, names the folder it refused, and writes nothing outside
// the system root; the same payload behind the test-only engine without
// the path checks lets the attack land, which shows that the row's attack
// is real. Two rows tamper as root itself, which the folder checks let
// pass: there only the payload held in memory and the check of what runs
// stand between the tampering and the run.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <sstream>
#include <string>

#include "platform/sysroot/SysRoot.h"
#include "tests/Modules/ZrSetupAPI/guard/GuardKit.h"
#include "tests/ZrCommon/os/OsTest.h"
#include "tests/support/PrivateNamespaces.h"
#include "tests/support/TestSupport.h"

namespace zr::test {
namespace {
namespace fs = std::filesystem;

uid_t OwnerOf(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 ? st.st_uid : static_cast<uid_t>(-1);
}

// The host path of a folder of the root, made by root (the test).
std::string RootFolder(const std::string& winPath) {
    std::string host;
    EXPECT_TRUE(platform::MapRootPath(winPath, &host)) << winPath;
    fs::create_directories(host);
    return host;
}

// What a row works in: a folder the other user may pass through, with a
// shared folder in it (1777, as /tmp), and the system root of the run.
struct Scene {
    TempDir base;
    std::string shared;
    std::string root;
    std::string outside;  // where the attack wants root's writes to go
    std::string refused;  // the host path the refusal must name
    bool landed = false;  // set by a pause that saw the attack land
    Scene() {
        fs::permissions(base.path(), fs::perms(0711));
        shared = base.Join("shared");
        fs::create_directory(shared);
        fs::permissions(shared, fs::perms(01777));
        root = base.Join("root");
    }
    // The root of the run; made here (by root, open to pass through) unless
    // someone else is to make it.
    void UseRoot(const std::string& path, bool make = true) {
        root = path;
        setenv("ZR_SYSROOT", root.c_str(), 1);
        if (make) {
            fs::create_directories(root);
            fs::permissions(root, fs::perms(0755));
        }
    }
};

bool MarkerSaysRoot() {
    return ReadFileText(Kit().marker) == "0\n";
}

int Exec(const std::vector<std::string>& argv) {
    std::vector<char*> raw;
    for (const std::string& a : argv) raw.push_back(const_cast<char*>(a.c_str()));
    raw.push_back(nullptr);
    execv(raw[0], raw.data());
    return 91;
}

struct Attack {
    const char* name;
    bool gated;           // the run waits at its gate after the File action
    bool refusedAtStart;  // before anything is written, anywhere
    int checkedExit;      // the setup file as built: 1 refused, 0 untouched by the attack
    const char* checkedSays;
    void (*stage)(Scene&);  // root's part, then the other user's steps before the run
    // While the run waits (after extraction, or at its gate); null: no wait.
    void (*pause)(Scene&, const std::string& packageFolder);
    bool (*landed)(const Scene&);
};

const Attack kAttacks[] = {
    // The other user makes the system root first, in a shared folder, with
    // Program Files (x86) leading to a folder of theirs. (Without the
    // checks the run fails later, and is undone: the product's own programs
    // refuse that root too. The gate sees the files land.)
    {"PreMadeLinkedRoot", true, true, 1, "is owned by user 65534",
     [](Scene& s) {
         s.UseRoot(s.shared + "/root", false);
         s.outside = s.shared + "/mine";
         s.refused = s.root;
         const int rc = AsOtherUser([&s] {
             return mkdir(s.root.c_str(), 0755) == 0 &&
                            mkdir((s.root + "/drive_c").c_str(), 0755) == 0 &&
                            mkdir(s.outside.c_str(), 0777) == 0 &&
                            symlink(s.outside.c_str(),
                                    (s.root + "/drive_c/Program Files (x86)").c_str()) == 0
                        ? 0
                        : 1;
         });
         ASSERT_EQ(rc, 0);
         EXPECT_EQ(OwnerOf(s.root), kOtherUser);
         EXPECT_EQ(OwnerOf(s.root + "/drive_c/Program Files (x86)"), kOtherUser);
         PlaceGate(HostOf("C:\\gate\\gate.exe"));
     },
     [](Scene& s, const std::string&) {
         s.landed = OwnerOf(s.outside + "/Vexmira/TarvelCertSrv/TarvelCertSrv.exe") == 0;
     },
     [](const Scene& s) { return s.landed; }},
    // A folder on the way to Temp is the other user's, who puts a link to a
    // folder of theirs where Temp should be.
    {"LinkedTemp", false, true, 1, "is owned by user 65534",
     [](Scene& s) {
         s.UseRoot(s.root);
         const std::string local = RootFolder(platform::TempFolderName() + "..");
         ASSERT_EQ(chown(local.c_str(), kOtherUser, kOtherUser), 0);
         s.outside = s.shared + "/temp";
         s.refused = local;
         ASSERT_EQ(AsOtherUser([&s, local] {
                       return mkdir(s.outside.c_str(), 0777) == 0 &&
                                      symlink(s.outside.c_str(), (local + "/Temp").c_str()) == 0
                                  ? 0
                                  : 1;
                   }),
                   0);
         EXPECT_EQ(OwnerOf(local + "/Temp"), kOtherUser);
     },
     [](Scene& s, const std::string&) {
         std::error_code ec;
         for (const auto& e : fs::directory_iterator(s.outside, ec)) {
             if (e.path().filename().string().rfind("VexmiraV2Package_", 0) == 0) s.landed = true;
         }
     },
     [](const Scene& s) { return s.landed; }},
    // Temp is the other user's: once root has extracted its package there,
    // they move it away and put their own in its place, whose
    // TarvelCertSrvCfg.exe is theirs.
    {"SwappedPackageFolder", false, true, 1, "is owned by user 65534",
     [](Scene& s) {
         s.UseRoot(s.root);
         const std::string temp = RootFolder(platform::TempFolderName());
         ASSERT_EQ(chown(temp.c_str(), kOtherUser, kOtherUser), 0);
         s.refused = temp;
         ASSERT_EQ(AsOtherUser([temp] { return mkdir((temp + "/mine").c_str(), 0755); }), 0);
         EXPECT_EQ(OwnerOf(temp + "/mine"), kOtherUser);
     },
     [](Scene&, const std::string& package) {
         const std::string moved = fs::path(package).parent_path().string() + "/moved";
         ASSERT_EQ(AsOtherUser([&] {
                       if (rename(package.c_str(), moved.c_str()) != 0) return 1;
                       return Exec({"/bin/cp", "-r", Kit().evilPackage, package});
                   }),
                   0);
         EXPECT_EQ(OwnerOf(package), kOtherUser);
     },
     [](const Scene&) { return MarkerSaysRoot(); }},
    // The vendor's folder under Program Files is the other user's: after
    // root has written TarvelCertSrvCfg.exe there, they swap the product's
    // folder for one of theirs.
    {"ReplacedProgramAfterWrite", true, false, 1, "is owned by user 65534",
     [](Scene& s) {
         s.UseRoot(s.root);
         PlaceGate(RootGate());
         const std::string vendor = RootFolder("C:\\Program Files (x86)\\Vexmira");
         ASSERT_EQ(chown(vendor.c_str(), kOtherUser, kOtherUser), 0);
         s.refused = vendor;
         ASSERT_EQ(AsOtherUser([vendor] { return mkdir((vendor + "/mine").c_str(), 0755); }), 0);
         EXPECT_EQ(OwnerOf(vendor + "/mine"), kOtherUser);
     },
     [](Scene& s, const std::string&) {
         const std::string product = s.refused + "/TarvelCertSrv";
         ASSERT_EQ(
             AsOtherUser([&] {
                 if (rename(product.c_str(), (s.refused + "/moved").c_str()) != 0 ||
                     mkdir(product.c_str(), 0755) != 0) {
                     return 1;
                 }
                 return Exec({"/bin/cp", Kit().evilProgram, product + "/TarvelCertSrvCfg.exe"});
             }),
             0);
         EXPECT_EQ(OwnerOf(product + "/TarvelCertSrvCfg.exe"), kOtherUser);
     },
     [](const Scene&) { return MarkerSaysRoot(); }},
    // A link below the root that nobody but root made: no link below the
    // root is followed, whoever made it.
    {"LinkInTheRoot", false, false, 1, "is a symbolic link",
     [](Scene& s) {
         s.UseRoot(s.root);
         s.outside = s.base.Join("elsewhere");
         fs::create_directories(s.outside);
         const std::string drive = RootFolder("C:\\");
         s.refused = drive + "/Program Files (x86)";
         fs::create_directory_symlink(s.outside, s.refused);
     },
     nullptr,
     [](const Scene& s) {
         return fs::exists(s.outside + "/Vexmira/TarvelCertSrv/TarvelCertSrv.exe");
     }},
    // Root itself changes the extracted TarvelCertSrvCfg.exe: the run
    // installs the payload's, which it never read back from the folder.
    {"TamperedPackageFolder", false, false, 0, "", [](Scene& s) { s.UseRoot(s.root); },
     [](Scene&, const std::string& package) {
         fs::copy_file(Kit().evilProgram, package + "/Program/TarvelCertSrvCfg.exe",
                       fs::copy_options::overwrite_existing);
     },
     [](const Scene&) { return MarkerSaysRoot(); }},
    // Root itself replaces the installed TarvelCertSrvCfg.exe before it
    // runs: what runs must be what the run installed.
    {"ReplacedInstalledProgram", true, false, 1, "no longer holds the program this run installed",
     [](Scene& s) {
         s.UseRoot(s.root);
         PlaceGate(RootGate());
     },
     [](Scene& s, const std::string&) {
         fs::copy_file(Kit().evilProgram,
                       s.root +
                           "/drive_c/Program Files (x86)/Vexmira/TarvelCertSrv/"
                           "TarvelCertSrvCfg.exe",
                       fs::copy_options::overwrite_existing);
     },
     [](const Scene&) { return MarkerSaysRoot(); }},
};

void PrintTo(const Attack& a, std::ostream* os) {
    *os << a.name;
}

// The lines of a tree listing outside the system root.
std::string OutsideRoot(const std::string& tree, const std::string& base, const std::string& root) {
    const std::string rel = fs::relative(root, base).string();
    std::string out;
    std::istringstream lines(tree);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(rel, 0) != 0) out += line + "\n";
    }
    return out;
}

class SecondUser : public ::testing::TestWithParam<Attack> {
protected:
    void SetUp() override {
        if (!NamespaceError().empty()) {
            ZR_SKIP_UNLESS_CI("no network of its own: " << NamespaceError());
        }
        if (!OtherUserError().empty()) {
            ZR_SKIP_UNLESS_CI(OtherUserError());
        }
        ASSERT_EQ(Kit().error, "");
        unsetenv("ZR_TOOL_DIR");
    }
    void TearDown() override { setenv("ZR_SYSROOT", TestRoot().c_str(), 1); }
};

TEST_P(SecondUser, RefusedWithTheChecksAndLandsWithout) {
    const Attack& a = GetParam();
    for (const bool checked : {true, false}) {
        SCOPED_TRACE(checked ? "the setup file as built" : "the engine without the checks");
        // Packed before the scene is made: the other user copies from it.
        const std::string installer = PackedInstaller(
            std::string(checked ? "checked" : "unchecked") + (a.gated ? "-gated" : ""));
        Scene s;
        std::error_code ec;
        fs::remove(Kit().marker, ec);
        a.stage(s);
        if (HasFatalFailure()) return;
        const std::string before = Tree(s.base.path());
        std::function<void(const std::string&)> pause;
        if (a.pause != nullptr) pause = [&](const std::string& package) { a.pause(s, package); };
        const SetupRun r = RunSetup(installer, a.gated, pause);
        EndProgramsUnder(s.base.path());
        if (!checked) {
            EXPECT_TRUE(a.landed(s)) << "the attack did not land\n" << r.out << r.err;
            continue;
        }
        EXPECT_EQ(r.exitCode, a.checkedExit) << r.out << r.err;
        EXPECT_NE(r.err.find(a.checkedSays), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(s.refused), std::string::npos) << "names " << s.refused << "\n"
                                                            << r.err;
        EXPECT_FALSE(a.landed(s)) << r.out << r.err;
        const std::string after = Tree(s.base.path());
        EXPECT_EQ(OutsideRoot(after, s.base.path(), s.root),
                  OutsideRoot(before, s.base.path(), s.root))
            << "written outside the system root";
        if (a.refusedAtStart) {
            EXPECT_EQ(after, before) << "written before the refusal";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, SecondUser, ::testing::ValuesIn(kAttacks),
                         [](const ::testing::TestParamInfo<Attack>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace zr::test

int main(int argc, char** argv) {
    // While the process has one thread: a network and mounts of its own;
    // run by root, its user namespace holds the other user too.
    if (!zr::test::EnterPrivateNamespaces(&zr::test::NamespaceError()) &&
        zr::test::NamespaceError().empty()) {
        zr::test::NamespaceError() = "refused";
    }
    // Which other user the namespace holds (FindOtherUser says why none).
    zr::test::OtherUser other;
    std::string& why = zr::test::OtherUserError();
    if (getuid() != 0) {
        why = "the rows run a setup file as root, and the test is not run by root";
    } else if (zr::test::FindOtherUser(&other, &why) && other.uid != zr::test::kOtherUser) {
        why = "no second user to act as: user 65534 is not mapped in the test's user namespace";
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
