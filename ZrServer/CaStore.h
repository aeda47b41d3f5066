// The CA store of the certificate-authority library: one DER block
//   SEQUENCE { INTEGER 0, SEQUENCE { entry #0, entry #1, entry #2 } }
//   entry = SEQUENCE { PrivateKeyInfo (PKCS#8), Certificate }
// for the CAs 0 (RSA-1024), 1 (RSA-2048) and 2 (SM2). It is read from its
// file when the library starts and kept, wiped on release, until it stops;
// every call decodes it and loads its CA afresh.
#pragma once

#include <cstdint>
#include <string>

#include "ZrAsym.h"
#include "base/ByteReader.h"
#include "base/SecureBuffer.h"

namespace zr {

// The setting that names the store file, and the file name looked for
// beside the library when it is not set.
inline constexpr const char* kCaStoreSetting = "ZR_CA_STORE";
inline constexpr const char* kCaStoreDefaultName = "ZrCaStore.der";
// Far above the 3651 octets of a store; a larger file is not a store.
inline constexpr size_t kCaStoreMaxLen = 64 * 1024;
// The room the name of a loaded CA gets.
inline constexpr uint32_t kCaDnArea = 1024;

// The path the setting names, else the default beside the library (empty
// when that is unknown).
std::string CaStorePath();
// Reads and checks the store file. A missing or unreadable file leaves every
// CA call failing with ZR_ERR_NOT_SET, a file that is not a store in its DER
// form with ZR_ERR_BAD_DATA; the result is that code.
uint32_t CaStoreOpen();
// Wipes the store from memory; CA calls then fail with ZR_ERR_NOT_SET.
void CaStoreClose();

// Entry caIndex (0 to 2) of the store, as its own DER block.
uint32_t CaStoreGetEntry(int32_t caIndex, SecureBytes* entryOut);
// The entry's certificate into certOut, which holds `capacity` octets;
// a longer one gives ZR_ERR_BUFFER_TOO_SMALL with its length.
uint32_t CaEntryGetCert(ByteView entry, uint8_t* certOut, uint32_t capacity, uint32_t* certLenOut);
// The entry's key pair into keyOut (which the caller wipes) and its
// certificate's subject text into dnOut (output-length convention). The
// certificate must verify under the key.
uint32_t CaEntryLoad(ByteView entry, ZrAsymKey* keyOut, char* dnOut, uint32_t* dnLenInOut);
uint32_t CaLoadByIndex(int32_t caIndex, ZrAsymKey* keyOut, char* dnOut, uint32_t* dnLenInOut);

// A key record that wipes itself.
struct WipedKey {
    ZrAsymKey key{};
    WipedKey() = default;
    WipedKey(const WipedKey&) = delete;
    WipedKey& operator=(const WipedKey&) = delete;
    ~WipedKey();
};

}  // namespace zr
