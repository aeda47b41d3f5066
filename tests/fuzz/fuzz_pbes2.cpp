// The installer build's PKCS#12 readers, the first octet picking one:
//   0  ZrPfxParseMem: a PFX in memory, through the platform store's import.
//   1  ZrP12Parse: the rest is the authenticated safe (a SEQUENCE OF
//      ContentInfo); the target wraps it into a PFX file whose MAC is right
//      for the password, so that the library's own reader gets past the MAC
//      check to the bag walk, the decryptions (PKCS#12 PBE and PBES2) and
//      the private-key info.
//   2  ZrP7DecodeEncryptedData: an encryptedData ContentInfo.
// The password is the one the seeds were made with. Whatever fails leaves
// the key record empty.
#include <cstring>
#include <string>
#include <vector>

#include "ZrAsym.h"
#include "ZrError.h"
#include "ZrHash.h"
#include "ZrHmac.h"
#include "ZrMem.h"
#include "base/ByteWriter.h"
#include "base/DerWriter.h"
#include "setup/ZrP12Soft.h"
#include "tests/fuzz/FuzzCheck.h"

namespace {

constexpr char kPassword[] = "p12-pass";

void CheckKey(uint32_t rc, const ZrAsymKey& key, uint32_t certLen, size_t room) {
    if (rc != ZR_OK) {
        static const ZrAsymKey empty{};
        FUZZ_CHECK(std::memcmp(&key, &empty, sizeof key) == 0);
    } else {
        FUZZ_CHECK(certLen <= room);
    }
}

void FromMemory(const uint8_t* data, size_t size) {
    ZrAsymKey key;
    std::memset(&key, 0, sizeof key);
    std::vector<uint8_t> cert(8192);
    uint32_t certLen = static_cast<uint32_t>(cert.size());
    const uint32_t rc =
        ZrPfxParseMem(data, static_cast<uint32_t>(size), kPassword, &key, cert.data(), &certLen);
    CheckKey(rc, key, certLen, cert.size());
}

// A PFX around the authenticated safe, MAC'd with HMAC-SHA-256 under the
// password (one iteration).
std::vector<uint8_t> WrapInPfx(const uint8_t* authSafe, size_t size) {
    static const uint8_t kSalt[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    static const uint8_t kDataOid[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x01};
    static const uint8_t kSha256Oid[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01};
    std::vector<uint8_t> bmp;
    for (const char* p = kPassword; *p != '\0'; ++p) bmp.insert(bmp.end(), {0, uint8_t(*p)});
    bmp.insert(bmp.end(), {0, 0});
    uint8_t key[32], mac[32];
    uint32_t macLen = sizeof mac;
    FUZZ_CHECK(ZrP12DeriveKey(bmp.data(), static_cast<uint32_t>(bmp.size()), kSalt, sizeof kSalt,
                              3, 1, ZR_HASH_SHA256, key, sizeof key) == ZR_OK);
    FUZZ_CHECK(ZrHmac(ZR_HASH_SHA256, key, sizeof key, authSafe, static_cast<uint32_t>(size), mac,
                      &macLen) == ZR_OK);

    const auto der = [](uint16_t tag, const std::vector<uint8_t>& content) {
        zr::ByteWriter w;
        zr::DerPut(&w, tag, zr::ByteView(content.data(), content.size()));
        return w.Take();
    };
    const auto join = [](std::initializer_list<std::vector<uint8_t>> parts) {
        std::vector<uint8_t> all;
        for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
        return all;
    };
    const std::vector<uint8_t> content(authSafe, authSafe + size);
    const std::vector<uint8_t> authSafeInfo =
        der(0x30, join({der(0x06, {std::begin(kDataOid), std::end(kDataOid)}),
                        der(0xA0, der(0x04, content))}));
    const std::vector<uint8_t> macData = der(
        0x30, join({der(0x30, join({der(0x30, der(0x06, {std::begin(kSha256Oid),
                                                          std::end(kSha256Oid)})),
                                    der(0x04, {mac, mac + macLen})})),
                    der(0x04, {std::begin(kSalt), std::end(kSalt)}), der(0x02, {1})}));
    return der(0x30, join({der(0x02, {3}), authSafeInfo, macData}));
}

void FromFile(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> pfx = WrapInPfx(data, size);
    const std::string& path = zr::fuzz::InputFile(pfx.data(), pfx.size());
    ZrAsymKey key;
    std::memset(&key, 0, sizeof key);
    std::vector<uint8_t> cert(8192);
    uint32_t certLen = static_cast<uint32_t>(cert.size());
    const uint32_t rc = ZrP12Parse(path.c_str(), kPassword, &key, cert.data(), &certLen);
    CheckKey(rc, key, certLen, cert.size());
}

void EncryptedData(const uint8_t* data, size_t size) {
    uint8_t* plain = nullptr;
    uint32_t plainLen = 0;
    if (ZrP7DecodeEncryptedData(data, static_cast<uint32_t>(size), kPassword, &plain,
                                &plainLen) == ZR_OK) {
        FUZZ_CHECK(plain != nullptr);
        // Padding is taken off: never more plaintext than ciphertext.
        FUZZ_CHECK(plainLen <= size);
        ZrMemFree(&plain);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const uint8_t which = zr::fuzz::TakeSelector(&data, &size);
    if (size == 0) return 0;
    switch (which % 3) {
        case 0:
            FromMemory(data, size);
            break;
        case 1:
            FromFile(data, size);
            break;
        default:
            EncryptedData(data, size);
            break;
    }
    return 0;
}
