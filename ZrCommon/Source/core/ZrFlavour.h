// The common code is compiled once per consumer ("flavour"); the build
// defines exactly one ZR_FLAVOUR_* macro. Every behavioural difference
// between the builds is one of the constants below, so no source is copied.
#pragma once

namespace zr::flavour {

enum class Kind { Lib, Setup, SetupNoLog };

#if defined(ZR_FLAVOUR_ANY) || defined(ZR_FLAVOUR_INSTALLER)
#error "this source depends on the flavour: list it in ZR_COMMON_PER_FLAVOUR (cmake/ZrBuild.cmake)"
#elif defined(ZR_FLAVOUR_LIB)
inline constexpr Kind kKind = Kind::Lib;
#elif defined(ZR_FLAVOUR_SETUP)
inline constexpr Kind kKind = Kind::Setup;
#elif defined(ZR_FLAVOUR_SETUP_NOLOG)
inline constexpr Kind kKind = Kind::SetupNoLog;
#else
#error "the common library is built through zr_add_common(), which names a flavour"
#endif

// The installer's newer build: no library mutex (each public-key operation
// has its own big-number instance), stricter argument checks in some helpers.
inline constexpr bool kInstallerBuild = kKind == Kind::Setup || kKind == Kind::SetupNoLog;
inline constexpr bool kHasLibMutex = !kInstallerBuild;
// The installer's builds differ in one exported signature (ZrShareMemLock
// takes a time-out), which their users see through ZR_INSTALLER_API.
#if defined(ZR_INSTALLER_API)
static_assert(kInstallerBuild, "ZR_INSTALLER_API belongs to the installer's builds");
#else
static_assert(!kInstallerBuild, "the installer's builds define ZR_INSTALLER_API");
#endif
// Only the installer build with logging writes to the shared-memory log;
// in every other build the log calls compile to nothing.
inline constexpr bool kLogEnabled = kKind == Kind::Setup;

}  // namespace zr::flavour
