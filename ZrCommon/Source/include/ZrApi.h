// Declaration helpers for the common library's exported C interface.
#pragma once

#include <cstddef>
#include <cstdint>

// Every exported function is extern "C" with a fixed argument list. Only the
// shared library build makes them visible; the static copies linked into the
// CA library and the installer keep them hidden (-fvisibility=hidden).
#if defined(ZR_FLAVOUR_LIB)
#define ZR_API extern "C" __attribute__((visibility("default")))
#else
#define ZR_API extern "C"
#endif
