// The state file: its text form, atomic writes and what bad files do.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <vector>

#include "platform/skf/Skf.h"
#include "platform/softtoken/SoftTokenStore.h"
#include "tests/platform/softtoken/TokenTestSupport.h"

namespace {

using namespace zr::softtoken;
using namespace zr::softtoken::test;

// Gives the permission bits of path, masked to the low nine; st starts zeroed, so when stat fails
// the test is marked failed and the result is 0.
unsigned Mode(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 0777;
}

// Loads the state through a fresh StateStore and counts its devices; a failed Load fails the test
// with the store's own error text, and the still-empty state then gives 0.
size_t DeviceCount(const std::string& path) {
    TokenState state;
    std::string error;
    EXPECT_TRUE(StateStore(path).Load(&state, &error)) << error;
    return state.devices.size();
}

// One device goes to text and back, and serializing the parsed state must give the same text, so
// the text form neither loses nor reorders anything. The asserts then read the parsed containers:
// the SM2 one as type 2 with an enc key and certificate, the RSA one as type 1, and the one with
// no algorithm as type 0.
TEST(SoftTokenStore, StateSurvivesItsTextForm) {
    DevicePlan plan = Plan();
    // A double quote, a backslash and a tab make the text form escape them on the way out and undo
    // the escaping on the way in.
    plan.label = "label \"quoted\" \\ and\ttab";
    plan.containers = {{"sm2pair", "sm2", true, true, "CN=Sm2 User,O=Test", ""},
                       {"rsa", "rsa1024", false, true, "", "20350101000000Z"},
                       {"empty", "", false, false, "", ""}};
    Device device;
    ASSERT_EQ(BuildDevice(plan, &device), "");
    TokenState state;
    state.devices.push_back(device);
    const zr::SecureString text = SerializeState(state);
    TokenState parsed;
    std::string error;
    // text is a SecureString, so it is handed to the parser as a string_view.
    ASSERT_TRUE(ParseState(std::string_view(text), &parsed, &error)) << error;
    EXPECT_EQ(SerializeState(parsed), text);
    ASSERT_EQ(parsed.devices.size(), 1u);
    const Application& app = parsed.devices[0].applications.at(0);
    ASSERT_EQ(app.containers.size(), 3u);
    EXPECT_EQ(app.containers[0].type, 2u);
    EXPECT_TRUE(app.containers[0].enc.HasKey());
    EXPECT_FALSE(app.containers[0].enc.cert.empty());
    EXPECT_EQ(app.containers[1].type, 1u);
    EXPECT_EQ(app.containers[2].type, 0u);
    EXPECT_EQ(parsed.devices[0].label, plan.label);
}

// The rows trace the precedence. ZR_SOFTTOKEN_STATE is taken as it stands. Otherwise ZR_SYSROOT
// "/r/" loses its trailing slash and gives "/r/softtoken/state.json". Otherwise an absolute
// XDG_DATA_HOME adds "/zr-sysroot/softtoken/state.json". Otherwise HOME adds
// "/.local/share/zr-sysroot/softtoken/state.json".
TEST(SoftTokenStore, DefaultPathFollowsTheSystemRoot) {
    const char* names[] = {"ZR_SOFTTOKEN_STATE", "ZR_SYSROOT", "XDG_DATA_HOME", "HOME"};
    // The four variables are saved with unset kept apart from empty, so the loop at the end can
    // put each back as it was.
    std::vector<std::optional<std::string>> saved;
    for (const char* n : names) {
        const char* v = std::getenv(n);
        saved.push_back(v ? std::optional<std::string>(v) : std::nullopt);
    }
    struct Case {
        const char *state, *sysroot, *xdg, *home, *expected;
    } cases[] = {
        {"/s/state.json", "/r", "/x", "/h", "/s/state.json"},
        {nullptr, "/r/", "/x", "/h", "/r/softtoken/state.json"},
        {nullptr, nullptr, "/x", "/h", "/x/zr-sysroot/softtoken/state.json"},
        // A relative XDG_DATA_HOME is ignored, as the XDG rules say.
        {nullptr, nullptr, "rel", "/h", "/h/.local/share/zr-sysroot/softtoken/state.json"},
    };
    for (const Case& c : cases) {
        const char* values[] = {c.state, c.sysroot, c.xdg, c.home};
        for (size_t i = 0; i < 4; ++i) {
            // A null column means the variable is unset, not set to an empty string.
            values[i] ? setenv(names[i], values[i], 1) : unsetenv(names[i]);
        }
        EXPECT_EQ(DefaultStatePath(), c.expected);
    }
    for (size_t i = 0; i < 4; ++i) {
        saved[i] ? setenv(names[i], saved[i]->c_str(), 1) : unsetenv(names[i]);
    }
}

TEST(SoftTokenStore, MissingFileHoldsNoDevices) {
    TokenStateFile file;
    EXPECT_EQ(DeviceCount(file.path()), 0u);
    // Loading a missing file is not an error and does not create the file.
    EXPECT_FALSE(std::filesystem::exists(file.path()));
}

TEST(SoftTokenStore, FilesAreTheOwnersOnly) {
    TokenStateFile file;
    zr::test::WriteFile(file.path(),
                        "{\"format\": \"zr-softtoken\", \"version\": 1, \"devices\": []}");
    // The file is widened first, so the 0600 seen after the write comes from the store tightening
    // it.
    chmod(file.path().c_str(), 0644);
    AddDevice(file.path(), Plan(kDevice, false));
    EXPECT_EQ(Mode(file.path()), 0600u);
    EXPECT_EQ(Mode(file.path() + ".lock"), 0600u);
    EXPECT_EQ(DeviceCount(file.path()), 1u);
    EXPECT_FALSE(std::filesystem::exists(file.path() + ".tmp"));
    // A state made from nothing, in a folder made for it, under a umask that
    // takes nothing away: the folder, the file and its lock the owner's alone.
    const std::string fresh = file.dir().Join("made/state.json");
    // With umask 0 nothing is taken away from the modes the store asks for, so 0700 and 0600 show
    // exactly what it requests; the old mask is put back at once for the tests that follow.
    const mode_t before = umask(0);
    AddDevice(fresh, Plan(kDevice, false));
    umask(before);
    EXPECT_EQ(Mode(file.dir().Join("made")), 0700u);
    EXPECT_EQ(Mode(fresh), 0600u);
    EXPECT_EQ(Mode(fresh + ".lock"), 0600u);
}

// Each case spoils one spot of a good file by text replacement. Load must then fail with a reason,
// and Update must return SAR_FILEERR and leave the spoiled bytes on disk. For example "n": 16
// becomes "n": 17, an scrypt cost that is not a power of two.
TEST(SoftTokenStore, BadFilesAreRefusedAndKept) {
    TokenStateFile file;
    AddDevice(file.path(), Plan());
    const std::string good = zr::test::ReadFileText(file.path());
    struct Case {
        const char* what;
        std::string from, to;
    } cases[] = {
        {"not JSON", "{", "<"},
        {"another format", "\"zr-softtoken\"", "\"other\""},
        {"another version", "\"version\": 2", "\"version\": 3"},
        {"short device name", "\"ZRTESTDEVICE001\"", "\"ZRTEST\""},
        {"tries above the maximum", "\"remaining\": 6", "\"remaining\": 7"},
        {"no retry count", "\"maxRetries\": 6", "\"maxRetries\": 0"},
        {"bad key text", "\"authKey\": \"", "\"authKey\": \"zz"},
        {"text for a flag", "\"present\": true", "\"present\": \"yes\""},
        {"scrypt cost not a power of two", "\"n\": 16", "\"n\": 17"},
        {"unknown key derivation", "\"kdf\": \"scrypt\"", "\"kdf\": \"md5\""},
        {"no copy of the token key", "\"tokenKey\"", "\"tokenKez\""},
    };
    for (const Case& c : cases) {
        std::string bad = good;
        const size_t at = bad.find(c.from);
        // If the text form changes so that a case's text is no longer in the file, the test stops
        // here rather than checking an unspoiled file.
        ASSERT_NE(at, std::string::npos) << c.what;
        // Only the first occurrence is replaced.
        bad.replace(at, c.from.size(), c.to);
        zr::test::WriteFile(file.path(), bad);
        TokenState state;
        std::string error;
        EXPECT_FALSE(StateStore(file.path()).Load(&state, &error)) << c.what;
        EXPECT_FALSE(error.empty()) << c.what;
        // A change is refused and the file is left as it was.
        const uint32_t rc = StateStore(file.path())
                                .Update(
                                    [](TokenState&, bool* changed) {
                                        *changed = true;
                                        return uint32_t{SAR_OK};
                                    },
                                    nullptr, &error);
        EXPECT_EQ(rc, uint32_t{SAR_FILEERR}) << c.what;
        EXPECT_EQ(zr::test::ReadFileText(file.path()), bad) << c.what;
    }
}

TEST(SoftTokenStore, DuplicateNamesAreRefused) {
    DevicePlan plan = Plan();
    plan.containers = {{"one", "", false, false, "", ""}};
    Device device;
    ASSERT_EQ(BuildDevice(plan, &device), "");
    TokenState state;
    // Two copies of one device share its name; SerializeState writes them both, so the refusal
    // comes from ParseState.
    state.devices = {device, device};
    TokenState parsed;
    std::string error;
    EXPECT_FALSE(ParseState(std::string_view(SerializeState(state)), &parsed, &error));
    // Back to one device, so the only duplicate left is the copied container.
    state.devices.resize(1);
    state.devices[0].applications[0].containers.push_back(
        state.devices[0].applications[0].containers[0]);
    EXPECT_FALSE(ParseState(std::string_view(SerializeState(state)), &parsed, &error));
}

TEST(SoftTokenStore, KillDuringAWriteLeavesTheOldState) {
    TokenStateFile file;
    AddDevice(file.path(), Plan(kDevice));
    const std::string before = zr::test::ReadFileText(file.path());
    Device second;
    ASSERT_EQ(BuildDevice(Plan(kOtherDevice), &second), "");

    // A child process is killed half-way through writing the new state.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // fork copies memory, so the interrupt hook set in the child never reaches the parent's later
    // writes.
    if (child == 0) {
        // The hook kills the child at its first call, whatever size it is passed, so the write is
        // left half done.
        zr::softtoken::testing::SetWriteInterruptForTesting([](size_t) { raise(SIGKILL); });
        zr::softtoken::AddDevice(file.path(), second);
        // _exit is reached only if the hook never ran, and then the SIGKILL check below fails.
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;

    // The temporary file holds half a state; the state file is whole.
    ASSERT_TRUE(std::filesystem::exists(file.path() + ".tmp"));
    // The kill leaves the partial .tmp behind, and that file does not load as a state.
    TokenState half;
    EXPECT_FALSE(StateStore(file.path() + ".tmp").Load(&half, nullptr));
    EXPECT_EQ(zr::test::ReadFileText(file.path()), before);
    EXPECT_EQ(DeviceCount(file.path()), 1u);
    // The next write goes through and the leftover goes away.
    ASSERT_EQ(zr::softtoken::AddDevice(file.path(), second), "");
    EXPECT_EQ(DeviceCount(file.path()), 2u);
    EXPECT_FALSE(std::filesystem::exists(file.path() + ".tmp"));
}

}  // namespace
