// Key blobs as the platform's certificate store exports them, to key records.
#pragma once

#include <cstdint>

#include "ZrAsym.h"
#include "base/ByteReader.h"

namespace zr {

// A public- or private-key blob of an RSA key to a key record (big-endian
// fields). ZR_OK or a ZR_NTE_ code; on failure keyOut is all zero.
uint32_t ZrKeyBlobToKey(ZrAsymKey* keyOut, ByteView blob);

}  // namespace zr
