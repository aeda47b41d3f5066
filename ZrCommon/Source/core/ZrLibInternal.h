// Library-wide state shared by the modules of the common library.
#pragma once

#include <cstdint>
#include <mutex>

namespace zr {

// The library mutex. It serialises what threads share without a guard of its
// own: the test random source while one is installed (core/ZrRandom.h). The
// public-key operations do not take it: SM2 runs on no shared state, RSA on
// OpenSSL contexts of its own per call, and the state they do share has a
// guard of its own (the RSA Montgomery contexts of recent moduli, the named
// curves and the SM9 bases behind their mutexes; the SM2 tables and curve
// made once, by thread-safe initialisation; the pool of random bytes behind
// its spin lock). It is recursive: a holder may take it again, and a test
// source may draw through the library.
std::recursive_mutex& LibMutex();

// Holds the library mutex while alive. The installer's build has no library
// mutex: there this does nothing.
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
