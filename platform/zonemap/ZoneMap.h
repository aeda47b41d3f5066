// The browser's security zones of the current user, kept where Windows
// keeps them in the registry (HKEY_CURRENT_USER):
//   ...\Internet Settings\ZoneMap\Domains\<domain>[\<sub>]  value <scheme> = zone (DWORD)
//   ...\Internet Settings\ZoneMap\Ranges\Range<n>           ":Range" = address, <scheme> = zone
//   ...\Internet Settings\Zones\<zone>                       "Flags" (DWORD)
// <domain> is the last two labels of the host ("example.com"), <sub> the
// labels before them ("www"); a "*." pattern maps the domain itself. A
// pattern without a scheme maps every scheme ("*").
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/syserror/SysError.h"

namespace zr::platform {

inline constexpr uint32_t kZoneLocalMachine = 0;
inline constexpr uint32_t kZoneIntranet = 1;
inline constexpr uint32_t kZoneTrusted = 2;
inline constexpr uint32_t kZoneInternet = 3;
inline constexpr uint32_t kZoneUntrusted = 4;

// Zone flag: every site of the zone must be reached over TLS with a
// verified server.
inline constexpr uint32_t kZoneRequireVerification = 0x4;

// Results besides 0 (HRESULTs of platform/syserror, as the zone manager
// reports them): kHrFileNotFound (no such mapping), kHrAccessDenied (the
// zone refuses the site), kHrFileExists (the site is mapped already),
// kHrInvalidArg (not a site pattern).

// The zone's flags: the stored value, or the system's default (0x47 for the
// trusted sites, which demand verified servers; 0x43 for the others).
uint32_t GetZoneFlags(uint32_t zone);
uint32_t SetZoneFlags(uint32_t zone, uint32_t flags);

// Maps a site pattern ("https://www.example.com", "*.example.com",
// "http://10.0.0.1") into a zone. A site that is not "https" is refused
// with kHrAccessDenied when the zone demands verified servers; a site
// mapped already (into any zone) gives kHrFileExists.
uint32_t AddZoneMapping(uint32_t zone, std::string_view pattern);
// Removes the site's mapping from the zone; kHrFileNotFound when the site
// is not mapped into it.
uint32_t RemoveZoneMapping(uint32_t zone, std::string_view pattern);
// The zone the pattern is mapped into (its exact entry), or -1.
int FindZoneMapping(std::string_view pattern);

}  // namespace zr::platform
