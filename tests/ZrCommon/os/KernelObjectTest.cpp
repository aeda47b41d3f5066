/*
 * Tests named and unnamed mutexes, manual-reset events and shared memory, whose named forms live
 * as /dev/shm files under a per-user namespace guarded by a gate file in the kobjects folder of
 * TestRoot. Cross-process cases fork through ForkedChild: the child calls Signal once its object
 * is in place and then Wait until the parent has checked, and Join returns the child's result;
 * RunInChild runs a function in a child and returns its value. Several tests check that an object
 * is refused when others could open its file or another user owns it, and that it vanishes with
 * its last handle or its process.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "ZrCommon.h"
#include "core/ZrLibInternal.h"
#include "os/ZrNamespace.h"
#include "platform/osinfo/OsInfo.h"
#include "tests/ZrCommon/os/OsTest.h"
#include "tests/support/PrivateNamespaces.h"
#include "tests/support/TestSupport.h"

namespace {

using zr::test::ForkedChild;
using zr::test::RunInChild;

// Plain result codes the tests compare against: a release by a non-owner, and the create of an
// event that already exists.
constexpr uint32_t kNotOwner = 288;
constexpr uint32_t kAlreadyExists = 183;

// The /dev/shm file of a named object.
std::string ShmFile(const char* name, const char* kind, char kindChar) {
    // Builds the object's full name, then asks its namespace for the host file name for that kind
    // character, under /dev/shm.
    zr::ObjectName full;
    EXPECT_EQ(zr::ZrBuildObjectName(name, &full, kind, 260), ZR_OK);
    return "/dev/shm" + full.ns->HostName(kindChar, full.local);
}

TEST(Namespace, FullNamesFollowTheVersion) {
    zr::ObjectName full;
    ASSERT_EQ(zr::ZrBuildObjectName("Lock", &full, zr::kKindMutex, 260), ZR_OK);
    // With the running system's version, a mutex name is the namespace, a backslash, Mutex and the
    // name; shared memory puts its own prefix before the name.
    EXPECT_EQ(full.full, "NAMESPACE_D1F14A9F-D7A0-4a22-9EE9-19DC2078C280\\MutexLock");
    ASSERT_EQ(zr::ZrBuildObjectName("R", &full, zr::kKindShareMemory, 260), ZR_OK);
    EXPECT_EQ(full.full,
              "NAMESPACE_D1F14A9F-D7A0-4a22-9EE9-19DC2078C280\\SHARE_MEMORY_D1F14A9F-D7A0-4a22-"
              "9EE9-19DC2078C280R");

    zr::platform::WindowsVersion xp;
    xp.major = 5;
    xp.minor = 1;
    xp.hasNtVersionNumbers = false;
    // A faked 5.1 without NT version numbers switches the prefix to Global; nullopt restores the
    // real version for later tests.
    zr::platform::SetWindowsVersionForTesting(xp);
    ASSERT_EQ(zr::ZrBuildObjectName("Lock", &full, zr::kKindMutex, 260), ZR_OK);
    EXPECT_EQ(full.full, "Global\\MutexLock");
    zr::platform::SetWindowsVersionForTesting(std::nullopt);

    // A name too long for the buffer is refused, not cut.
    const std::string longName(260 - 46 - 6, 'n');
    // The 208-character name is refused with 206 and one character fewer fits, so the bound is
    // exact for a 260-character buffer; the mutex create fails the same way and leaves the handle
    // null.
    EXPECT_EQ(zr::ZrBuildObjectName(longName.c_str(), &full, zr::kKindMutex, 260), 206u);
    EXPECT_EQ(zr::ZrBuildObjectName(longName.substr(1).c_str(), &full, zr::kKindMutex, 260), ZR_OK);
    ZrHandle h = nullptr;
    EXPECT_EQ(ZrMutexCreate(longName.c_str(), &h), 206u);
    EXPECT_EQ(h, nullptr);
}

TEST(Namespace, LibraryStartAndStopOpenAndCloseIt) {
    // The library's reference count must start at 0 so Init really opens the namespace.
    ASSERT_EQ(zr::LibRefCount(), 0u);
    ASSERT_EQ(ZrCommonLibInit(), ZR_OK);
    EXPECT_TRUE(zr::NamespaceIsOpen());
    zr::ZrNamespaceRecord record;
    // Opening again while open fills the record with the namespace and boundary names.
    ASSERT_EQ(zr::ZrNamespaceOpen(&record), ZR_OK);
    EXPECT_TRUE(record.open);
    EXPECT_EQ(record.namespaceName, "NAMESPACE_D1F14A9F-D7A0-4a22-9EE9-19DC2078C280");
    EXPECT_EQ(record.boundaryName, "BOUNDARY_D1F14A9F-D7A0-4a22-9EE9-19DC2078C280");
    // Release with the count back at 0 closes the namespace; a second Init reopens it.
    ASSERT_EQ(ZrCommonLibRelease(), ZR_OK);
    EXPECT_FALSE(zr::NamespaceIsOpen());
    ASSERT_EQ(ZrCommonLibInit(), ZR_OK);
    EXPECT_TRUE(zr::NamespaceIsOpen());
    ASSERT_EQ(ZrCommonLibRelease(), ZR_OK);
}

TEST(Namespace, FailureIsReportedNotTurnedIntoUnnamedObjects) {
    // A gate file that others could open is not the user's private one.
    ZrHandle h = nullptr;
    // A first named create makes the gate file; closing the namespace then makes the next named
    // create open it again and inspect the gate.
    ASSERT_EQ(ZrMutexCreate("probe", &h), ZR_OK);
    ZrMutexDestroy(h);
    zr::ZrNamespaceClose();
    const std::string gate =
        zr::test::TestRoot() + "/kobjects/NAMESPACE_D1F14A9F-D7A0-4a22-9EE9-19DC2078C280.gate";
    ASSERT_TRUE(std::filesystem::exists(gate));
    EXPECT_EQ(std::filesystem::status(gate).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    chmod(gate.c_str(), 0644);
    // A non-null dummy handle shows that each failed create resets it to null; named mutex, event
    // and shared memory creates all give 5 while the gate is 0644.
    h = reinterpret_cast<ZrHandle>(1);
    EXPECT_EQ(ZrMutexCreate("M", &h), 5u);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(ZrEventCreate("E", &h), 5u);
    EXPECT_EQ(h, nullptr);
    ZrShareMem* shm = nullptr;
    EXPECT_EQ(ZrShareMemOpen("S", 16, &shm), 5u);
    // Opening by name reports its own mutex-open error instead.
    EXPECT_EQ(ZrMutexOpen("M", &h), ZR_ERR_MUTEX_OPEN);
    // Unnamed objects need no namespace.
    EXPECT_EQ(ZrMutexCreate(nullptr, &h), ZR_OK);
    ZrMutexDestroy(h);
    // Back at 0600, the named create works again.
    chmod(gate.c_str(), 0600);
    EXPECT_EQ(ZrMutexCreate("M", &h), ZR_OK);
    ZrMutexDestroy(h);
}

TEST(Mutex, SecondProcessFindsItByName) {
    ZrHandle h = nullptr;
    ASSERT_EQ(ZrMutexCreate("A", &h), ZR_OK);
    // The child opens the parent's mutex by name and can take it, since the parent created it
    // without holding it.
    EXPECT_EQ(RunInChild([] {
                  ZrHandle m = nullptr;
                  if (ZrMutexOpen("A", &m) != ZR_OK) return 1;
                  if (ZrMutexWait(m, 1000) != ZR_OK) return 2;
                  ZrMutexRelease(m);
                  ZrMutexDestroy(m);
                  return 0;
              }),
              0);
    // The object is the user's alone.
    struct stat st {};
    ASSERT_EQ(stat(ShmFile("A", zr::kKindMutex, 'm').c_str(), &st), 0);
    // Only the permission bits are compared: owner read-write, nothing for group or others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ZrMutexDestroy(h);
}

TEST(Mutex, AbandonedByADeadHolderCountsAsAcquired) {
    ZrHandle h = nullptr;
    ASSERT_EQ(ZrMutexCreate("Held", &h), ZR_OK);
    ForkedChild child([](ForkedChild& self) {
        ZrHandle m = nullptr;
        if (ZrMutexOpen("Held", &m) != ZR_OK || ZrMutexWait(m, 1000) != ZR_OK) return 1;
        self.Signal();
        self.Wait();  // dies holding it
        return 0;
    });
    ASSERT_TRUE(child.Wait());
    // While the child lives and holds the mutex, a 100 ms wait fails.
    EXPECT_EQ(ZrMutexWait(h, 100), ZR_ERR_MUTEX_WAIT) << "a live holder keeps it";
    child.Signal();
    EXPECT_EQ(child.Join(), 0);
    // The child returned without releasing; once it is gone the parent's wait succeeds and the
    // parent owns the mutex.
    EXPECT_EQ(ZrMutexWait(h, 5000), ZR_OK);
    EXPECT_EQ(ZrMutexRelease(h), ZR_OK);
    ZrMutexDestroy(h);
}

TEST(Mutex, RecursiveAndOwnedByThread) {
    ZrHandle h = nullptr;
    ASSERT_EQ(ZrMutexCreate(nullptr, &h), ZR_OK);
    // The same thread can wait again without blocking; each wait needs its own release.
    EXPECT_EQ(ZrMutexWait(h, ZR_WAIT_INFINITE), ZR_OK);
    EXPECT_EQ(ZrMutexWait(h, 0), ZR_OK);
    std::atomic<uint32_t> other{0};
    // Another thread gives up after 50 ms while this thread owns it.
    std::thread([&] { other = ZrMutexWait(h, 50); }).join();
    EXPECT_EQ(other, ZR_ERR_MUTEX_WAIT);
    EXPECT_EQ(ZrMutexRelease(h), ZR_OK);
    EXPECT_EQ(ZrMutexRelease(h), ZR_OK);
    // A third release finds no ownership left and returns kNotOwner.
    EXPECT_EQ(ZrMutexRelease(h), kNotOwner);

    // A thread that ends while owning it leaves it to the next waiter.
    std::thread([&] { other = ZrMutexWait(h, 0); }).join();
    EXPECT_EQ(other, ZR_OK);
    EXPECT_EQ(ZrMutexWait(h, 1000), ZR_OK);
    EXPECT_EQ(ZrMutexRelease(h), ZR_OK);
    EXPECT_EQ(ZrMutexDestroy(h), ZR_OK);
}

TEST(Mutex, DiesWithItsLastHandle) {
    ZrHandle h = nullptr;
    ASSERT_EQ(ZrMutexCreate("L", &h), ZR_OK);
    ASSERT_EQ(ZrMutexDestroy(h), ZR_OK);
    // After the only handle is destroyed the name no longer resolves, and the output handle is
    // null.
    EXPECT_EQ(ZrMutexOpen("L", &h), ZR_ERR_MUTEX_OPEN);
    EXPECT_EQ(h, nullptr);

    // A process that ends (even killed) takes its objects along.
    for (int sig : {0, SIGKILL}) {
        ForkedChild child([](ForkedChild& self) {
            ZrHandle m = nullptr;
            if (ZrMutexCreate("Gone", &m) != ZR_OK) return 1;
            self.Signal();
            self.Wait();
            return 0;
        });
        ASSERT_TRUE(child.Wait());
        // The parent destroys its own handle right away, so afterwards only the child keeps the
        // object alive.
        ASSERT_EQ(ZrMutexOpen("Gone", &h), ZR_OK) << "alive while the child holds it";
        ZrMutexDestroy(h);
        if (sig != 0) {
            kill(child.pid(), sig);
        } else {
            child.Signal();
        }
        child.Join();
        EXPECT_EQ(ZrMutexOpen("Gone", &h), ZR_ERR_MUTEX_OPEN) << "signal " << sig;
        // Its /dev/shm file is gone too.
        EXPECT_FALSE(std::filesystem::exists(ShmFile("Gone", zr::kKindMutex, 'm')));
    }
}

// The installer's single-instance check: open the product's mutex, else
// create it and keep it for the run. (The child ends with _exit, which
// closes its files but not its handles.)
int InstanceRun(ForkedChild& self) {
    ZrHandle m = nullptr;
    if (ZrMutexOpen("{PRODUCT-CODE}", &m) == ZR_OK) return 1;  // already running
    if (ZrMutexCreate("{PRODUCT-CODE}", &m) != ZR_OK) return 2;
    self.Signal();
    // Keeps the mutex until the parent signals, then destroys it and returns 0.
    self.Wait();
    ZrMutexDestroy(m);
    return 0;
}

TEST(Mutex, SingleInstanceCheckWorksOnEveryRun) {
    // Three rounds: while the first child holds the name the second finds it and returns 1, and
    // after the first ends the next round's first child must create it afresh, so the name does
    // not outlive its holder.
    for (int run = 0; run < 3; ++run) {
        ForkedChild first(InstanceRun);
        ASSERT_TRUE(first.Wait()) << "run " << run;
        ForkedChild second(InstanceRun);
        EXPECT_EQ(second.Join(), 1) << "run " << run;
        first.Signal();
        EXPECT_EQ(first.Join(), 0) << "run " << run;
    }
}

TEST(Mutex, RefusesObjectsOthersCouldOpen) {
    ZrHandle h = nullptr;
    ASSERT_EQ(ZrMutexCreate("Open", &h), ZR_OK);
    const std::string file = ShmFile("Open", zr::kKindMutex, 'm');
    // Group and world access on the file makes open fail and create return 5, though the object
    // exists.
    chmod(file.c_str(), 0666);
    ZrHandle other = nullptr;
    EXPECT_EQ(ZrMutexOpen("Open", &other), ZR_ERR_MUTEX_OPEN);
    EXPECT_EQ(ZrMutexCreate("Open", &other), 5u);
    // Closed to others but another user's (nobody's): refused as well.
    chmod(file.c_str(), 0600);
    // Restored to 0600, it opens again.
    ASSERT_EQ(ZrMutexOpen("Open", &other), ZR_OK);
    ZrMutexDestroy(other);
    zr::test::OtherUser nobody;
    std::string why;
    // Without another user to hand the file to, the handle is destroyed and the reason is passed
    // to ZR_SKIP_UNLESS_CI.
    if (!zr::test::FindOtherUser(&nobody, &why)) {
        ZrMutexDestroy(h);
        ZR_SKIP_UNLESS_CI(why);
    }
    // Owned by that other user, the object is refused to open and create even at 0600.
    ASSERT_EQ(chown(file.c_str(), nobody.uid, nobody.gid), 0) << std::strerror(errno);
    EXPECT_EQ(ZrMutexOpen("Open", &other), ZR_ERR_MUTEX_OPEN);
    EXPECT_EQ(ZrMutexCreate("Open", &other), 5u);
    ZrMutexDestroy(h);
}

TEST(Mutex, Arguments) {
    ZrHandle h = nullptr;
    EXPECT_EQ(ZrMutexCreate("x", nullptr), ZR_ERR_INVALID_PARAM);
    EXPECT_EQ(ZrMutexOpen(nullptr, &h), ZR_ERR_INVALID_PARAM);
    // An empty name is refused for open, though create accepts an empty name, as ManualReset
    // shows.
    EXPECT_EQ(ZrMutexOpen("", &h), ZR_ERR_INVALID_PARAM);
    EXPECT_EQ(ZrMutexOpen("x", nullptr), ZR_ERR_INVALID_PARAM);
    EXPECT_EQ(ZrMutexWait(nullptr, 0), ZR_ERR_INVALID_PARAM);
    EXPECT_EQ(ZrMutexRelease(nullptr), ZR_ERR_INVALID_PARAM);
    EXPECT_EQ(ZrMutexDestroy(nullptr), ZR_ERR_INVALID_PARAM);
    ASSERT_EQ(ZrEventCreate(nullptr, &h), ZR_OK);
    // An event handle is no mutex: the wait fails with the mutex error and destroy gives 6,
    // leaving the event to be closed.
    EXPECT_EQ(ZrMutexWait(h, 0), ZR_ERR_MUTEX_WAIT) << "an event is no mutex";
    EXPECT_EQ(ZrMutexDestroy(h), 6u);
    ZrEventClose(h);
}

TEST(Event, CreatingAnExistingEventGives183AndAUsableHandle) {
    ZrHandle e = nullptr;
    ASSERT_EQ(ZrEventCreate("Ev", &e), ZR_OK);
    ForkedChild child([](ForkedChild& self) {
        ZrHandle mine = nullptr;
        // Creating a name that exists returns kAlreadyExists yet still hands back a handle to the
        // same event.
        if (ZrEventCreate("Ev", &mine) != kAlreadyExists || mine == nullptr) return 1;
        self.Signal();
        if (ZrEventWait(mine, 10000) != ZR_OK) return 2;
        ZrEventClose(mine);
        return 0;
    });
    ASSERT_TRUE(child.Wait());
    // Setting through the parent's handle releases the child's 10-second wait.
    EXPECT_EQ(ZrEventSet(e), ZR_OK);
    EXPECT_EQ(child.Join(), 0);
    ZrEventClose(e);
    // With both handles closed, the child's before it returned, the name is gone and open gives 2.
    EXPECT_EQ(ZrEventOpen("Ev", &e), 2u) << "gone with its last handle";
}

TEST(Event, ManualReset) {
    ZrHandle e = nullptr;
    ASSERT_EQ(ZrEventCreate("", &e), ZR_OK);
    // A new event starts unset, so a 30 ms wait times out.
    EXPECT_EQ(ZrEventWait(e, 30), ZR_ERR_TIMEOUT);
    EXPECT_EQ(ZrEventSet(e), ZR_OK);
    EXPECT_EQ(ZrEventWait(e, 0), ZR_OK);
    EXPECT_EQ(ZrEventWait(e, ZR_WAIT_INFINITE), ZR_OK) << "stays set";
    EXPECT_EQ(ZrEventReset(e), ZR_OK);
    EXPECT_EQ(ZrEventWait(e, 0), ZR_ERR_TIMEOUT);

    // A set that is reset at once still releases the thread already waiting.
    std::atomic<uint32_t> result{0};
    std::atomic<bool> waiting{false};
    // The waiter raises its flag just before waiting; the parent waits for the flag and 50 ms
    // more, so the wait is under way when set and reset follow back to back.
    std::thread waiter([&] {
        waiting = true;
        result = ZrEventWait(e, 10000);
    });
    while (!waiting) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ZrEventSet(e);
    ZrEventReset(e);
    waiter.join();
    EXPECT_EQ(result, ZR_OK);
    EXPECT_EQ(ZrEventClose(e), ZR_OK);
}

TEST(Event, OpenAndArguments) {
    ZrHandle e = nullptr;
    ZrHandle o = nullptr;
    EXPECT_EQ(ZrEventOpen("NoSuch", &o), 2u);
    EXPECT_EQ(o, nullptr);
    ASSERT_EQ(ZrEventCreate("Named", &e), ZR_OK);
    ASSERT_EQ(ZrEventOpen("Named", &o), ZR_OK);
    // A handle from open sets the same event the creator's handle waits on.
    EXPECT_EQ(ZrEventSet(o), ZR_OK);
    EXPECT_EQ(ZrEventWait(e, 0), ZR_OK);
    ZrEventClose(o);
    ZrEventClose(e);
    EXPECT_EQ(ZrEventCreate("x", nullptr), ZR_ERR_INVALID_PARAM);
    EXPECT_EQ(ZrEventOpen("", &o), ZR_ERR_INVALID_PARAM);
    // A null event handle gives 6, where the mutex calls give ZR_ERR_INVALID_PARAM.
    EXPECT_EQ(ZrEventWait(nullptr, 0), 6u);
    EXPECT_EQ(ZrEventSet(nullptr), 6u);
    EXPECT_EQ(ZrEventClose(nullptr), 6u);
}

TEST(ShareMem, RegionWrittenByAChildIsReadByTheParent) {
    ForkedChild child([](ForkedChild& self) {
        ZrShareMem* shm = nullptr;
        // The child creates the 100-byte region and writes hello at offset 10.
        if (ZrShareMemOpen("R", 100, &shm) != ZR_OK) return 1;
        if (ZrShareMemWrite(shm, 10, reinterpret_cast<const uint8_t*>("hello"), 5) != ZR_OK) {
            return 2;
        }
        self.Signal();
        self.Wait();
        ZrShareMemClose(shm);
        return 0;
    });
    ASSERT_TRUE(child.Wait());
    ZrShareMem* shm = nullptr;
    // Size 0 opens the existing region and takes its size from it: 100.
    ASSERT_EQ(ZrShareMemOpen("R", 0, &shm), ZR_OK);
    uint32_t size = 0;
    ASSERT_EQ(ZrShareMemGetSize(shm, &size), ZR_OK);
    EXPECT_EQ(size, 100u);
    char text[6] = {};
    ASSERT_EQ(ZrShareMemRead(shm, 10, reinterpret_cast<uint8_t*>(text), 5), ZR_OK);
    EXPECT_STREQ(text, "hello");
    uint8_t* data = nullptr;
    ASSERT_EQ(ZrShareMemGetData(shm, &data), ZR_OK);
    EXPECT_EQ(std::memcmp(data + 10, "hello", 5), 0);
    // data is preceded by a 4-byte stored size: the 100 data bytes plus those 4, 104, whose low
    // byte comes first here.
    EXPECT_EQ(data[-4], 104) << "the region starts with its total size";
    child.Signal();
    EXPECT_EQ(child.Join(), 0);
    EXPECT_EQ(ZrShareMemClose(shm), ZR_OK);
    EXPECT_EQ(ZrShareMemOpen("R", 0, &shm), 2u) << "gone with its last handle";
}

TEST(ShareMem, RangesAreChecked) {
    ZrShareMem* shm = nullptr;
    ASSERT_EQ(ZrShareMemOpen("Ranges", 100, &shm), ZR_OK);
    uint8_t buf[32] = {};
    const struct {
        uint32_t offset;
        uint32_t len;
        uint32_t result;
    } cases[] = {
        {100, 1, ZR_ERR_OFFSET_RANGE},
        {100, 0, ZR_ERR_OFFSET_RANGE},
        {90, 20, ZR_ERR_LENGTH_RANGE},
        {99, 0, ZR_OK},
        {99, 1, ZR_OK},
        {0, 32, ZR_OK},
        {50, 0xFFFFFFF0u, ZR_ERR_LENGTH_RANGE},
        {0xFFFFFFFFu, 2, ZR_ERR_OFFSET_RANGE},
    };
    // The offset must be below 100 even with no length, and offset plus length must not pass 100:
    // 90+20 is 110 and refused, 99+1 ends at 100 and passes, and 50+0xFFFFFFF0, which would wrap
    // to 0x40 in 32 bits, is still refused.
    for (const auto& c : cases) {
        // An accepted case longer than buf would run with length 0, so the 32-byte buffer is never
        // overrun; refused cases keep their length because nothing is copied.
        const uint32_t len = c.len > sizeof buf && c.result == ZR_OK ? 0 : c.len;
        EXPECT_EQ(ZrShareMemWrite(shm, c.offset, buf, len), c.result) << c.offset << "+" << len;
        EXPECT_EQ(ZrShareMemRead(shm, c.offset, buf, len), c.result) << c.offset << "+" << len;
    }
    uint32_t count = 0;
    // Only this handle is attached, so the count is 1.
    EXPECT_EQ(ZrShareMemGetAttachCount(shm, &count), ZR_OK);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(ZrShareMemLock(shm), ZR_OK);
    EXPECT_EQ(ZrShareMemUnlock(shm), ZR_OK);
    EXPECT_EQ(ZrShareMemWrite(shm, 0, nullptr, 1), ZR_ERR_INVALID_PARAM);
    EXPECT_EQ(ZrShareMemRead(nullptr, 0, buf, 1), ZR_ERR_INVALID_PARAM);
    EXPECT_EQ(ZrShareMemGetData(shm, nullptr), ZR_ERR_INVALID_PARAM);
    EXPECT_EQ(ZrShareMemClose(shm), ZR_OK);
    EXPECT_EQ(ZrShareMemClose(nullptr), ZR_ERR_INVALID_PARAM);
    EXPECT_EQ(ZrShareMemOpen(nullptr, 1, &shm), ZR_ERR_INVALID_PARAM);
    EXPECT_EQ(ZrShareMemOpen("x", 1, nullptr), ZR_ERR_INVALID_PARAM);
    // Counting the 4-byte stored size, 0xFFFFFFFC + 4 does not fit in 32 bits.
    EXPECT_EQ(ZrShareMemOpen("x", 0xFFFFFFFCu, &shm), ZR_ERR_INVALID_PARAM);
    // A size of 0 only opens, and with no such region it gives 2.
    EXPECT_EQ(ZrShareMemOpen("NoSuchRegion", 0, &shm), 2u);
}

TEST(ShareMem, StoredSizeMustFitTheMapping) {
    ZrShareMem* shm = nullptr;
    ASSERT_EQ(ZrShareMemOpen("Sized", 100, &shm), ZR_OK);
    uint8_t* data = nullptr;
    ZrShareMemGetData(shm, &data);
    ZrShareMem* other = nullptr;
    // A stored size larger than the mapping, or 2 and 0, both below the 4 the size field takes,
    // makes the next open fail as bad data.
    for (uint32_t bogus : {0xFFFFFFFFu, 2u, 0u}) {
        std::memcpy(data - 4, &bogus, 4);
        EXPECT_EQ(ZrShareMemOpen("Sized", 0, &other), ZR_ERR_BAD_DATA) << bogus;
    }
    const uint32_t smaller = 24;
    std::memcpy(data - 4, &smaller, 4);
    // 24 fits, and the open reports 24 less the 4-byte field: 20.
    ASSERT_EQ(ZrShareMemOpen("Sized", 0, &other), ZR_OK);
    uint32_t size = 0;
    ZrShareMemGetSize(other, &size);
    EXPECT_EQ(size, 20u);
    ZrShareMemClose(other);
    ZrShareMemClose(shm);
}

}  // namespace
