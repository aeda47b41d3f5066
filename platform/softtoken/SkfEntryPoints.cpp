// The provider library's exported functions: argument checks, conversion
// between the interface's structures and the token's own types, and the
// size-query convention for outputs (a NULL buffer asks for the length, a
// short one gets SAR_BUFFER_TOO_SMALL and the length). Nothing throws out.
#include <cxxabi.h>

#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "platform/skf/Skf.h"
#include "platform/softtoken/SoftToken.h"

// Declared extern "C" in the interface header; the version script exports
// exactly these.
#define SKF_EXPORT extern "C"

namespace {

using namespace zr::softtoken;
using zr::ByteView;
using zr::SecureBytes;

// Longest text argument read; names and PINs are far shorter.
constexpr size_t kMaxTextArg = 1024;
// Readers check that these leading 32 bytes are zero, so a value with any high byte set is refused
// rather than cut down to its low half.
constexpr size_t kCoordinateOffset = 32;  // 256-bit values sit right-aligned in 64 bytes

// Not noexcept: a thread's deferred cancellation (a forced unwind, which
// carries no C++ exception type) passes through instead of ending the
// process.
template <typename F>
ULONG Guarded(F f) {
    // Every exported function runs its body through here, so a C++ exception from the token or
    // from allocation becomes a status code instead of crossing the C boundary.
    try {
        return f();
    } catch (const std::bad_alloc&) {
        // Allocation failure gets its own code so a caller can tell running out of memory from a
        // general failure.
        return SAR_MEMORYERR;
    } catch (...) {
        // __cxa_current_exception_type gives null for an exception with no C++ type, such as the
        // forced unwind, and that one must be rethrown for unwinding to finish. Any typed C++
        // exception maps to SAR_FAIL.
        if (abi::__cxa_current_exception_type() == nullptr) throw;
        return SAR_FAIL;
    }
}

// Id and ToHandle are inverses: a handle given out here holds the token's id in its pointer bits
// and is not an address. Going through uintptr_t keeps the round trip exact for any id that fits
// in a pointer.
HandleId Id(HANDLE h) {
    return static_cast<HandleId>(reinterpret_cast<uintptr_t>(h));
}
HANDLE ToHandle(HandleId id) {
    return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(id));
}

// Refuses null, and refuses a string with no NUL in its first kMaxTextArg bytes. strnlen never
// reads past that bound. For example, 1023 characters pass and 1024 fail. An empty string is
// accepted as an empty view.
bool Text(const char* s, std::string_view* out) {
    if (s == nullptr) return false;
    const size_t n = strnlen(s, kMaxTextArg);
    if (n == kMaxTextArg) return false;
    *out = std::string_view(s, n);
    return true;
}

// outLen is checked before anything else. For example, with size 72 and *outLen 64, *outLen
// becomes 72, nothing is copied and SAR_BUFFER_TOO_SMALL comes back. With 80 bytes of room, 72
// bytes are copied and *outLen becomes 72.
ULONG ReturnBytes(const uint8_t* data, size_t size, BYTE* out, ULONG* outLen) {
    if (outLen == nullptr) return SAR_INVALIDPARAMERR;
    // The length must fit in a ULONG to be reported, so a larger result fails before any output is
    // touched.
    if (size > 0xFFFFFFFFu) return SAR_FAIL;
    if (out == nullptr) {
        *outLen = static_cast<ULONG>(size);
        return SAR_OK;
    }
    if (*outLen < size) {
        *outLen = static_cast<ULONG>(size);
        return SAR_BUFFER_TOO_SMALL;
    }
    // The guard skips memcpy for an empty result, where data may be null.
    if (size) std::memcpy(out, data, size);
    *outLen = static_cast<ULONG>(size);
    return SAR_OK;
}

// A size query (no buffer) or a buffer too short for `size` bytes: answers
// it with the size and returns true.
bool AnswerSize(size_t size, const BYTE* out, ULONG* outLen, ULONG* rc) {
    // *outLen is read only when out is non-null, and callers reject a null outLen first. Returning
    // false means the buffer fits and the caller should do the real work. Operations that change
    // state, such as finishing a digest or a cipher, can therefore answer a size query without
    // changing that state.
    if (out != nullptr && *outLen >= size) return false;
    *rc = out == nullptr ? SAR_OK : SAR_BUFFER_TOO_SMALL;
    *outLen = static_cast<ULONG>(size);
    return true;
}

// Names as "a\0b\0\0"; no names as "\0\0".
ULONG ReturnList(const std::vector<std::string>& names, LPSTR out, ULONG* outLen) {
    // For names {"a", "bc"}, list becomes a\0bc\0\0, 6 bytes. Each name ends in a NUL and one more
    // NUL ends the list.
    std::string list;
    for (const std::string& n : names) {
        list += n;
        list.push_back('\0');
    }
    list.push_back('\0');
    // With no names the loop adds nothing and the terminator gives a single NUL, so this adds a
    // second one to make the two-byte empty list.
    if (names.empty()) list.push_back('\0');
    // The reported length counts every NUL, the final one included.
    return ReturnBytes(reinterpret_cast<const uint8_t*>(list.data()), list.size(),
                       reinterpret_cast<BYTE*>(out), outLen);
}

// ---- Structures ----

void PutEccPublic(const Sm2Point& p, ECCPUBLICKEYBLOB* blob) {
    // Zeroing first leaves the high 32 bytes of each coordinate clear, which GetEccPublic and
    // other readers of this layout require.
    std::memset(blob, 0, sizeof *blob);
    // The token's SM2 points are always 256 bits, so the length is fixed.
    blob->BitLen = 256;
    std::memcpy(blob->XCoordinate + kCoordinateOffset, p.x.data(), 32);
    std::memcpy(blob->YCoordinate + kCoordinateOffset, p.y.data(), 32);
}

// Checks that the unused high half of a 64-byte field is clear; an empty range counts as zero.
bool IsZero(const BYTE* p, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        if (p[i] != 0) return false;
    }
    return true;
}

// Accepts only a 256-bit blob whose coordinates have zero high halves. *p is written only on
// success. A null blob is refused, so callers can pass an optional or missing blob straight in.
bool GetEccPublic(const ECCPUBLICKEYBLOB* blob, Sm2Point* p) {
    if (blob == nullptr || blob->BitLen != 256 || !IsZero(blob->XCoordinate, kCoordinateOffset) ||
        !IsZero(blob->YCoordinate, kCoordinateOffset)) {
        return false;
    }
    std::memcpy(p->x.data(), blob->XCoordinate + kCoordinateOffset, 32);
    std::memcpy(p->y.data(), blob->YCoordinate + kCoordinateOffset, 32);
    return true;
}

// Right-aligns the modulus and the exponent in their fixed fields with zero padding in front. For
// example, a 3-byte exponent lands in the last 3 bytes of PublicExponent. A value longer than its
// field is refused before *blob is touched.
bool PutRsaPublic(const RsaPublic& pub, RSAPUBLICKEYBLOB* blob) {
    if (pub.modulus.size() > MAX_RSA_MODULUS_LEN || pub.exponent.size() > MAX_RSA_EXPONENT_LEN) {
        return false;
    }
    std::memset(blob, 0, sizeof *blob);
    blob->AlgID = SGD_RSA;
    // BitLen comes from the key's own bit count, not from the byte length of the modulus.
    blob->BitLen = pub.bits;
    std::memcpy(blob->Modulus + MAX_RSA_MODULUS_LEN - pub.modulus.size(), pub.modulus.data(),
                pub.modulus.size());
    std::memcpy(blob->PublicExponent + MAX_RSA_EXPONENT_LEN - pub.exponent.size(),
                pub.exponent.data(), pub.exponent.size());
    return true;
}

// Accepts 512 to 2048 bits in whole bytes. For example, BitLen 1024 gives n = 128, and the modulus
// is the last 128 bytes of the field. A BitLen of 1028 fails the multiple-of-8 test.
bool GetRsaPublic(const RSAPUBLICKEYBLOB* blob, RsaPublic* pub) {
    if (blob == nullptr || blob->BitLen < 512 || blob->BitLen > 2048 || blob->BitLen % 8 != 0) {
        return false;
    }
    const size_t n = blob->BitLen / 8;
    pub->bits = blob->BitLen;
    pub->modulus.assign(blob->Modulus + MAX_RSA_MODULUS_LEN - n,
                        blob->Modulus + MAX_RSA_MODULUS_LEN);
    // The exponent is taken as the whole field, leading zeros included.
    pub->exponent.assign(blob->PublicExponent, blob->PublicExponent + MAX_RSA_EXPONENT_LEN);
    return true;
}

// CipherLen must be from 1 to kMaxEccPlainSize before it drives the copy from the trailing Cipher
// array. The C1 point follows the same zero-high-half rule as public keys, and HASH is copied with
// no offset because it is exactly 32 bytes.
bool GetEccCipher(const ECCCIPHERBLOB* blob, Sm2Cipher* c) {
    if (blob == nullptr || blob->CipherLen == 0 || blob->CipherLen > kMaxEccPlainSize ||
        !IsZero(blob->XCoordinate, kCoordinateOffset) ||
        !IsZero(blob->YCoordinate, kCoordinateOffset)) {
        return false;
    }
    std::memcpy(c->c1.x.data(), blob->XCoordinate + kCoordinateOffset, 32);
    std::memcpy(c->c1.y.data(), blob->YCoordinate + kCoordinateOffset, 32);
    std::memcpy(c->hash.data(), blob->HASH, 32);
    c->cipher.assign(blob->Cipher, blob->Cipher + blob->CipherLen);
    return true;
}

// Writes the header and CipherLen bytes of cipher: the caller's blob has
// room for the plain text's length.
void PutEccCipher(const Sm2Cipher& c, ECCCIPHERBLOB* blob) {
    // Clears only ECC_CIPHER_BLOB_HEADER_LEN bytes rather than sizeof *blob, since the caller
    // sizes the blob by the plain text's length and not by the declared structure.
    std::memset(blob, 0, ECC_CIPHER_BLOB_HEADER_LEN);
    std::memcpy(blob->XCoordinate + kCoordinateOffset, c.c1.x.data(), 32);
    std::memcpy(blob->YCoordinate + kCoordinateOffset, c.c1.y.data(), 32);
    std::memcpy(blob->HASH, c.hash.data(), 32);
    // CipherLen comes from the token's cipher, which for SM2 is as long as the plain text.
    blob->CipherLen = static_cast<ULONG>(c.cipher.size());
    std::memcpy(blob->Cipher, c.cipher.data(), c.cipher.size());
}

// Truncates text to size - 1 bytes and NUL-pads the rest, so the field always ends in a NUL. For
// example, a 40-character label in a 32-byte field keeps 31 characters. size must be at least 1.
void CopyText(CHAR* field, size_t size, const std::string& text) {
    std::memset(field, 0, size);
    std::memcpy(field, text.data(), std::min(text.size(), size - 1));
}

// Each entry point reaches the object returned by TheSoftToken through this accessor.
SoftToken& Token() {
    return TheSoftToken();
}

}  // namespace

// ---- Devices ----

SKF_EXPORT ULONG SKF_EnumDev(BOOL bPresent, LPSTR szNameList, ULONG* pulSize) {
    return Guarded([&]() -> ULONG {
        // A missing length pointer fails before the token enumerates anything.
        if (pulSize == nullptr) return SAR_INVALIDPARAMERR;
        std::vector<std::string> names;
        // Any nonzero bPresent counts as true.
        const ULONG rc = Token().EnumDevices(bPresent != FALSE, &names);
        if (rc != SAR_OK) return rc;
        // ReturnList answers a size query or fills the buffer in the double-NUL list format.
        return ReturnList(names, szNameList, pulSize);
    });
}

SKF_EXPORT ULONG SKF_ConnectDev(LPSTR szName, DEVHANDLE* phDev) {
    return Guarded([&]() -> ULONG {
        std::string_view name;
        // The name and the output pointer are both checked before the token is called.
        if (!Text(szName, &name) || phDev == nullptr) return SAR_INVALIDPARAMERR;
        HandleId id = 0;
        const ULONG rc = Token().Connect(name, &id);
        // The handle is written only on success, so the caller's variable is left untouched on
        // failure. The same pattern recurs for every returned handle below.
        if (rc == SAR_OK) *phDev = ToHandle(id);
        return rc;
    });
}

SKF_EXPORT ULONG SKF_DisConnectDev(DEVHANDLE hDev) {
    // The handle is not checked here; the token decides whether the id is known.
    return Guarded([&]() -> ULONG { return Token().Disconnect(Id(hDev)); });
}

SKF_EXPORT ULONG SKF_GetDevState(LPSTR szDevName, ULONG* pulDevState) {
    return Guarded([&]() -> ULONG {
        std::string_view name;
        if (!Text(szDevName, &name) || pulDevState == nullptr) return SAR_INVALIDPARAMERR;
        // state starts as DEV_ABSENT_STATE but is copied out only when the token succeeds.
        uint32_t state = DEV_ABSENT_STATE;
        const ULONG rc = Token().DeviceState(name, &state);
        if (rc == SAR_OK) *pulDevState = state;
        return rc;
    });
}

SKF_EXPORT ULONG SKF_GetDevInfo(DEVHANDLE hDev, DEVINFO* pDevInfo) {
    return Guarded([&]() -> ULONG {
        if (pDevInfo == nullptr) return SAR_INVALIDPARAMERR;
        DeviceInfo info;
        const ULONG rc = Token().GetDeviceInfo(Id(hDev), &info);
        if (rc != SAR_OK) return rc;
        // Zeroing the whole structure first leaves every field not set below at zero, including
        // unused bytes of SerialNumber.
        std::memset(pDevInfo, 0, sizeof *pDevInfo);
        // Version fields are fixed values; the token does not report them.
        pDevInfo->Version = {1, 0};
        CopyText(pDevInfo->Manufacturer, sizeof pDevInfo->Manufacturer, info.manufacturer);
        CopyText(pDevInfo->Issuer, sizeof pDevInfo->Issuer, info.issuer);
        CopyText(pDevInfo->Label, sizeof pDevInfo->Label, info.label);
        // The serial number may fill its field without a NUL.
        std::memcpy(pDevInfo->SerialNumber, info.serial.data(),
                    std::min(info.serial.size(), sizeof pDevInfo->SerialNumber));
        pDevInfo->HWVersion = {1, 0};
        pDevInfo->FirmwareVersion = {1, 0};
        // The capability masks are constants set here, not values asked of the token.
        pDevInfo->AlgSymCap = SGD_SM4_ECB | SGD_SM4_CBC;
        pDevInfo->AlgAsymCap = SGD_RSA | SGD_SM2_1 | SGD_SM2_3;
        pDevInfo->AlgHashCap = SGD_SM3 | SGD_SHA1 | SGD_SHA256 | SGD_SHA384 | SGD_SHA512;
        // Only the authentication algorithm comes from the token; the other fields in this block
        // are fixed.
        pDevInfo->DevAuthAlgId = info.authAlg;
        // The space figures are fixed numbers, not measured.
        pDevInfo->TotalSpace = 64 * 1024;
        pDevInfo->FreeSpace = 32 * 1024;
        // The buffer limits reuse the token's constants, so MaxECCBufferSize matches the bound
        // GetEccCipher enforces on CipherLen.
        pDevInfo->MaxECCBufferSize = kMaxEccPlainSize;
        pDevInfo->MaxBufferSize = kMaxCipherInputSize;
        return SAR_OK;
    });
}

SKF_EXPORT ULONG SKF_GenRandom(DEVHANDLE hDev, BYTE* pbRandom, ULONG ulRandomLen) {
    return Guarded([&]() -> ULONG {
        // Only the pointer is checked; the length, zero included, goes to the token as it is.
        if (pbRandom == nullptr) return SAR_INVALIDPARAMERR;
        return Token().GenRandom(Id(hDev), pbRandom, ulRandomLen);
    });
}

SKF_EXPORT ULONG SKF_DevAuth(DEVHANDLE hDev, BYTE* pbAuthData, ULONG ulLen) {
    return Guarded([&]() -> ULONG {
        // The authentication data is passed as a view over the caller's bytes; its length is
        // checked by the token, not here.
        if (pbAuthData == nullptr) return SAR_INVALIDPARAMERR;
        return Token().DevAuth(Id(hDev), ByteView(pbAuthData, ulLen));
    });
}

SKF_EXPORT ULONG SKF_ChangeDevAuthKey(DEVHANDLE hDev, BYTE* pbKeyValue, ULONG ulKeyLen) {
    return Guarded([&]() -> ULONG {
        // As with DevAuth, only the pointer is checked; the key length is left to the token.
        if (pbKeyValue == nullptr) return SAR_INVALIDPARAMERR;
        return Token().ChangeDevAuthKey(Id(hDev), ByteView(pbKeyValue, ulKeyLen));
    });
}

// ---- Applications and PINs ----

SKF_EXPORT ULONG SKF_CreateApplication(DEVHANDLE hDev, LPSTR szAppName, LPSTR szAdminPin,
                                       DWORD dwAdminPinRetryCount, LPSTR szUserPin,
                                       DWORD dwUserPinRetryCount, DWORD dwCreateFileRights,
                                       HAPPLICATION* phApplication) {
    return Guarded([&]() -> ULONG {
        std::string_view name, admin, user;
        // All three strings and the output handle are checked before the token is called, so a bad
        // argument returns before anything is created. The retry counts and rights pass through
        // unchecked.
        if (!Text(szAppName, &name) || !Text(szAdminPin, &admin) || !Text(szUserPin, &user) ||
            phApplication == nullptr) {
            return SAR_INVALIDPARAMERR;
        }
        HandleId id = 0;
        const ULONG rc =
            Token().CreateApplication(Id(hDev), name, admin, dwAdminPinRetryCount, user,
                                      dwUserPinRetryCount, dwCreateFileRights, &id);
        if (rc == SAR_OK) *phApplication = ToHandle(id);
        return rc;
    });
}

SKF_EXPORT ULONG SKF_EnumApplication(DEVHANDLE hDev, LPSTR szAppName, ULONG* pulSize) {
    return Guarded([&]() -> ULONG {
        // Follows the same size-query list convention as SKF_EnumDev.
        if (pulSize == nullptr) return SAR_INVALIDPARAMERR;
        std::vector<std::string> names;
        const ULONG rc = Token().EnumApplications(Id(hDev), &names);
        if (rc != SAR_OK) return rc;
        return ReturnList(names, szAppName, pulSize);
    });
}

SKF_EXPORT ULONG SKF_DeleteApplication(DEVHANDLE hDev, LPSTR szAppName) {
    return Guarded([&]() -> ULONG {
        std::string_view name;
        // Only the name is validated here; whether it exists is the token's answer.
        if (!Text(szAppName, &name)) return SAR_INVALIDPARAMERR;
        return Token().DeleteApplication(Id(hDev), name);
    });
}

SKF_EXPORT ULONG SKF_OpenApplication(DEVHANDLE hDev, LPSTR szAppName, HAPPLICATION* phApplication) {
    return Guarded([&]() -> ULONG {
        std::string_view name;
        // The name and the output pointer are both required.
        if (!Text(szAppName, &name) || phApplication == nullptr) return SAR_INVALIDPARAMERR;
        HandleId id = 0;
        const ULONG rc = Token().OpenApplication(Id(hDev), name, &id);
        if (rc == SAR_OK) *phApplication = ToHandle(id);
        return rc;
    });
}

SKF_EXPORT ULONG SKF_CloseApplication(HAPPLICATION hApplication) {
    // Closing is delegated by id, with no local check.
    return Guarded([&]() -> ULONG { return Token().CloseApplication(Id(hApplication)); });
}

SKF_EXPORT ULONG SKF_VerifyPIN(HAPPLICATION hApplication, ULONG ulPINType, LPSTR szPIN,
                               ULONG* pulRetryCount) {
    return Guarded([&]() -> ULONG {
        std::string_view pin;
        // pulRetryCount is optional, so only the PIN is required.
        if (!Text(szPIN, &pin)) return SAR_INVALIDPARAMERR;
        uint32_t left = 0;
        const ULONG rc = Token().VerifyPin(Id(hApplication), ulPINType, pin, &left);
        // The retry count is written whatever rc is, so a failed check still reports the tries
        // left. left starts at 0 in case the token does not set it.
        if (pulRetryCount) *pulRetryCount = left;
        return rc;
    });
}

SKF_EXPORT ULONG SKF_ChangePIN(HAPPLICATION hApplication, ULONG ulPINType, LPSTR szOldPin,
                               LPSTR szNewPin, ULONG* pulRetryCount) {
    return Guarded([&]() -> ULONG {
        std::string_view oldPin, newPin;
        // Both PINs must be readable strings within kMaxTextArg.
        if (!Text(szOldPin, &oldPin) || !Text(szNewPin, &newPin)) return SAR_INVALIDPARAMERR;
        uint32_t left = 0;
        const ULONG rc = Token().ChangePin(Id(hApplication), ulPINType, oldPin, newPin, &left);
        // Like VerifyPIN, the count is written on failure too, when a pointer is given.
        if (pulRetryCount) *pulRetryCount = left;
        return rc;
    });
}

SKF_EXPORT ULONG SKF_GetPINInfo(HAPPLICATION hApplication, ULONG ulPINType, ULONG* pulMaxRetryCount,
                                ULONG* pulRemainRetryCount, BOOL* pbDefaultPin) {
    return Guarded([&]() -> ULONG {
        // All three outputs are required here, unlike the optional retry count of the other PIN
        // calls, and none is written unless the token succeeds.
        if (pulMaxRetryCount == nullptr || pulRemainRetryCount == nullptr ||
            pbDefaultPin == nullptr) {
            return SAR_INVALIDPARAMERR;
        }
        PinInfo info;
        const ULONG rc = Token().GetPinInfo(Id(hApplication), ulPINType, &info);
        if (rc != SAR_OK) return rc;
        *pulMaxRetryCount = info.maxRetries;
        *pulRemainRetryCount = info.remaining;
        *pbDefaultPin = info.isDefault ? TRUE : FALSE;
        return SAR_OK;
    });
}

SKF_EXPORT ULONG SKF_UnblockPIN(HAPPLICATION hApplication, LPSTR szAdminPIN, LPSTR szNewUserPIN,
                                ULONG* pulRetryCount) {
    return Guarded([&]() -> ULONG {
        std::string_view admin, user;
        if (!Text(szAdminPIN, &admin) || !Text(szNewUserPIN, &user)) return SAR_INVALIDPARAMERR;
        uint32_t left = 0;
        // The remaining count comes back through the optional pointer, as for the other PIN calls.
        const ULONG rc = Token().UnblockPin(Id(hApplication), admin, user, &left);
        if (pulRetryCount) *pulRetryCount = left;
        return rc;
    });
}

SKF_EXPORT ULONG SKF_ClearSecureState(HAPPLICATION hApplication) {
    // Delegates by application id; the token decides what state is cleared.
    return Guarded([&]() -> ULONG { return Token().ClearSecureState(Id(hApplication)); });
}

SKF_EXPORT ULONG ZrClearCachePin(HAPPLICATION hApplication) {
    // Does exactly what SKF_ClearSecureState does, under a second exported name.
    return Guarded([&]() -> ULONG { return Token().ClearSecureState(Id(hApplication)); });
}

// ---- Containers ----

SKF_EXPORT ULONG SKF_CreateContainer(HAPPLICATION hApplication, LPSTR szContainerName,
                                     HCONTAINER* phContainer) {
    return Guarded([&]() -> ULONG {
        std::string_view name;
        // Follows the same pattern as application creation: name and output handle are checked,
        // and the handle is written only on success.
        if (!Text(szContainerName, &name) || phContainer == nullptr) return SAR_INVALIDPARAMERR;
        HandleId id = 0;
        const ULONG rc = Token().CreateContainer(Id(hApplication), name, &id);
        if (rc == SAR_OK) *phContainer = ToHandle(id);
        return rc;
    });
}

SKF_EXPORT ULONG SKF_DeleteContainer(HAPPLICATION hApplication, LPSTR szContainerName) {
    return Guarded([&]() -> ULONG {
        std::string_view name;
        // Only the name is checked locally.
        if (!Text(szContainerName, &name)) return SAR_INVALIDPARAMERR;
        return Token().DeleteContainer(Id(hApplication), name);
    });
}

SKF_EXPORT ULONG SKF_OpenContainer(HAPPLICATION hApplication, LPSTR szContainerName,
                                   HCONTAINER* phContainer) {
    return Guarded([&]() -> ULONG {
        std::string_view name;
        // Opening checks the same arguments as creation.
        if (!Text(szContainerName, &name) || phContainer == nullptr) return SAR_INVALIDPARAMERR;
        HandleId id = 0;
        const ULONG rc = Token().OpenContainer(Id(hApplication), name, &id);
        if (rc == SAR_OK) *phContainer = ToHandle(id);
        return rc;
    });
}

SKF_EXPORT ULONG SKF_CloseContainer(HCONTAINER hContainer) {
    // The container id is passed through unchecked.
    return Guarded([&]() -> ULONG { return Token().CloseContainer(Id(hContainer)); });
}

SKF_EXPORT ULONG SKF_EnumContainer(HAPPLICATION hApplication, LPSTR szContainerName,
                                   ULONG* pulSize) {
    return Guarded([&]() -> ULONG {
        // The list convention matches device and application enumeration.
        if (pulSize == nullptr) return SAR_INVALIDPARAMERR;
        std::vector<std::string> names;
        const ULONG rc = Token().EnumContainers(Id(hApplication), &names);
        if (rc != SAR_OK) return rc;
        return ReturnList(names, szContainerName, pulSize);
    });
}

SKF_EXPORT ULONG SKF_GetContainerType(HCONTAINER hContainer, ULONG* pulContainerType) {
    return Guarded([&]() -> ULONG {
        // The type is copied out only on success.
        if (pulContainerType == nullptr) return SAR_INVALIDPARAMERR;
        uint32_t type = 0;
        const ULONG rc = Token().GetContainerType(Id(hContainer), &type);
        if (rc == SAR_OK) *pulContainerType = type;
        return rc;
    });
}

SKF_EXPORT ULONG SKF_ImportCertificate(HCONTAINER hContainer, BOOL bSignFlag, BYTE* pbCert,
                                       ULONG ulCertLen) {
    return Guarded([&]() -> ULONG {
        // Any nonzero bSignFlag is taken as TRUE when choosing between the container's two
        // certificates.
        if (pbCert == nullptr) return SAR_INVALIDPARAMERR;
        return Token().ImportCertificate(Id(hContainer), bSignFlag != FALSE,
                                         ByteView(pbCert, ulCertLen));
    });
}

SKF_EXPORT ULONG SKF_ExportCertificate(HCONTAINER hContainer, BOOL bSignFlag, BYTE* pbCert,
                                       ULONG* pulCertLen) {
    return Guarded([&]() -> ULONG {
        if (pulCertLen == nullptr) return SAR_INVALIDPARAMERR;
        Bytes cert;
        // The certificate is fetched even for a size query; ReturnBytes then either reports its
        // length or copies it.
        const ULONG rc = Token().ExportCertificate(Id(hContainer), bSignFlag != FALSE, &cert);
        if (rc != SAR_OK) return rc;
        return ReturnBytes(cert.data(), cert.size(), pbCert, pulCertLen);
    });
}

SKF_EXPORT ULONG SKF_ExportPublicKey(HCONTAINER hContainer, BOOL bSignFlag, BYTE* pbBlob,
                                     ULONG* pulBlobLen) {
    return Guarded([&]() -> ULONG {
        if (pulBlobLen == nullptr) return SAR_INVALIDPARAMERR;
        PublicKey pub;
        const ULONG rc = Token().ExportPublicKey(Id(hContainer), bSignFlag != FALSE, &pub);
        if (rc != SAR_OK) return rc;
        // The blob type follows the stored key's kind. SM2 gives an ECCPUBLICKEYBLOB, and any
        // other kind is treated as RSA. The whole structure is returned, so a size query reports
        // sizeof the blob.
        if (pub.kind == KeyKind::Sm2) {
            ECCPUBLICKEYBLOB blob;
            PutEccPublic(pub.sm2, &blob);
            return ReturnBytes(reinterpret_cast<const uint8_t*>(&blob), sizeof blob, pbBlob,
                               pulBlobLen);
        }
        RSAPUBLICKEYBLOB blob;
        // A key too large for the fixed fields reports SAR_KEYINFOTYPEERR, not a buffer error.
        if (!PutRsaPublic(pub.rsa, &blob)) return SAR_KEYINFOTYPEERR;
        return ReturnBytes(reinterpret_cast<const uint8_t*>(&blob), sizeof blob, pbBlob,
                           pulBlobLen);
    });
}

// ---- Key pairs ----

SKF_EXPORT ULONG SKF_GenECCKeyPair(HCONTAINER hContainer, ULONG ulAlgId, ECCPUBLICKEYBLOB* pBlob) {
    return Guarded([&]() -> ULONG {
        if (pBlob == nullptr) return SAR_INVALIDPARAMERR;
        // Only SGD_SM2_1 is accepted, and other ids fail before any key is made.
        if (ulAlgId != SGD_SM2_1) return SAR_NOTSUPPORTYETERR;
        Sm2Point pub;
        const ULONG rc = Token().GenerateSm2KeyPair(Id(hContainer), &pub);
        // The blob is filled only on success and is left as the caller had it otherwise.
        if (rc == SAR_OK) PutEccPublic(pub, pBlob);
        return rc;
    });
}

SKF_EXPORT ULONG SKF_GenRSAKeyPair(HCONTAINER hContainer, ULONG ulBitsLen,
                                   RSAPUBLICKEYBLOB* pBlob) {
    return Guarded([&]() -> ULONG {
        if (pBlob == nullptr) return SAR_INVALIDPARAMERR;
        RsaPublic pub;
        // The bit length is passed to the token without a check here.
        const ULONG rc = Token().GenerateRsaKeyPair(Id(hContainer), ulBitsLen, &pub);
        if (rc != SAR_OK) return rc;
        // If the public key does not fit the blob, the call reports SAR_FAIL.
        return PutRsaPublic(pub, pBlob) ? SAR_OK : SAR_FAIL;
    });
}

SKF_EXPORT ULONG SKF_ImportECCKeyPair(HCONTAINER hContainer, PENVELOPEDKEYBLOB pEnvelopedKeyBlob) {
    return Guarded([&]() -> ULONG {
        const ENVELOPEDKEYBLOB* env = pEnvelopedKeyBlob;
        // Only 256-bit keys are accepted.
        if (env == nullptr || env->ulBits != 256) return SAR_INVALIDPARAMERR;
        Sm2Point pub;
        Sm2Cipher wrapped;
        // The wrapped session key is short, a key pair sealed without one
        // (symmetric algorithm 0) is X || Y || d and carries its own point; a
        // longer length is not believed.
        const bool bare = env->ulSymmAlgID == 0;
        // With a symmetric algorithm, PubKey must be a valid point. CipherLen may be up to 96
        // bytes in the bare case (32 each for X, Y and d) and up to 64 otherwise. GetEccCipher
        // also refuses a zero length.
        if (!(bare || GetEccPublic(&env->PubKey, &pub)) ||
            env->ECCCipherBlob.CipherLen > (bare ? 96u : 64u) ||
            !GetEccCipher(&env->ECCCipherBlob, &wrapped)) {
            return SAR_INVALIDPARAMERR;
        }
        // Only the low 32 bytes of the 64-byte encrypted private key field are passed, matching
        // the right-aligned layout of other 256-bit values. In the bare case pub is passed without
        // being set.
        return Token().ImportSm2KeyPair(Id(hContainer), env->ulSymmAlgID,
                                        ByteView(env->cbEncryptedPriKey + kCoordinateOffset, 32),
                                        pub, wrapped);
    });
}

SKF_EXPORT ULONG SKF_ImportRSAKeyPair(HCONTAINER hContainer, ULONG ulSymAlgId, BYTE* pbWrappedKey,
                                      ULONG ulWrappedKeyLen, BYTE* pbEncryptedData,
                                      ULONG ulEncryptedDataLen) {
    return Guarded([&]() -> ULONG {
        // Both buffers are required; their lengths and the algorithm are left to the token.
        if (pbWrappedKey == nullptr || pbEncryptedData == nullptr) return SAR_INVALIDPARAMERR;
        return Token().ImportRsaKeyPair(Id(hContainer), ulSymAlgId,
                                        ByteView(pbWrappedKey, ulWrappedKeyLen),
                                        ByteView(pbEncryptedData, ulEncryptedDataLen));
    });
}

SKF_EXPORT ULONG SKF_ECCSignData(HCONTAINER hContainer, BYTE* pbData, ULONG ulDataLen,
                                 PECCSIGNATUREBLOB pSignature) {
    return Guarded([&]() -> ULONG {
        // The data is passed as given; the token decides what it must contain.
        if (pbData == nullptr || pSignature == nullptr) return SAR_INVALIDPARAMERR;
        Sm2Signature sig;
        const ULONG rc = Token().Sm2Sign(Id(hContainer), ByteView(pbData, ulDataLen), &sig);
        if (rc != SAR_OK) return rc;
        // Zeroing first keeps the high halves of r and s clear, in the same right-aligned layout
        // as coordinates.
        std::memset(pSignature, 0, sizeof *pSignature);
        std::memcpy(pSignature->r + kCoordinateOffset, sig.r.data(), 32);
        std::memcpy(pSignature->s + kCoordinateOffset, sig.s.data(), 32);
        return SAR_OK;
    });
}

SKF_EXPORT ULONG SKF_RSASignData(HCONTAINER hContainer, BYTE* pbData, ULONG ulDataLen,
                                 BYTE* pbSignature, ULONG* pulSignLen) {
    return Guarded([&]() -> ULONG {
        if (pbData == nullptr || pulSignLen == nullptr) return SAR_INVALIDPARAMERR;
        Bytes sig;
        // The token signs before ReturnBytes runs, so a size query also produces a signature to
        // measure it.
        const ULONG rc = Token().RsaSign(Id(hContainer), ByteView(pbData, ulDataLen), &sig);
        if (rc != SAR_OK) return rc;
        return ReturnBytes(sig.data(), sig.size(), pbSignature, pulSignLen);
    });
}

SKF_EXPORT ULONG SKF_RSASignHash(HCONTAINER hContainer, ULONG ulKeySpec, HANDLE hHash,
                                 BYTE* pbSignature, ULONG* pulSignLen) {
    return Guarded([&]() -> ULONG {
        if (pulSignLen == nullptr) return SAR_INVALIDPARAMERR;
        Bytes sig;
        // The hash handle goes to the token as an id, the same way as every other handle.
        const ULONG rc = Token().RsaSignHash(Id(hContainer), ulKeySpec, Id(hHash), &sig);
        if (rc != SAR_OK) return rc;
        return ReturnBytes(sig.data(), sig.size(), pbSignature, pulSignLen);
    });
}

SKF_EXPORT ULONG SKF_ECCDecrypt(HCONTAINER hContainer, ULONG ulKeySpec, PECCCIPHERBLOB pCipherText,
                                BYTE* pbPlainText, ULONG* pulPlainTextLen) {
    return Guarded([&]() -> ULONG {
        Sm2Cipher cipher;
        // The cipher blob is parsed and bounded before the token is called.
        if (pulPlainTextLen == nullptr || !GetEccCipher(pCipherText, &cipher)) {
            return SAR_INVALIDPARAMERR;
        }
        SecureBytes plain;
        // Plain text is held in SecureBytes, and a size query decrypts too and then drops the
        // result.
        const ULONG rc = Token().Sm2Decrypt(Id(hContainer), ulKeySpec, cipher, &plain);
        if (rc != SAR_OK) return rc;
        return ReturnBytes(plain.data(), plain.size(), pbPlainText, pulPlainTextLen);
    });
}

SKF_EXPORT ULONG SKF_RSADecrypt(HCONTAINER hContainer, ULONG ulKeySpec, BYTE* pbIn, ULONG ulInLen,
                                BYTE* pbOut, ULONG* pulOutLen) {
    return Guarded([&]() -> ULONG {
        // Input and length pointer are required; the output buffer may be null for a size query.
        if (pbIn == nullptr || pulOutLen == nullptr) return SAR_INVALIDPARAMERR;
        SecureBytes plain;
        const ULONG rc =
            Token().RsaDecrypt(Id(hContainer), ulKeySpec, ByteView(pbIn, ulInLen), &plain);
        if (rc != SAR_OK) return rc;
        // The returned plain text follows the same size-query convention as every other byte
        // output.
        return ReturnBytes(plain.data(), plain.size(), pbOut, pulOutLen);
    });
}

SKF_EXPORT ULONG SKF_ImportSessionKey(HCONTAINER hContainer, ULONG ulAlgId, BYTE* pbWrapedData,
                                      ULONG ulWrapedLen, HANDLE* phKey) {
    return Guarded([&]() -> ULONG {
        // The wrapped data's length and the algorithm id are checked by the token.
        if (pbWrapedData == nullptr || phKey == nullptr) return SAR_INVALIDPARAMERR;
        HandleId id = 0;
        const ULONG rc = Token().ImportSessionKey(Id(hContainer), ulAlgId,
                                                  ByteView(pbWrapedData, ulWrapedLen), &id);
        if (rc == SAR_OK) *phKey = ToHandle(id);
        return rc;
    });
}

// ---- Public-key operations with outside keys ----

SKF_EXPORT ULONG SKF_ExtECCEncrypt(DEVHANDLE hDev, ECCPUBLICKEYBLOB* pECCPubKeyBlob,
                                   BYTE* pbPlainText, ULONG ulPlainTextLen,
                                   PECCCIPHERBLOB pCipherText) {
    return Guarded([&]() -> ULONG {
        Sm2Point pub;
        // The pointers and the key blob are checked here, while the plain text length is left to
        // the token. On success PutEccCipher writes CipherLen bytes past the header into the
        // caller's blob.
        if (pbPlainText == nullptr || pCipherText == nullptr ||
            !GetEccPublic(pECCPubKeyBlob, &pub)) {
            return SAR_INVALIDPARAMERR;
        }
        Sm2Cipher cipher;
        const ULONG rc =
            Token().ExtSm2Encrypt(Id(hDev), pub, ByteView(pbPlainText, ulPlainTextLen), &cipher);
        if (rc == SAR_OK) PutEccCipher(cipher, pCipherText);
        return rc;
    });
}

SKF_EXPORT ULONG SKF_ExtRSAPubKeyOperation(DEVHANDLE hDev, RSAPUBLICKEYBLOB* pRSAPubKeyBlob,
                                           BYTE* pbInput, ULONG ulInputLen, BYTE* pbOutput,
                                           ULONG* pulOutputLen) {
    return Guarded([&]() -> ULONG {
        RsaPublic pub;
        // GetRsaPublic rebuilds the key first, so an out-of-range BitLen fails as an invalid
        // parameter before the token runs.
        if (pbInput == nullptr || pulOutputLen == nullptr || !GetRsaPublic(pRSAPubKeyBlob, &pub)) {
            return SAR_INVALIDPARAMERR;
        }
        Bytes out;
        // The output is produced before the size convention is applied, so a size query runs the
        // operation too.
        const ULONG rc = Token().ExtRsaPublic(Id(hDev), pub, ByteView(pbInput, ulInputLen), &out);
        if (rc != SAR_OK) return rc;
        return ReturnBytes(out.data(), out.size(), pbOutput, pulOutputLen);
    });
}

// ---- Session keys ----

SKF_EXPORT ULONG SKF_SetSymmKey(DEVHANDLE hDev, BYTE* pbKey, ULONG ulAlgID, HANDLE* phKey) {
    return Guarded([&]() -> ULONG {
        // ulAlgID is checked by the token, not here.
        if (pbKey == nullptr || phKey == nullptr) return SAR_INVALIDPARAMERR;
        HandleId id = 0;
        // Every supported algorithm takes a 16-byte key.
        const ULONG rc = Token().SetSymmKey(Id(hDev), ByteView(pbKey, 16), ulAlgID, &id);
        if (rc == SAR_OK) *phKey = ToHandle(id);
        return rc;
    });
}

namespace {

ULONG CipherInit(HANDLE hKey, const BLOCKCIPHERPARAM& param, bool encrypt) {
    // An IVLen above MAX_IV_LEN is refused, so the view never reaches past the IV array.
    // BLOCKCIPHERPARAM is received by value by the exported function, so this view is valid only
    // until that function returns.
    if (param.IVLen > MAX_IV_LEN) return SAR_INVALIDPARAMERR;
    return Token().CipherInit(Id(hKey), encrypt, ByteView(param.IV, param.IVLen),
                              param.PaddingType);
}

ULONG CipherOneShot(HANDLE hKey, const BYTE* in, ULONG inLen, BYTE* out, ULONG* outLen,
                    bool encrypt) {
    if (in == nullptr || outLen == nullptr) return SAR_INVALIDPARAMERR;
    size_t size = 0;
    // Asking for the exact output size first means a size query or a short buffer is answered
    // without running the cipher or changing the key's state. For example, if the token reports 32
    // and *outLen is 16, *outLen becomes 32 and SAR_BUFFER_TOO_SMALL returns before any data is
    // processed.
    ULONG rc = Token().CipherOutputSize(Id(hKey), encrypt, inLen, &size);
    if (rc != SAR_OK) return rc;
    if (AnswerSize(size, out, outLen, &rc)) return rc;
    SecureBytes result;
    rc = Token().CipherOneShot(Id(hKey), encrypt, ByteView(in, inLen), &result);
    if (rc != SAR_OK) return rc;
    // ReturnBytes sets *outLen to the actual result length.
    return ReturnBytes(result.data(), result.size(), out, outLen);
}

ULONG CipherUpdate(HANDLE hKey, const BYTE* in, ULONG inLen, BYTE* out, ULONG* outLen,
                   bool encrypt) {
    if (in == nullptr || outLen == nullptr) return SAR_INVALIDPARAMERR;
    // At most one block more than the input leaves an update.
    const size_t bound = static_cast<size_t>(inLen) + 16;
    ULONG rc = SAR_OK;
    if (AnswerSize(bound, out, outLen, &rc)) return rc;
    SecureBytes result;
    rc = Token().CipherUpdate(Id(hKey), encrypt, ByteView(in, inLen), &result);
    if (rc != SAR_OK) return rc;
    return ReturnBytes(result.data(), result.size(), out, outLen);
}

ULONG CipherFinal(HANDLE hKey, BYTE* out, ULONG* outLen, bool encrypt) {
    if (outLen == nullptr) return SAR_INVALIDPARAMERR;
    ULONG rc = SAR_OK;
    // A final step asks for one 16-byte block up front. The actual length, which may be zero,
    // comes back through ReturnBytes.
    if (AnswerSize(16, out, outLen, &rc)) return rc;
    SecureBytes result;
    rc = Token().CipherFinal(Id(hKey), encrypt, &result);
    if (rc != SAR_OK) return rc;
    return ReturnBytes(result.data(), result.size(), out, outLen);
}

}  // namespace

SKF_EXPORT ULONG SKF_EncryptInit(HANDLE hKey, BLOCKCIPHERPARAM EncryptParam) {
    // Encryption and decryption share the helpers; the final flag selects the direction.
    return Guarded([&]() -> ULONG { return CipherInit(hKey, EncryptParam, true); });
}

SKF_EXPORT ULONG SKF_Encrypt(HANDLE hKey, BYTE* pbData, ULONG ulDataLen, BYTE* pbEncryptedData,
                             ULONG* pulEncryptedLen) {
    return Guarded([&]() -> ULONG {
        // A size query here goes through CipherOutputSize and leaves the key's state as it was.
        return CipherOneShot(hKey, pbData, ulDataLen, pbEncryptedData, pulEncryptedLen, true);
    });
}

SKF_EXPORT ULONG SKF_EncryptUpdate(HANDLE hKey, BYTE* pbData, ULONG ulDataLen,
                                   BYTE* pbEncryptedData, ULONG* pulEncryptedLen) {
    return Guarded([&]() -> ULONG {
        // Each update may hand back less than the bound, depending on what the token has buffered.
        return CipherUpdate(hKey, pbData, ulDataLen, pbEncryptedData, pulEncryptedLen, true);
    });
}

SKF_EXPORT ULONG SKF_EncryptFinal(HANDLE hKey, BYTE* pbEncryptedData, ULONG* pulEncryptedDataLen) {
    // Finishing needs a 16-byte buffer even if nothing remains to output.
    return Guarded(
        [&]() -> ULONG { return CipherFinal(hKey, pbEncryptedData, pulEncryptedDataLen, true); });
}

SKF_EXPORT ULONG SKF_DecryptInit(HANDLE hKey, BLOCKCIPHERPARAM DecryptParam) {
    // Decryption setup checks the IV in the same way as encryption.
    return Guarded([&]() -> ULONG { return CipherInit(hKey, DecryptParam, false); });
}

SKF_EXPORT ULONG SKF_Decrypt(HANDLE hKey, BYTE* pbEncryptedData, ULONG ulEncryptedLen, BYTE* pbData,
                             ULONG* pulDataLen) {
    return Guarded([&]() -> ULONG {
        // The one-shot decrypt gets its exact size from the token with the encrypt flag false.
        return CipherOneShot(hKey, pbEncryptedData, ulEncryptedLen, pbData, pulDataLen, false);
    });
}

SKF_EXPORT ULONG SKF_DecryptUpdate(HANDLE hKey, BYTE* pbEncryptedData, ULONG ulEncryptedLen,
                                   BYTE* pbData, ULONG* pulDataLen) {
    return Guarded([&]() -> ULONG {
        // The update bound is the same 16 bytes over the input in both directions.
        return CipherUpdate(hKey, pbEncryptedData, ulEncryptedLen, pbData, pulDataLen, false);
    });
}

SKF_EXPORT ULONG SKF_DecryptFinal(HANDLE hKey, BYTE* pbDecryptedData, ULONG* pulDecryptedDataLen) {
    return Guarded(
        [&]() -> ULONG { return CipherFinal(hKey, pbDecryptedData, pulDecryptedDataLen, false); });
}

// ---- Digests ----

SKF_EXPORT ULONG SKF_DigestInit(DEVHANDLE hDev, ULONG ulAlgID, ECCPUBLICKEYBLOB* pPubKey,
                                BYTE* pucID, ULONG ulIDLen, HANDLE* phHash) {
    return Guarded([&]() -> ULONG {
        // pucID may be null only with a length of 0, and IDs over 1023 bytes are refused.
        if (phHash == nullptr || (pucID == nullptr && ulIDLen != 0) || ulIDLen > 1023) {
            return SAR_INVALIDPARAMERR;
        }
        Sm2Point pub;
        // The public key is optional, but when given it must pass GetEccPublic.
        if (pPubKey != nullptr && !GetEccPublic(pPubKey, &pub)) return SAR_INVALIDPARAMERR;
        HandleId id = 0;
        // A null pucID always gives an empty view. When no key blob is given, the token receives
        // null instead of the default-constructed point.
        const ULONG rc = Token().DigestInit(Id(hDev), ulAlgID, pPubKey ? &pub : nullptr,
                                            ByteView(pucID, pucID ? ulIDLen : 0), &id);
        if (rc == SAR_OK) *phHash = ToHandle(id);
        return rc;
    });
}

SKF_EXPORT ULONG SKF_DigestUpdate(HANDLE hHash, BYTE* pbData, ULONG ulDataLen) {
    return Guarded([&]() -> ULONG {
        // An empty update with null data is allowed.
        if (pbData == nullptr && ulDataLen != 0) return SAR_INVALIDPARAMERR;
        return Token().DigestUpdate(Id(hHash), ByteView(pbData, ulDataLen));
    });
}

SKF_EXPORT ULONG SKF_DigestFinal(HANDLE hHash, BYTE* pHashData, ULONG* pulHashLen) {
    return Guarded([&]() -> ULONG {
        if (pulHashLen == nullptr) return SAR_INVALIDPARAMERR;
        size_t size = 0;
        // Getting the size through DigestSize first means a size query or a short buffer leaves
        // the hash open; only a call with enough room finishes it.
        ULONG rc = Token().DigestSize(Id(hHash), &size);
        if (rc != SAR_OK) return rc;
        if (AnswerSize(size, pHashData, pulHashLen, &rc)) return rc;
        Bytes digest;
        rc = Token().DigestFinal(Id(hHash), &digest);
        if (rc != SAR_OK) return rc;
        // The digest is copied under the same convention, so *pulHashLen ends as its real length.
        return ReturnBytes(digest.data(), digest.size(), pHashData, pulHashLen);
    });
}

SKF_EXPORT ULONG SKF_Digest(HANDLE hHash, BYTE* pbData, ULONG ulDataLen, BYTE* pbHashData,
                            ULONG* pulHashLen) {
    return Guarded([&]() -> ULONG {
        if ((pbData == nullptr && ulDataLen != 0) || pulHashLen == nullptr) {
            return SAR_INVALIDPARAMERR;
        }
        size_t size = 0;
        ULONG rc = Token().DigestSize(Id(hHash), &size);
        if (rc != SAR_OK) return rc;
        // The size is answered before any data is fed, so a query neither absorbs pbData nor
        // finishes the hash. A call with room updates and finishes in one go.
        if (AnswerSize(size, pbHashData, pulHashLen, &rc)) return rc;
        rc = Token().DigestUpdate(Id(hHash), ByteView(pbData, ulDataLen));
        if (rc != SAR_OK) return rc;
        Bytes digest;
        rc = Token().DigestFinal(Id(hHash), &digest);
        if (rc != SAR_OK) return rc;
        return ReturnBytes(digest.data(), digest.size(), pbHashData, pulHashLen);
    });
}

SKF_EXPORT ULONG SKF_CloseHandle(HANDLE hHandle) {
    // Session keys and hashes both arrive here as ids, and the token resolves which kind each one
    // is.
    return Guarded([&]() -> ULONG { return Token().CloseHandle(Id(hHandle)); });
}
