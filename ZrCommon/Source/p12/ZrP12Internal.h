// The PFX import through the platform's store, on octets in memory.
// Internal.
#pragma once

#include <cstdint>

#include "ZrAsym.h"
#include "ZrMem.h"
#include "base/ByteReader.h"

namespace zr {

// A PFX file's octets on the library heap, wiped and freed when done.
struct FileOctets {
    uint8_t* data = nullptr;
    uint32_t len = 0;
    FileOctets() = default;
    FileOctets(const FileOctets&) = delete;
    FileOctets& operator=(const FileOctets&) = delete;
    ~FileOctets() {
        if (data != nullptr) ZrMemSafeClear(data, len);
        ZrMemFree(&data);
    }
};

// ZrPfxParse after the file has been read: the first certificate that is
// not self-issued and has its (RSA) private key in the file. keyOut may be
// partly filled on failure; the exports wipe it.
uint32_t PfxParseOctets(ByteView pfx, const char* password, ZrAsymKey* keyOut, uint8_t* certOut,
                        uint32_t* certLenInOut);

}  // namespace zr
