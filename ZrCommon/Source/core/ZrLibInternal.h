// Library-wide state shared by the modules of the common library.
#pragma once

#include <cstdint>
#include <mutex>

namespace zr {

// The library mutex. It serialises the public-key operations as the exported
// interface promises callers; it is recursive because a signing call holds it
// while its digest step computes the Z value, which takes it again.
std::recursive_mutex& LibMutex();

// Holds the library mutex for one public-key operation, on every path. The
// installer's build has no library mutex: its operations keep their
// big-number work per call, so nothing is shared between threads.
class LibMutexLock {
public:
    LibMutexLock();
    ~LibMutexLock();
    LibMutexLock(const LibMutexLock&) = delete;
    LibMutexLock& operator=(const LibMutexLock&) = delete;

private:
    bool held_ = false;
};

// The number of ZrCommonLibInit calls not yet matched by a release.
uint32_t LibRefCount();

// Work done by the operating-system layer when the library starts for the
// first time and stops for the last time (the private object namespace).
void OsLayerStart();
void OsLayerStop();

}  // namespace zr
