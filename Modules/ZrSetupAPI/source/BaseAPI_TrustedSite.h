// Trusted-site services of the setup engine's base layer: the current
// user's zone of trusted sites. Results are 0, ZR_ERR_INVALID_PARAM or the
// zone manager's HRESULT (0x80070050: mapped already; 0x80070002: not
// mapped; 0x80070005: the zone demands verified servers and the site is not
// "https").
#pragma once

#include <cstdint>

namespace zr::setup {

uint32_t ZrAddTrustedSite(const char16_t* url);
uint32_t ZrDelTrustedSite(const char16_t* url);
// Maps url into the trusted sites, or removes it with remove set. The
// zone's demand for verified servers is never switched off: a site without
// TLS is mapped only into a zone that does not demand it.
uint32_t ZrSetTrustedSiteMapping(const char16_t* url, int remove);

// ANSI entry points: convert and forward (extras/, ZrSetupAPIExtras: only
// the tests link them).
uint32_t ZrAddTrustedSiteA(const char* url);
uint32_t ZrDelTrustedSiteA(const char* url);

}  // namespace zr::setup
