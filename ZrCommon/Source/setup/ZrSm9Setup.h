// What the installer build adds to SM9.
#pragma once

#include "ZrApi.h"

// Releases what SM9 keeps between calls (the pairing values kept per master
// public key). The curve parameters are constants made once per process and
// shared read-only, so calls on other threads stay safe; any SM9 call after
// this one works as before. Always ZR_OK.
ZR_API uint32_t ZrSm9Release(void);
