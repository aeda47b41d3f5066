// Declaration helpers for the common library's exported C interface.
#pragma once

#include <cstddef>
#include <cstdint>

// Every exported function is extern "C" with a fixed argument list. Only the
// shared library build makes them visible; the static copies linked into the
// CA library and the installer keep them hidden (-fvisibility=hidden).
// The build compiles a source once for all flavours (ZR_FLAVOUR_ANY) only
// when it does not include this header (cmake/ZrBuild.cmake).
#if defined(ZR_FLAVOUR_ANY)
#error "this source includes ZrApi.h: list it in ZR_COMMON_PER_API (cmake/ZrBuild.cmake)"
#elif defined(ZR_FLAVOUR_LIB)
#define ZR_API extern "C" __attribute__((visibility("default")))
#else
#define ZR_API extern "C"
#endif
