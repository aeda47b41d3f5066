#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "certservice/server/ProviderState.h"
#include "tests/support/TestSupport.h"

namespace zr {
namespace {

namespace fs = std::filesystem;

// Where the token's state goes for the worker, from where
// ZR_SOFTTOKEN_STATE names it: always a folder of its own, "softtoken",
// which the service makes (its user's alone); a file found elsewhere moved
// there whole with its lock file, nothing made anew; never into a folder
// that holds the service's.
TEST(ProviderState, AlwaysInAFolderOfItsOwn) {
    struct Case {
        const char* name;
        const char* named;                 // ZR_SOFTTOKEN_STATE, in the case's folder
        const char* service;               // the service's folder, in the case's folder
        std::vector<const char*> present;  // files there before, "<file>" each
        const char* file;                  // where the state is then ("" with an error)
        const char* moved;                 // what the log says begins so ("": nothing)
    } const cases[] = {
        {"a folder of its own, as ./run.sh's",
         "runtime/softtoken/token.json",
         "runtime",
         {"runtime/softtoken/token.json"},
         "runtime/softtoken/token.json",
         ""},
        {"a folder of its own, made",
         "root/softtoken/state.json",
         "svc",
         {},
         "root/softtoken/state.json",
         ""},
        {"a folder of the user's",
         "config/token.json",
         "svc",
         {"config/token.json", "config/token.json.lock", "config/autostart"},
         "config/softtoken/token.json",
         "moved the software token's state "},
        {"the service's folder",
         "svc/token.json",
         "svc",
         {"svc/token.json", "svc/token.json.lock"},
         "svc/softtoken/token.json",
         "moved the software token's state "},
        {"moved before, named as then",
         "config/token.json",
         "svc",
         {"config/softtoken/token.json"},
         "config/softtoken/token.json",
         "the software token's state is "},
        {"both: the one moved before holds",
         "config/token.json",
         "svc",
         {"config/token.json", "config/softtoken/token.json"},
         "config/softtoken/token.json",
         "the software token's state is "},
        {"a softtoken folder that holds the service's",
         "softtoken/token.json",
         "softtoken/svc",
         {"softtoken/token.json"},
         "softtoken/softtoken/token.json",
         "moved the software token's state "},
        {"its folder would hold the service's",
         "token.json",
         "softtoken/svc",
         {"token.json"},
         "",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const std::string top = fs::canonical(dir.path()).string() + "/";
        fs::create_directories(top + c.service);
        for (const char* file : c.present) {
            fs::create_directories(fs::path(top + file).parent_path());
            test::WriteFile(top + file, std::string(file));
        }
        setenv(kTokenStateVariable, (top + c.named).c_str(), 1);
        const ProviderStatePlace place = PlaceProviderState(top + c.service);
        unsetenv(kTokenStateVariable);
        if (c.file[0] == '\0') {
            EXPECT_FALSE(place.error.empty());
            EXPECT_TRUE(place.file.empty()) << place.file;
            EXPECT_TRUE(fs::exists(top + c.named));
            continue;
        }
        EXPECT_EQ(place.error, "");
        EXPECT_EQ(place.file, top + c.file);
        EXPECT_EQ(place.moved.rfind(c.moved, 0), 0u) << place.moved;
        EXPECT_EQ(place.moved.empty(), c.moved[0] == '\0') << place.moved;
        const fs::path folder = fs::path(place.file).parent_path();
        EXPECT_EQ(folder.filename(), "softtoken");
        EXPECT_TRUE(fs::is_directory(folder));
        // Moved whole, with its lock; what was there before stays.
        const std::string named = top + c.named;
        if (place.moved.rfind("moved", 0) == 0) {
            EXPECT_FALSE(fs::exists(named));
            EXPECT_EQ(test::ReadFileText(place.file), c.named);
            const bool hadLock =
                std::any_of(c.present.begin(), c.present.end(), [](const char* file) {
                    return std::string(file).find(".lock") != std::string::npos;
                });
            EXPECT_FALSE(fs::exists(named + ".lock"));
            EXPECT_EQ(fs::exists(place.file + ".lock"), hadLock);
        }
        for (const char* file : c.present) {
            if (top + file == named && place.moved.rfind("moved", 0) == 0) continue;
            if (std::string(file).find(".lock") != std::string::npos) continue;
            EXPECT_TRUE(fs::exists(top + file)) << file;
        }
    }
}

// The folder the service makes is its user's alone.
TEST(ProviderState, TheFolderItMakesIsPrivate) {
    test::TempDir dir;
    const std::string top = fs::canonical(dir.path()).string();
    setenv(kTokenStateVariable, (top + "/config/token.json").c_str(), 1);
    const ProviderStatePlace place = PlaceProviderState(top + "/svc");
    unsetenv(kTokenStateVariable);
    struct stat st {};
    ASSERT_EQ(stat((top + "/config/softtoken").c_str(), &st), 0) << place.error;
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

}  // namespace
}  // namespace zr
