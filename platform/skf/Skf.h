// The smart-token interface of GM/T 0016 as the key-device layer uses it:
// the standard's types, structures, algorithm identifiers and result codes,
// the function types, and the vendor additions of our provider library.
//
// The structures cross the provider boundary byte for byte, so they keep the
// standard's packed layout with 32-bit ULONG fields; every size is checked.
#pragma once

#include <cstdint>

// Fixed-width typedefs give the standard's names one size on every platform. On 64-bit Linux a
// plain long is 8 bytes, so ULONG and LONG are spelled as 32-bit types to match the provider's
// 4-byte fields.
typedef int8_t INT8;
typedef int16_t INT16;
typedef int32_t INT32;
typedef uint8_t UINT8;
typedef uint16_t UINT16;
typedef uint32_t UINT32;
// BOOL is a 32-bit integer, not C++ bool, so TRUE and FALSE below are plain ints and a BOOL
// crosses the boundary as 4 bytes.
typedef int32_t BOOL;
typedef uint8_t BYTE;
typedef char CHAR;
typedef int16_t SHORT;
typedef uint16_t USHORT;
typedef int32_t LONG;
typedef uint32_t ULONG;
typedef uint32_t UINT;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef uint32_t FLAGS;
// LPSTR points to non-const char, so a string literal or std::string::c_str() needs a writable
// copy or a const_cast to be passed.
typedef CHAR* LPSTR;
// Every handle kind is the same void*, so the compiler cannot tell a device, application,
// container, key or hash handle apart; passing the wrong kind compiles.
typedef void* HANDLE;
typedef HANDLE DEVHANDLE;
typedef HANDLE HAPPLICATION;
typedef HANDLE HCONTAINER;

#ifndef TRUE
// Guarded so that a definition from a header included earlier stays in force.
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

// Array bounds for the blobs below. 256 bytes is a 2048-bit modulus, and the ECC bounds are in
// bits, divided by 8 where used, which makes each coordinate array 64 bytes.
#define MAX_RSA_MODULUS_LEN 256
#define MAX_RSA_EXPONENT_LEN 4
#define ECC_MAX_XCOORDINATE_BITS_LEN 512
#define ECC_MAX_YCOORDINATE_BITS_LEN 512
#define ECC_MAX_MODULUS_BITS_LEN 512
#define MAX_IV_LEN 32

#pragma pack(push, 1)

// Under pack(1) no padding is inserted, so each field sits at the sum of the sizes before it.
typedef struct Struct_Version {
    BYTE major;
    BYTE minor;
} VERSION;

// 294 bytes: 2 + 64 + 64 + 32 + 32 + 2 + 2 + eight ULONGs (32) + 64 reserved. A name that fills
// its fixed array has no room for a terminating nul, so copy it out with the array length as the
// bound.
typedef struct Struct_DEVINFO {
    VERSION Version;
    CHAR Manufacturer[64];
    CHAR Issuer[64];
    CHAR Label[32];
    CHAR SerialNumber[32];
    VERSION HWVersion;
    VERSION FirmwareVersion;
    ULONG AlgSymCap;
    ULONG AlgAsymCap;
    ULONG AlgHashCap;
    ULONG DevAuthAlgId;
    ULONG TotalSpace;
    ULONG FreeSpace;
    ULONG MaxECCBufferSize;
    ULONG MaxBufferSize;
    BYTE Reserved[64];
} DEVINFO, *PDEVINFO;

// 268 bytes = 4 + 4 + 256 + 4. The modulus array is 256 bytes whatever BitLen says, so a smaller
// key fills only part of it.
typedef struct Struct_RSAPUBLICKEYBLOB {
    ULONG AlgID;
    ULONG BitLen;
    BYTE Modulus[MAX_RSA_MODULUS_LEN];
    BYTE PublicExponent[MAX_RSA_EXPONENT_LEN];
} RSAPUBLICKEYBLOB, *PRSAPUBLICKEYBLOB;

// 1164 bytes = 8 for the two ULONGs + 256 + 4 + 256 + five half-modulus arrays of 128 (640).
typedef struct Struct_RSAPRIVATEKEYBLOB {
    ULONG AlgID;
    ULONG BitLen;
    BYTE Modulus[MAX_RSA_MODULUS_LEN];
    BYTE PublicExponent[MAX_RSA_EXPONENT_LEN];
    BYTE PrivateExponent[MAX_RSA_MODULUS_LEN];
    BYTE Prime1[MAX_RSA_MODULUS_LEN / 2];
    BYTE Prime2[MAX_RSA_MODULUS_LEN / 2];
    BYTE Prime1Exponent[MAX_RSA_MODULUS_LEN / 2];
    BYTE Prime2Exponent[MAX_RSA_MODULUS_LEN / 2];
    BYTE Coefficient[MAX_RSA_MODULUS_LEN / 2];
} RSAPRIVATEKEYBLOB, *PRSAPRIVATEKEYBLOB;

// 132 bytes = 4 + 64 + 64. Each coordinate array is 64 bytes whatever BitLen says.
typedef struct Struct_ECCPUBLICKEYBLOB {
    ULONG BitLen;
    BYTE XCoordinate[ECC_MAX_XCOORDINATE_BITS_LEN / 8];
    BYTE YCoordinate[ECC_MAX_YCOORDINATE_BITS_LEN / 8];
} ECCPUBLICKEYBLOB, *PECCPUBLICKEYBLOB;

// 68 bytes = 4 + 64.
typedef struct Struct_ECCPRIVATEKEYBLOB {
    ULONG BitLen;
    BYTE PrivateKey[ECC_MAX_MODULUS_BITS_LEN / 8];
} ECCPRIVATEKEYBLOB, *PECCPRIVATEKEYBLOB;

// The cipher runs on past the structure: CipherLen bytes from Cipher.
typedef struct Struct_ECCCIPHERBLOB {
    BYTE XCoordinate[ECC_MAX_XCOORDINATE_BITS_LEN / 8];
    // The Y array is sized with the X bound; both bounds are 512 bits, so both arrays are 64
    // bytes.
    BYTE YCoordinate[ECC_MAX_XCOORDINATE_BITS_LEN / 8];
    BYTE HASH[32];
    // CipherLen counts only the bytes from Cipher on. The whole blob takes
    // ECC_CIPHER_BLOB_HEADER_LEN + CipherLen bytes (164 + 32 = 196 for a 32-byte cipher), while
    // sizeof gives 165.
    ULONG CipherLen;
    // One declared element gives the cipher's first byte a place. A caller allocates the longer
    // buffer and points the structure at it, and indexes past 0 stay valid only within that
    // allocation.
    BYTE Cipher[1];
} ECCCIPHERBLOB, *PECCCIPHERBLOB;

// 128 bytes: r and s each take 64 bytes from the X bound. The structure has no length field.
typedef struct Struct_ECCSIGNATUREBLOB {
    BYTE r[ECC_MAX_XCOORDINATE_BITS_LEN / 8];
    BYTE s[ECC_MAX_XCOORDINATE_BITS_LEN / 8];
} ECCSIGNATUREBLOB, *PECCSIGNATUREBLOB;

// 44 bytes = a 32-byte IV array + three ULONGs. IVLen is a count kept apart from the array, so the
// IV need not be nul-terminated.
typedef struct Struct_BLOCKCIPHERPARAM {
    BYTE IV[MAX_IV_LEN];
    ULONG IVLen;
    ULONG PaddingType;
    ULONG FeedBitLen;
} BLOCKCIPHERPARAM, *PBLOCKCIPHERPARAM;

// An encryption key pair wrapped for import: the private key under a session
// key, the session key under the container's signing public key.
typedef struct SKF_ENVELOPEDKEYBLOB {
    ULONG Version;
    ULONG ulSymmAlgID;
    ULONG ulBits;
    // A fixed 64-byte array, whatever ulBits holds.
    BYTE cbEncryptedPriKey[64];
    ECCPUBLICKEYBLOB PubKey;
    // 373 bytes = 12 + 64 + 132 + 165. Because this last member's cipher runs past its structure,
    // a blob with CipherLen above 1 needs 372 + CipherLen bytes; 16 gives 388.
    ECCCIPHERBLOB ECCCipherBlob;
} ENVELOPEDKEYBLOB, *PENVELOPEDKEYBLOB;

// 44 bytes = 32 + 12. FileName is a fixed array with the same no-nul caution as DEVINFO's names.
typedef struct Struct_FILEATTRIBUTE {
    CHAR FileName[32];
    ULONG FileSize;
    ULONG ReadRights;
    ULONG WriteRights;
} FILEATTRIBUTE, *PFILEATTRIBUTE;

#pragma pack(pop)

// A changed field, a different ULONG width or a missing pack(1) changes a size and stops the
// build. Without packing DEVINFO would be 296 and ECCCIPHERBLOB 168.
static_assert(sizeof(VERSION) == 2, "VERSION layout");
static_assert(sizeof(DEVINFO) == 294, "DEVINFO layout");
static_assert(sizeof(RSAPUBLICKEYBLOB) == 268, "RSAPUBLICKEYBLOB layout");
static_assert(sizeof(RSAPRIVATEKEYBLOB) == 1164, "RSAPRIVATEKEYBLOB layout");
static_assert(sizeof(ECCPUBLICKEYBLOB) == 132, "ECCPUBLICKEYBLOB layout");
static_assert(sizeof(ECCPRIVATEKEYBLOB) == 68, "ECCPRIVATEKEYBLOB layout");
// 165 is the 164-byte header plus the one declared Cipher byte.
static_assert(sizeof(ECCCIPHERBLOB) == 165, "ECCCIPHERBLOB layout");
static_assert(sizeof(ECCSIGNATUREBLOB) == 128, "ECCSIGNATUREBLOB layout");
static_assert(sizeof(BLOCKCIPHERPARAM) == 44, "BLOCKCIPHERPARAM layout");
static_assert(sizeof(ENVELOPEDKEYBLOB) == 373, "ENVELOPEDKEYBLOB layout");
static_assert(sizeof(FILEATTRIBUTE) == 44, "FILEATTRIBUTE layout");

// Bytes of an ECC cipher blob in front of its cipher.
#define ECC_CIPHER_BLOB_HEADER_LEN 164

// Block ciphers.
#define SGD_SM1_ECB 0x00000101
// The low byte gives the mode the same way in each family (0x01 ECB, 0x02 CBC, 0x04 CFB, 0x08 OFB,
// 0x10 MAC), and the next byte gives the cipher (0x01 SM1, 0x02 SSF33, 0x04 SM4). SGD_3DES_ECB
// does not follow this scheme.
#define SGD_SM1_CBC 0x00000102
#define SGD_SM1_CFB 0x00000104
#define SGD_SM1_OFB 0x00000108
#define SGD_SM1_MAC 0x00000110
#define SGD_SSF33_ECB 0x00000201
#define SGD_SSF33_CBC 0x00000202
#define SGD_SM4_ECB 0x00000401
// The provider's own identifier of three-key triple DES in ECB mode.
#define SGD_3DES_ECB 0xF2000001
#define SGD_SM4_CBC 0x00000402
#define SGD_SM4_CFB 0x00000404
#define SGD_SM4_OFB 0x00000408
#define SGD_SM4_MAC 0x00000410

// Public-key algorithms.
#define SGD_RSA 0x00010000
// The three SM2 uses differ by one bit above the 0x00020000 family value; RSA has a single
// identifier.
#define SGD_SM2_1 0x00020100  // signature
#define SGD_SM2_2 0x00020200  // key exchange
#define SGD_SM2_3 0x00020400  // encryption

// Digests. SHA-384 and SHA-512 carry the provider's own identifiers.
#define SGD_SM3 0x00000001
// Each digest identifier is a single bit.
#define SGD_SHA1 0x00000002
#define SGD_SHA256 0x00000004
#define SGD_SHA384 0x00000010
#define SGD_SHA512 0x00000020

// PIN types and device states.
#define ADMIN_TYPE 0
// Values for the ulPINType argument of the PIN functions.
#define USER_TYPE 1
// Values for GetDevState's pulDevState.
#define DEV_ABSENT_STATE 0x00000000
#define DEV_PRESENT_STATE 0x00000001
#define DEV_UNKNOW_STATE 0x00000002

// Container types.
#define CONTAINER_TYPE_EMPTY 0
// Values for GetContainerType's pulContainerType.
#define CONTAINER_TYPE_RSA 1
#define CONTAINER_TYPE_ECC 2

// Rights.
#define SECURE_NEVER_ACCOUNT 0x00000000
#define SECURE_ADM_ACCOUNT 0x00000001
#define SECURE_USER_ACCOUNT 0x00000010
// 0xFF has every bit of both the admin (0x01) and the user (0x10) value set.
#define SECURE_ANYONE_ACCOUNT 0x000000FF

// Result codes.
#define SAR_OK 0x00000000
// SAR_OK is 0 and every other code here is 0x0A000000 plus a small number, so a test against
// SAR_OK catches any of them.
#define SAR_FAIL 0x0A000001
#define SAR_UNKNOWNERR 0x0A000002
#define SAR_NOTSUPPORTYETERR 0x0A000003
#define SAR_FILEERR 0x0A000004
#define SAR_INVALIDHANDLEERR 0x0A000005
#define SAR_INVALIDPARAMERR 0x0A000006
#define SAR_READFILEERR 0x0A000007
#define SAR_WRITEFILEERR 0x0A000008
#define SAR_NAMELENERR 0x0A000009
#define SAR_KEYUSAGEERR 0x0A00000A
#define SAR_MODULUSLENERR 0x0A00000B
#define SAR_NOTINITIALIZEERR 0x0A00000C
#define SAR_OBJERR 0x0A00000D
#define SAR_MEMORYERR 0x0A00000E
#define SAR_TIMEOUTERR 0x0A00000F
#define SAR_INDATALENERR 0x0A000010
#define SAR_INDATAERR 0x0A000011
#define SAR_GENRANDERR 0x0A000012
#define SAR_HASHOBJERR 0x0A000013
#define SAR_HASHERR 0x0A000014
#define SAR_GENRSAKEYERR 0x0A000015
#define SAR_RSAMODULUSLENERR 0x0A000016
#define SAR_CSPIMPRTPUBKEYERR 0x0A000017
#define SAR_RSAENCERR 0x0A000018
#define SAR_RSADECERR 0x0A000019
#define SAR_HASHNOTEQUALERR 0x0A00001A
#define SAR_KEYNOTFOUNTERR 0x0A00001B
#define SAR_CERTNOTFOUNTERR 0x0A00001C
#define SAR_NOTEXPORTERR 0x0A00001D
#define SAR_DECRYPTPADERR 0x0A00001E
#define SAR_MACLENERR 0x0A00001F
#define SAR_BUFFER_TOO_SMALL 0x0A000020
#define SAR_KEYINFOTYPEERR 0x0A000021
#define SAR_NOT_EVENTERR 0x0A000022
#define SAR_DEVICE_REMOVED 0x0A000023
#define SAR_PIN_INCORRECT 0x0A000024
#define SAR_PIN_LOCKED 0x0A000025
#define SAR_PIN_INVALID 0x0A000026
#define SAR_PIN_LEN_RANGE 0x0A000027
#define SAR_USER_ALREADY_LOGGED_IN 0x0A000028
#define SAR_USER_PIN_NOT_INITIALIZED 0x0A000029
#define SAR_USER_TYPE_INVALID 0x0A00002A
#define SAR_APPLICATION_NAME_INVALID 0x0A00002B
#define SAR_APPLICATION_EXISTS 0x0A00002C
#define SAR_USER_NOT_LOGGED_IN 0x0A00002D
#define SAR_APPLICATION_NOT_EXISTS 0x0A00002E
#define SAR_FILE_ALREADY_EXIST 0x0A00002F
#define SAR_NO_ROOM 0x0A000030
#define SAR_FILE_NOT_EXIST 0x0A000031
#define SAR_REACH_MAX_CONTAINER_COUNT 0x0A000032

// Function types, one per entry point, named after the function.
extern "C" {
// Each FN_ name is a function type, not a pointer. The declarations at the end and the PFN_
// pointers are both built from it, so a signature is written only once. Each returns a ULONG, the
// type of the SAR_ codes.
typedef ULONG FN_SKF_WaitForDevEvent(LPSTR szDevName, ULONG* pulDevNameLen, ULONG* pulEvent);
typedef ULONG FN_SKF_CancelWaitForDevEvent();
typedef ULONG FN_SKF_EnumDev(BOOL bPresent, LPSTR szNameList, ULONG* pulSize);
// ConnectDev puts out the DEVHANDLE through phDev. Every function whose first parameter is a
// DEVHANDLE takes it, up to GenRandom, the verify calls, SetSymmKey and DigestInit.
typedef ULONG FN_SKF_ConnectDev(LPSTR szName, DEVHANDLE* phDev);
typedef ULONG FN_SKF_DisConnectDev(DEVHANDLE hDev);
typedef ULONG FN_SKF_GetDevState(LPSTR szDevName, ULONG* pulDevState);
typedef ULONG FN_SKF_SetLabel(DEVHANDLE hDev, LPSTR szLabel);
// The provider fills a DEVINFO with the 294-byte layout checked above.
typedef ULONG FN_SKF_GetDevInfo(DEVHANDLE hDev, DEVINFO* pDevInfo);
typedef ULONG FN_SKF_LockDev(DEVHANDLE hDev, ULONG ulTimeOut);
typedef ULONG FN_SKF_UnlockDev(DEVHANDLE hDev);
// Command bytes go in. The response is written to pbData, with its length passed through
// pulDataLen.
typedef ULONG FN_SKF_Transmit(DEVHANDLE hDev, BYTE* pbCommand, ULONG ulCommandLen, BYTE* pbData,
                              ULONG* pulDataLen);
typedef ULONG FN_SKF_ChangeDevAuthKey(DEVHANDLE hDev, BYTE* pbKeyValue, ULONG ulKeyLen);
typedef ULONG FN_SKF_DevAuth(DEVHANDLE hDev, BYTE* pbAuthData, ULONG ulLen);
// Functions taking HAPPLICATION cover PINs, files and containers; OpenApplication or
// CreateApplication gives the handle.
typedef ULONG FN_SKF_ChangePIN(HAPPLICATION hApplication, ULONG ulPINType, LPSTR szOldPin,
                               LPSTR szNewPin, ULONG* pulRetryCount);
typedef ULONG FN_SKF_GetPINInfo(HAPPLICATION hApplication, ULONG ulPINType, ULONG* pulMaxRetryCount,
                                ULONG* pulRemainRetryCount, BOOL* pbDefaultPin);
typedef ULONG FN_SKF_VerifyPIN(HAPPLICATION hApplication, ULONG ulPINType, LPSTR szPIN,
                               ULONG* pulRetryCount);
typedef ULONG FN_SKF_UnblockPIN(HAPPLICATION hApplication, LPSTR szAdminPIN, LPSTR szNewUserPIN,
                                ULONG* pulRetryCount);
typedef ULONG FN_SKF_ClearSecureState(HAPPLICATION hApplication);
// The DWORD parameters are uint32_t, the same type as ULONG.
typedef ULONG FN_SKF_CreateApplication(DEVHANDLE hDev, LPSTR szAppName, LPSTR szAdminPin,
                                       DWORD dwAdminPinRetryCount, LPSTR szUserPin,
                                       DWORD dwUserPinRetryCount, DWORD dwCreateFileRights,
                                       HAPPLICATION* phApplication);
typedef ULONG FN_SKF_EnumApplication(DEVHANDLE hDev, LPSTR szAppName, ULONG* pulSize);
typedef ULONG FN_SKF_DeleteApplication(DEVHANDLE hDev, LPSTR szAppName);
typedef ULONG FN_SKF_OpenApplication(DEVHANDLE hDev, LPSTR szAppName, HAPPLICATION* phApplication);
typedef ULONG FN_SKF_CloseApplication(HAPPLICATION hApplication);
// The read and write rights here have the same ULONG form as FILEATTRIBUTE's ReadRights and
// WriteRights.
typedef ULONG FN_SKF_CreateFile(HAPPLICATION hApplication, LPSTR szFileName, ULONG ulFileSize,
                                ULONG ulReadRights, ULONG ulWriteRights);
typedef ULONG FN_SKF_DeleteFile(HAPPLICATION hApplication, LPSTR szFileName);
typedef ULONG FN_SKF_EnumFiles(HAPPLICATION hApplication, LPSTR szFileList, ULONG* pulSize);
typedef ULONG FN_SKF_GetFileInfo(HAPPLICATION hApplication, LPSTR szFileName,
                                 FILEATTRIBUTE* pFileInfo);
// ulOffset and ulSize choose the range. The bytes read go to pbOutData and their count to
// pulOutLen.
typedef ULONG FN_SKF_ReadFile(HAPPLICATION hApplication, LPSTR szFileName, ULONG ulOffset,
                              ULONG ulSize, BYTE* pbOutData, ULONG* pulOutLen);
typedef ULONG FN_SKF_WriteFile(HAPPLICATION hApplication, LPSTR szFileName, ULONG ulOffset,
                               BYTE* pbData, ULONG ulSize);
// CreateContainer and OpenContainer give the HCONTAINER that the certificate, key-pair and signing
// functions take.
typedef ULONG FN_SKF_CreateContainer(HAPPLICATION hApplication, LPSTR szContainerName,
                                     HCONTAINER* phContainer);
typedef ULONG FN_SKF_DeleteContainer(HAPPLICATION hApplication, LPSTR szContainerName);
typedef ULONG FN_SKF_OpenContainer(HAPPLICATION hApplication, LPSTR szContainerName,
                                   HCONTAINER* phContainer);
typedef ULONG FN_SKF_CloseContainer(HCONTAINER hContainer);
typedef ULONG FN_SKF_EnumContainer(HAPPLICATION hApplication, LPSTR szContainerName,
                                   ULONG* pulSize);
typedef ULONG FN_SKF_GetContainerType(HCONTAINER hContainer, ULONG* pulContainerType);
typedef ULONG FN_SKF_ImportCertificate(HCONTAINER hContainer, BOOL bSignFlag, BYTE* pbCert,
                                       ULONG ulCertLen);
typedef ULONG FN_SKF_ExportCertificate(HCONTAINER hContainer, BOOL bSignFlag, BYTE* pbCert,
                                       ULONG* pulCertLen);
typedef ULONG FN_SKF_GenRandom(DEVHANDLE hDev, BYTE* pbRandom, ULONG ulRandomLen);
// GenExtRSAKey writes a whole RSAPRIVATEKEYBLOB (1164 bytes) into caller memory, while
// GenRSAKeyPair returns only the 268-byte public blob.
typedef ULONG FN_SKF_GenExtRSAKey(DEVHANDLE hDev, ULONG ulBitsLen, RSAPRIVATEKEYBLOB* pBlob);
typedef ULONG FN_SKF_GenRSAKeyPair(HCONTAINER hContainer, ULONG ulBitsLen, RSAPUBLICKEYBLOB* pBlob);
typedef ULONG FN_SKF_ImportRSAKeyPair(HCONTAINER hContainer, ULONG ulSymAlgId, BYTE* pbWrappedKey,
                                      ULONG ulWrappedKeyLen, BYTE* pbEncryptedData,
                                      ULONG ulEncryptedDataLen);
typedef ULONG FN_SKF_RSASignData(HCONTAINER hContainer, BYTE* pbData, ULONG ulDataLen,
                                 BYTE* pbSignature, ULONG* pulSignLen);
// The verify calls take a DEVHANDLE and a public-key blob by pointer, not a container.
typedef ULONG FN_SKF_RSAVerify(DEVHANDLE hDev, RSAPUBLICKEYBLOB* pRSAPubKeyBlob, BYTE* pbData,
                               ULONG ulDataLen, BYTE* pbSignature, ULONG ulSignLen);
typedef ULONG FN_SKF_RSAExportSessionKey(HCONTAINER hContainer, ULONG ulAlgId,
                                         RSAPUBLICKEYBLOB* pPubKey, BYTE* pbData, ULONG* pulDataLen,
                                         HANDLE* phSessionKey);
typedef ULONG FN_SKF_ExtRSAPubKeyOperation(DEVHANDLE hDev, RSAPUBLICKEYBLOB* pRSAPubKeyBlob,
                                           BYTE* pbInput, ULONG ulInputLen, BYTE* pbOutput,
                                           ULONG* pulOutputLen);
typedef ULONG FN_SKF_GenECCKeyPair(HCONTAINER hContainer, ULONG ulAlgId, ECCPUBLICKEYBLOB* pBlob);
// The pointed-to memory must hold 372 + CipherLen bytes of the embedded cipher blob.
typedef ULONG FN_SKF_ImportECCKeyPair(HCONTAINER hContainer, PENVELOPEDKEYBLOB pEnvelopedKeyBlob);
// The signature is a fixed 128-byte structure, so no output length is passed.
typedef ULONG FN_SKF_ECCSignData(HCONTAINER hContainer, BYTE* pbData, ULONG ulDataLen,
                                 PECCSIGNATUREBLOB pSignature);
// Signs the digest that a hash handle finished (provider addition).
typedef ULONG FN_SKF_ECCSignHash(HCONTAINER hContainer, ULONG ulKeySpec, HANDLE hHash,
                                 PECCSIGNATUREBLOB pSignature);
typedef ULONG FN_SKF_ECCVerify(DEVHANDLE hDev, ECCPUBLICKEYBLOB* pECCPubKeyBlob, BYTE* pbData,
                               ULONG ulDataLen, PECCSIGNATUREBLOB pSignature);
// pData must have room past 165 bytes for the whole cipher. The key comes back as a HANDLE for the
// cipher functions.
typedef ULONG FN_SKF_ECCExportSessionKey(HCONTAINER hContainer, ULONG ulAlgId,
                                         ECCPUBLICKEYBLOB* pPubKey, PECCCIPHERBLOB pData,
                                         HANDLE* phSessionKey);
// The output is a cipher blob sized the same way: 164 + CipherLen bytes.
typedef ULONG FN_SKF_ExtECCEncrypt(DEVHANDLE hDev, ECCPUBLICKEYBLOB* pECCPubKeyBlob,
                                   BYTE* pbPlainText, ULONG ulPlainTextLen,
                                   PECCCIPHERBLOB pCipherText);
typedef ULONG FN_SKF_ExtECCVerify(DEVHANDLE hDev, ECCPUBLICKEYBLOB* pECCPubKeyBlob, BYTE* pbData,
                                  ULONG ulDataLen, PECCSIGNATUREBLOB pSignature);
// The agreement handle this puts out is the first argument of GenerateKeyWithECC, which yields the
// key handle.
typedef ULONG FN_SKF_GenerateAgreementDataWithECC(HCONTAINER hContainer, ULONG ulAlgId,
                                                  ECCPUBLICKEYBLOB* pTempECCPubKeyBlob, BYTE* pbID,
                                                  ULONG ulIDLen, HANDLE* phAgreementHandle);
typedef ULONG FN_SKF_GenerateKeyWithECC(HANDLE hAgreementHandle, ECCPUBLICKEYBLOB* pECCPubKeyBlob,
                                        ECCPUBLICKEYBLOB* pTempECCPubKeyBlob, BYTE* pbID,
                                        ULONG ulIDLen, HANDLE* phKeyHandle);
// Its first parameter is a HANDLE where the others take an HCONTAINER; both are void*, so the same
// value fits.
typedef ULONG FN_SKF_GenerateAgreementDataAndKeyWithECC(
    HANDLE hContainer, ULONG ulAlgId, ECCPUBLICKEYBLOB* pSponsorECCPubKeyBlob,
    ECCPUBLICKEYBLOB* pSponsorTempECCPubKeyBlob, ECCPUBLICKEYBLOB* pTempECCPubKeyBlob, BYTE* pbID,
    ULONG ulIDLen, BYTE* pbSponsorID, ULONG ulSponsorIDLen, HANDLE* phKeyHandle);
// The key comes back as raw bytes with a length, not as a typed blob pointer.
typedef ULONG FN_SKF_ExportPublicKey(HCONTAINER hContainer, BOOL bSignFlag, BYTE* pbBlob,
                                     ULONG* pulBlobLen);
typedef ULONG FN_SKF_ImportSessionKey(HCONTAINER hContainer, ULONG ulAlgId, BYTE* pbWrapedData,
                                      ULONG ulWrapedLen, HANDLE* phKey);
// The key is as long as the algorithm's key (16 bytes for SM4).
typedef ULONG FN_SKF_SetSymmKey(DEVHANDLE hDev, BYTE* pbKey, ULONG ulAlgID, HANDLE* phKey);
// BLOCKCIPHERPARAM is passed by value, so the 44-byte packed structure is copied into the call and
// both sides must use this layout.
typedef ULONG FN_SKF_EncryptInit(HANDLE hKey, BLOCKCIPHERPARAM EncryptParam);
// The key handle given to EncryptInit is the one the one-shot call and the Update and Final calls
// take. Output lengths come back through pointers.
typedef ULONG FN_SKF_Encrypt(HANDLE hKey, BYTE* pbData, ULONG ulDataLen, BYTE* pbEncryptedData,
                             ULONG* pulEncryptedLen);
typedef ULONG FN_SKF_EncryptUpdate(HANDLE hKey, BYTE* pbData, ULONG ulDataLen,
                                   BYTE* pbEncryptedData, ULONG* pulEncryptedLen);
typedef ULONG FN_SKF_EncryptFinal(HANDLE hKey, BYTE* pbEncryptedData, ULONG* pulEncryptedDataLen);
typedef ULONG FN_SKF_DecryptInit(HANDLE hKey, BLOCKCIPHERPARAM DecryptParam);
typedef ULONG FN_SKF_Decrypt(HANDLE hKey, BYTE* pbEncryptedData, ULONG ulEncryptedLen, BYTE* pbData,
                             ULONG* pulDataLen);
typedef ULONG FN_SKF_DecryptUpdate(HANDLE hKey, BYTE* pbEncryptedData, ULONG ulEncryptedLen,
                                   BYTE* pbData, ULONG* pulDataLen);
typedef ULONG FN_SKF_DecryptFinal(HANDLE hKey, BYTE* pbDecryptedData, ULONG* pulDecryptedDataLen);
// pPubKey, pucID and ulIDLen go in with the algorithm. The hash handle it puts out is what Digest,
// DigestUpdate and DigestFinal take.
typedef ULONG FN_SKF_DigestInit(DEVHANDLE hDev, ULONG ulAlgID, ECCPUBLICKEYBLOB* pPubKey,
                                BYTE* pucID, ULONG ulIDLen, HANDLE* phHash);
typedef ULONG FN_SKF_Digest(HANDLE hHash, BYTE* pbData, ULONG ulDataLen, BYTE* pbHashData,
                            ULONG* pulHashLen);
typedef ULONG FN_SKF_DigestUpdate(HANDLE hHash, BYTE* pbData, ULONG ulDataLen);
typedef ULONG FN_SKF_DigestFinal(HANDLE hHash, BYTE* pHashData, ULONG* pulHashLen);
// Unlike EncryptInit, this takes its parameters by pointer and gives a separate MAC handle for the
// other Mac functions.
typedef ULONG FN_SKF_MacInit(HANDLE hKey, BLOCKCIPHERPARAM* pMacParam, HANDLE* phMac);
typedef ULONG FN_SKF_Mac(HANDLE hMac, BYTE* pbData, ULONG ulDataLen, BYTE* pbMacData,
                         ULONG* pulMacLen);
typedef ULONG FN_SKF_MacUpdate(HANDLE hMac, BYTE* pbData, ULONG ulDataLen);
typedef ULONG FN_SKF_MacFinal(HANDLE hMac, BYTE* pbMacData, ULONG* pulMacDataLen);
// Takes a HANDLE, which all the key, hash, MAC and agreement handles are.
typedef ULONG FN_SKF_CloseHandle(HANDLE hHandle);

// Provider additions. Key selector: 1 the signing pair, 0 the encryption pair.
typedef ULONG FN_SKF_ECCDecrypt(HCONTAINER hContainer, ULONG ulKeySpec, PECCCIPHERBLOB pCipherText,
                                BYTE* pbPlainText, ULONG* pulPlainTextLen);
// Same shape as the decrypt calls above, with the key selector added before the input.
typedef ULONG FN_SKF_RSADecrypt(HCONTAINER hContainer, ULONG ulKeySpec, BYTE* pbIn, ULONG ulInLen,
                                BYTE* pbOut, ULONG* pulOutLen);
typedef ULONG FN_SKF_RSASignHash(HCONTAINER hContainer, ULONG ulKeySpec, HANDLE hHash,
                                 BYTE* pbSignature, ULONG* pulSignLen);
// Forgets the user log-in that the provider keeps for the application.
typedef ULONG FN_ZrClearCachePin(HAPPLICATION hApplication);

// Pointers to the entry points, as a loaded library gives them.
typedef FN_SKF_WaitForDevEvent* PFN_SKF_WaitForDevEvent;
// Each PFN_ type points to the FN_ type of the same suffix, the form a symbol looked up at run
// time is converted to. A difference from the provider's real signature is not caught at the call.
typedef FN_SKF_CancelWaitForDevEvent* PFN_SKF_CancelWaitForDevEvent;
typedef FN_SKF_EnumDev* PFN_SKF_EnumDev;
typedef FN_SKF_ConnectDev* PFN_SKF_ConnectDev;
typedef FN_SKF_DisConnectDev* PFN_SKF_DisConnectDev;
typedef FN_SKF_GetDevState* PFN_SKF_GetDevState;
typedef FN_SKF_SetLabel* PFN_SKF_SetLabel;
typedef FN_SKF_GetDevInfo* PFN_SKF_GetDevInfo;
typedef FN_SKF_LockDev* PFN_SKF_LockDev;
typedef FN_SKF_UnlockDev* PFN_SKF_UnlockDev;
typedef FN_SKF_Transmit* PFN_SKF_Transmit;
typedef FN_SKF_ChangeDevAuthKey* PFN_SKF_ChangeDevAuthKey;
typedef FN_SKF_DevAuth* PFN_SKF_DevAuth;
typedef FN_SKF_ChangePIN* PFN_SKF_ChangePIN;
typedef FN_SKF_GetPINInfo* PFN_SKF_GetPINInfo;
typedef FN_SKF_VerifyPIN* PFN_SKF_VerifyPIN;
typedef FN_SKF_UnblockPIN* PFN_SKF_UnblockPIN;
typedef FN_SKF_ClearSecureState* PFN_SKF_ClearSecureState;
typedef FN_SKF_CreateApplication* PFN_SKF_CreateApplication;
typedef FN_SKF_EnumApplication* PFN_SKF_EnumApplication;
typedef FN_SKF_DeleteApplication* PFN_SKF_DeleteApplication;
typedef FN_SKF_OpenApplication* PFN_SKF_OpenApplication;
typedef FN_SKF_CloseApplication* PFN_SKF_CloseApplication;
typedef FN_SKF_CreateFile* PFN_SKF_CreateFile;
typedef FN_SKF_DeleteFile* PFN_SKF_DeleteFile;
typedef FN_SKF_EnumFiles* PFN_SKF_EnumFiles;
typedef FN_SKF_GetFileInfo* PFN_SKF_GetFileInfo;
typedef FN_SKF_ReadFile* PFN_SKF_ReadFile;
typedef FN_SKF_WriteFile* PFN_SKF_WriteFile;
typedef FN_SKF_CreateContainer* PFN_SKF_CreateContainer;
typedef FN_SKF_DeleteContainer* PFN_SKF_DeleteContainer;
typedef FN_SKF_OpenContainer* PFN_SKF_OpenContainer;
typedef FN_SKF_CloseContainer* PFN_SKF_CloseContainer;
typedef FN_SKF_EnumContainer* PFN_SKF_EnumContainer;
typedef FN_SKF_GetContainerType* PFN_SKF_GetContainerType;
typedef FN_SKF_ImportCertificate* PFN_SKF_ImportCertificate;
typedef FN_SKF_ExportCertificate* PFN_SKF_ExportCertificate;
typedef FN_SKF_GenRandom* PFN_SKF_GenRandom;
typedef FN_SKF_GenExtRSAKey* PFN_SKF_GenExtRSAKey;
typedef FN_SKF_GenRSAKeyPair* PFN_SKF_GenRSAKeyPair;
typedef FN_SKF_ImportRSAKeyPair* PFN_SKF_ImportRSAKeyPair;
typedef FN_SKF_RSASignData* PFN_SKF_RSASignData;
typedef FN_SKF_RSAVerify* PFN_SKF_RSAVerify;
typedef FN_SKF_RSAExportSessionKey* PFN_SKF_RSAExportSessionKey;
typedef FN_SKF_ExtRSAPubKeyOperation* PFN_SKF_ExtRSAPubKeyOperation;
typedef FN_SKF_GenECCKeyPair* PFN_SKF_GenECCKeyPair;
typedef FN_SKF_ImportECCKeyPair* PFN_SKF_ImportECCKeyPair;
typedef FN_SKF_ECCSignData* PFN_SKF_ECCSignData;
typedef FN_SKF_ECCSignHash* PFN_SKF_ECCSignHash;
typedef FN_SKF_ECCVerify* PFN_SKF_ECCVerify;
typedef FN_SKF_ECCExportSessionKey* PFN_SKF_ECCExportSessionKey;
typedef FN_SKF_ExtECCEncrypt* PFN_SKF_ExtECCEncrypt;
typedef FN_SKF_ExtECCVerify* PFN_SKF_ExtECCVerify;
typedef FN_SKF_GenerateAgreementDataWithECC* PFN_SKF_GenerateAgreementDataWithECC;
typedef FN_SKF_GenerateKeyWithECC* PFN_SKF_GenerateKeyWithECC;
typedef FN_SKF_GenerateAgreementDataAndKeyWithECC* PFN_SKF_GenerateAgreementDataAndKeyWithECC;
typedef FN_SKF_ExportPublicKey* PFN_SKF_ExportPublicKey;
typedef FN_SKF_ImportSessionKey* PFN_SKF_ImportSessionKey;
typedef FN_SKF_SetSymmKey* PFN_SKF_SetSymmKey;
typedef FN_SKF_EncryptInit* PFN_SKF_EncryptInit;
typedef FN_SKF_Encrypt* PFN_SKF_Encrypt;
typedef FN_SKF_EncryptUpdate* PFN_SKF_EncryptUpdate;
typedef FN_SKF_EncryptFinal* PFN_SKF_EncryptFinal;
typedef FN_SKF_DecryptInit* PFN_SKF_DecryptInit;
typedef FN_SKF_Decrypt* PFN_SKF_Decrypt;
typedef FN_SKF_DecryptUpdate* PFN_SKF_DecryptUpdate;
typedef FN_SKF_DecryptFinal* PFN_SKF_DecryptFinal;
typedef FN_SKF_DigestInit* PFN_SKF_DigestInit;
typedef FN_SKF_Digest* PFN_SKF_Digest;
typedef FN_SKF_DigestUpdate* PFN_SKF_DigestUpdate;
typedef FN_SKF_DigestFinal* PFN_SKF_DigestFinal;
typedef FN_SKF_MacInit* PFN_SKF_MacInit;
typedef FN_SKF_Mac* PFN_SKF_Mac;
typedef FN_SKF_MacUpdate* PFN_SKF_MacUpdate;
typedef FN_SKF_MacFinal* PFN_SKF_MacFinal;
typedef FN_SKF_CloseHandle* PFN_SKF_CloseHandle;
typedef FN_SKF_ECCDecrypt* PFN_SKF_ECCDecrypt;
typedef FN_SKF_RSADecrypt* PFN_SKF_RSADecrypt;
typedef FN_SKF_RSASignHash* PFN_SKF_RSASignHash;
typedef FN_ZrClearCachePin* PFN_ZrClearCachePin;

// The entry points themselves (a provider library defines them).
FN_SKF_WaitForDevEvent SKF_WaitForDevEvent;
// With C linkage and a function type, each line declares a function, not a variable. The unmangled
// names let a program link to the provider directly instead of calling through the PFN_ pointers.
FN_SKF_CancelWaitForDevEvent SKF_CancelWaitForDevEvent;
FN_SKF_EnumDev SKF_EnumDev;
FN_SKF_ConnectDev SKF_ConnectDev;
FN_SKF_DisConnectDev SKF_DisConnectDev;
FN_SKF_GetDevState SKF_GetDevState;
FN_SKF_SetLabel SKF_SetLabel;
FN_SKF_GetDevInfo SKF_GetDevInfo;
FN_SKF_LockDev SKF_LockDev;
FN_SKF_UnlockDev SKF_UnlockDev;
FN_SKF_Transmit SKF_Transmit;
FN_SKF_ChangeDevAuthKey SKF_ChangeDevAuthKey;
FN_SKF_DevAuth SKF_DevAuth;
FN_SKF_ChangePIN SKF_ChangePIN;
FN_SKF_GetPINInfo SKF_GetPINInfo;
FN_SKF_VerifyPIN SKF_VerifyPIN;
FN_SKF_UnblockPIN SKF_UnblockPIN;
FN_SKF_ClearSecureState SKF_ClearSecureState;
FN_SKF_CreateApplication SKF_CreateApplication;
FN_SKF_EnumApplication SKF_EnumApplication;
FN_SKF_DeleteApplication SKF_DeleteApplication;
FN_SKF_OpenApplication SKF_OpenApplication;
FN_SKF_CloseApplication SKF_CloseApplication;
FN_SKF_CreateFile SKF_CreateFile;
FN_SKF_DeleteFile SKF_DeleteFile;
FN_SKF_EnumFiles SKF_EnumFiles;
FN_SKF_GetFileInfo SKF_GetFileInfo;
FN_SKF_ReadFile SKF_ReadFile;
FN_SKF_WriteFile SKF_WriteFile;
FN_SKF_CreateContainer SKF_CreateContainer;
FN_SKF_DeleteContainer SKF_DeleteContainer;
FN_SKF_OpenContainer SKF_OpenContainer;
FN_SKF_CloseContainer SKF_CloseContainer;
FN_SKF_EnumContainer SKF_EnumContainer;
FN_SKF_GetContainerType SKF_GetContainerType;
FN_SKF_ImportCertificate SKF_ImportCertificate;
FN_SKF_ExportCertificate SKF_ExportCertificate;
FN_SKF_GenRandom SKF_GenRandom;
FN_SKF_GenExtRSAKey SKF_GenExtRSAKey;
FN_SKF_GenRSAKeyPair SKF_GenRSAKeyPair;
FN_SKF_ImportRSAKeyPair SKF_ImportRSAKeyPair;
FN_SKF_RSASignData SKF_RSASignData;
FN_SKF_RSAVerify SKF_RSAVerify;
FN_SKF_RSAExportSessionKey SKF_RSAExportSessionKey;
FN_SKF_ExtRSAPubKeyOperation SKF_ExtRSAPubKeyOperation;
FN_SKF_GenECCKeyPair SKF_GenECCKeyPair;
FN_SKF_ImportECCKeyPair SKF_ImportECCKeyPair;
FN_SKF_ECCSignData SKF_ECCSignData;
FN_SKF_ECCSignHash SKF_ECCSignHash;
FN_SKF_ECCVerify SKF_ECCVerify;
FN_SKF_ECCExportSessionKey SKF_ECCExportSessionKey;
FN_SKF_ExtECCEncrypt SKF_ExtECCEncrypt;
FN_SKF_ExtECCVerify SKF_ExtECCVerify;
FN_SKF_GenerateAgreementDataWithECC SKF_GenerateAgreementDataWithECC;
FN_SKF_GenerateKeyWithECC SKF_GenerateKeyWithECC;
FN_SKF_GenerateAgreementDataAndKeyWithECC SKF_GenerateAgreementDataAndKeyWithECC;
FN_SKF_ExportPublicKey SKF_ExportPublicKey;
FN_SKF_ImportSessionKey SKF_ImportSessionKey;
FN_SKF_SetSymmKey SKF_SetSymmKey;
FN_SKF_EncryptInit SKF_EncryptInit;
FN_SKF_Encrypt SKF_Encrypt;
FN_SKF_EncryptUpdate SKF_EncryptUpdate;
FN_SKF_EncryptFinal SKF_EncryptFinal;
FN_SKF_DecryptInit SKF_DecryptInit;
FN_SKF_Decrypt SKF_Decrypt;
FN_SKF_DecryptUpdate SKF_DecryptUpdate;
FN_SKF_DecryptFinal SKF_DecryptFinal;
FN_SKF_DigestInit SKF_DigestInit;
FN_SKF_Digest SKF_Digest;
FN_SKF_DigestUpdate SKF_DigestUpdate;
FN_SKF_DigestFinal SKF_DigestFinal;
FN_SKF_MacInit SKF_MacInit;
FN_SKF_Mac SKF_Mac;
FN_SKF_MacUpdate SKF_MacUpdate;
FN_SKF_MacFinal SKF_MacFinal;
FN_SKF_CloseHandle SKF_CloseHandle;
FN_SKF_ECCDecrypt SKF_ECCDecrypt;
FN_SKF_RSADecrypt SKF_RSADecrypt;
FN_SKF_RSASignHash SKF_RSASignHash;
// The only entry without the SKF_ prefix.
FN_ZrClearCachePin ZrClearCachePin;
}
