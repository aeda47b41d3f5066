// The provider's entry points, resolved by name when the provider library is
// loaded. The order is fixed: the table is filled and read entry by entry.
// An entry the library lacks stays null and is never called.
#pragma once

#include <cstddef>

#include "platform/skf/Skf.h"

// X(name) for each of the 80 entries, in table order.
#define ZR_SKF_FUNCTIONS(X)                   \
    X(SKF_WaitForDevEvent)                    \
    X(SKF_CancelWaitForDevEvent)              \
    X(SKF_EnumDev)                            \
    X(SKF_ConnectDev)                         \
    X(SKF_DisConnectDev)                      \
    X(SKF_GetDevState)                        \
    X(SKF_SetLabel)                           \
    X(SKF_GetDevInfo)                         \
    X(SKF_LockDev)                            \
    X(SKF_UnlockDev)                          \
    X(SKF_Transmit)                           \
    X(SKF_ChangeDevAuthKey)                   \
    X(SKF_DevAuth)                            \
    X(SKF_ChangePIN)                          \
    X(SKF_GetPINInfo)                         \
    X(SKF_VerifyPIN)                          \
    X(SKF_UnblockPIN)                         \
    X(SKF_ClearSecureState)                   \
    X(SKF_CreateApplication)                  \
    X(SKF_EnumApplication)                    \
    X(SKF_DeleteApplication)                  \
    X(SKF_OpenApplication)                    \
    X(SKF_CloseApplication)                   \
    X(SKF_CreateFile)                         \
    X(SKF_DeleteFile)                         \
    X(SKF_EnumFiles)                          \
    X(SKF_GetFileInfo)                        \
    X(SKF_ReadFile)                           \
    X(SKF_WriteFile)                          \
    X(SKF_CreateContainer)                    \
    X(SKF_DeleteContainer)                    \
    X(SKF_OpenContainer)                      \
    X(SKF_CloseContainer)                     \
    X(SKF_EnumContainer)                      \
    X(SKF_GetContainerType)                   \
    X(SKF_ImportCertificate)                  \
    X(SKF_ExportCertificate)                  \
    X(SKF_GenRandom)                          \
    X(SKF_GenExtRSAKey)                       \
    X(SKF_GenRSAKeyPair)                      \
    X(SKF_ImportRSAKeyPair)                   \
    X(SKF_RSASignData)                        \
    X(SKF_RSAVerify)                          \
    X(SKF_RSAExportSessionKey)                \
    X(SKF_ExtRSAPubKeyOperation)              \
    X(SKF_GenECCKeyPair)                      \
    X(SKF_ImportECCKeyPair)                   \
    X(SKF_ECCSignData)                        \
    X(SKF_ECCSignHash)                        \
    X(SKF_ECCVerify)                          \
    X(SKF_ECCExportSessionKey)                \
    X(SKF_ExtECCEncrypt)                      \
    X(SKF_ExtECCVerify)                       \
    X(SKF_GenerateAgreementDataWithECC)       \
    X(SKF_GenerateKeyWithECC)                 \
    X(SKF_GenerateAgreementDataAndKeyWithECC) \
    X(SKF_ExportPublicKey)                    \
    X(SKF_ImportSessionKey)                   \
    X(SKF_SetSymmKey)                         \
    X(SKF_EncryptInit)                        \
    X(SKF_Encrypt)                            \
    X(SKF_EncryptUpdate)                      \
    X(SKF_EncryptFinal)                       \
    X(SKF_DecryptInit)                        \
    X(SKF_Decrypt)                            \
    X(SKF_DecryptUpdate)                      \
    X(SKF_DecryptFinal)                       \
    X(SKF_DigestInit)                         \
    X(SKF_Digest)                             \
    X(SKF_DigestUpdate)                       \
    X(SKF_DigestFinal)                        \
    X(SKF_MacInit)                            \
    X(SKF_Mac)                                \
    X(SKF_MacUpdate)                          \
    X(SKF_MacFinal)                           \
    X(SKF_CloseHandle)                        \
    X(SKF_ECCDecrypt)                         \
    X(SKF_RSADecrypt)                         \
    X(SKF_RSASignHash)                        \
    X(ZrClearCachePin)

// One function pointer per provider entry, named after the function and typed PFN_<name> (the
// declarations from Skf.h). Every pointer starts as null, so an entry that was never resolved
// reads as null rather than as garbage.
struct SkfFunctionTable {
// Expands once per X line. The member's order is the list's order, which is also the order of
// kSkfFunctionNames, so the n-th member and the n-th name refer to the same function.
#define ZR_SKF_TABLE_FIELD(name) PFN_##name name = nullptr;
    // Both the struct and the name array come from the same list, so a function added or removed
    // there changes both together.
    ZR_SKF_FUNCTIONS(ZR_SKF_TABLE_FIELD)
#undef ZR_SKF_TABLE_FIELD
};

// The entries' names in table order.
inline constexpr const char* kSkfFunctionNames[] = {
#define ZR_SKF_TABLE_NAME(name) #name,
    ZR_SKF_FUNCTIONS(ZR_SKF_TABLE_NAME)
#undef ZR_SKF_TABLE_NAME
};

// Counted from the name array rather than written by hand, so it always matches the number of X
// lines in ZR_SKF_FUNCTIONS.
inline constexpr size_t kSkfFunctionCount =
    sizeof(kSkfFunctionNames) / sizeof(kSkfFunctionNames[0]);
// Breaks the build when the list no longer has exactly 80 entries, so a change to the list must
// also update this count.
static_assert(kSkfFunctionCount == 80, "the provider table has 80 entries");
// Holds only when the struct contains nothing but the pointers, with no padding and no other
// member. The table can then be read as kSkfFunctionCount consecutive pointers in the order of
// kSkfFunctionNames.
static_assert(sizeof(SkfFunctionTable) == kSkfFunctionCount * sizeof(void*),
              "one pointer per entry, nothing else");
