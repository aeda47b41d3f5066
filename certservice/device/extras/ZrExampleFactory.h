// Creation and release of key-device objects by kind.
#pragma once

#include <cstdint>

#include "certservice/device/IZrExample.h"

// kind kZrExampleSkf (2) or kZrExampleCsp (0). *object is set to NULL first;
// an unknown kind gives 0xE0600007, a failed allocation 0xE0600002.
uint32_t CreateExampleObject(int32_t kind, IZrExample** object);
// Destroys *object (if any) and sets it to NULL.
uint32_t ReleaseExampleObject(IZrExample** object);
