// The key behind a GM/T 0016 provider library, as the service's requests
// use it: the provider, the credentials and the cached log-in, and the
// operations 13 to 37. Every operation loads nothing itself: SetProvider
// fills the function table, and each operation then connects to a device and
// opens the key application on its own; device, application and container
// handles live only inside one operation.
//
// The device operations that no request reaches (test certificates, the
// certificate list, PFX import, raw signing, encryption and decryption, the
// serial number text) are those of the derived CZrExampleSkf
// (extras/CZrExampleSkf.h, in zr_device_extras, which only the tests link):
// they alone need the CA library, which the service does not load.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ZrAsym.h"
#include "base/ByteReader.h"
#include "base/OsslPtr.h"
#include "base/SecureBuffer.h"
#include "certservice/device/IZrExample.h"
#include "certservice/device/SkfFunctionTable.h"

// The key application that every operation works in.
inline constexpr char kKeyApplicationName[] = "VornaAppNetBankV2";
// The container of the temporary RSA key of enrolment.
inline constexpr char kTmpKeyContainerName[] = "RSATmpKey";
// Retry counts and file rights of an application created on a fresh key.
inline constexpr uint32_t kNewApplicationPinRetries = 6;
inline constexpr uint32_t kNewApplicationFileRights = 0xFF;
// A device identifier: 15 characters and a NUL.
inline constexpr size_t kDeviceIdLength = 15;
inline constexpr size_t kDeviceIdSize = 16;

// Sizes of the callers' output buffers that operations write into.
inline constexpr size_t kCertReqTextSize = 4096;    // GetCertReq output text
inline constexpr size_t kTmpPubKeyTextSize = 1024;  // TmpPubKey output text
inline constexpr size_t kSignatureSize = 256;       // SignData signature
inline constexpr size_t kCertSerialSize = 32;       // GetCertInfo serial (no NUL)
inline constexpr size_t kCertDnSize = 256;          // GetCertInfo DN (no NUL)
inline constexpr size_t kCertTimeTextSize = 20;     // GetCertInfo time text
inline constexpr size_t kDeviceSerialSize = 32;     // GetDeviceInfo serial (no NUL)
inline constexpr size_t kDeviceListSize = 128;      // GetDeviceID raw device list
inline constexpr size_t kDeviceSlotCount = 20;      // GetDeviceID slots
inline constexpr size_t kDeviceNameSize = 256;      // GetDeviceID name slot

class CZrExampleSkfRequests : public CZrExample {
public:
    // Credential slots (SetCredential).
    static constexpr int32_t kUserPin = 0;
    static constexpr int32_t kDeviceAuthKey = 1;
    static constexpr int32_t kAdminPin = 2;
    static constexpr size_t kCredentialSize = 260;

    CZrExampleSkfRequests();
    ~CZrExampleSkfRequests() override;

    uint32_t SetProvider(const char* libraryName) override;
    uint32_t SetCredential(int32_t index, const char* text, int32_t length) override;
    // The interface operations that no request reaches are not offered
    // here: each gives 0xE0600007 and touches nothing. CZrExampleSkf
    // offers them.
    uint32_t CreateTestCert(int32_t algorithm, int32_t keyLength, uint32_t hashId,
                            int32_t mode) override;
    uint32_t EnumCerts(uint32_t* ids, uint32_t* count) override;
    uint32_t ImportPfx(const char* pfxPath, const char* password) override;
    uint32_t Sign(const char* dn, uint32_t hashId, int32_t signMode, const uint8_t* data,
                  uint32_t dataLength, uint8_t* signature, uint32_t* signatureLength) override;
    uint32_t Encrypt(const char* dn, const uint8_t* data, uint32_t dataLength, uint8_t* out,
                     uint32_t* outLength) override;
    uint32_t Decrypt(const char* dn, const uint8_t* data, uint32_t dataLength, uint8_t* out,
                     uint32_t* outLength) override;
    uint32_t GetSerialNumber(char* text, uint32_t* length) override;
    // Not offered by this kind of device at all: always 0xE0600007.
    uint32_t Verify(const char* dn, uint32_t hashId, const uint8_t* data, uint32_t dataLength,
                    const uint8_t* signature, uint32_t signatureLength) override;

    // 13: proves that a device is present and connectable.
    virtual uint32_t ConnectDevice();
    // 14, 15: verifies the user PIN; *retryCount receives the tries left.
    virtual uint32_t Login(const char* pin, int32_t* retryCount);
    virtual uint32_t EXLoginByID(const char* deviceId, const char* pin, int32_t* retryCount);
    // 16: frees the provider library.
    virtual void UnloadProvider();
    // 17, 18: a fresh RSA-1024 pair in "RSATmpKey"; Base64 of its DER
    // RSAPublicKey into `text` (kTmpPubKeyTextSize bytes).
    virtual uint32_t TmpPubKey(char* text);
    virtual uint32_t EXTmpPubKeyByID(const char* deviceId, char* text);
    // 19, 20: serial (kCertSerialSize), DN (kCertDnSize), both without a
    // NUL into zeroed fields, and expiry as decimal seconds
    // (kCertTimeTextSize, NUL-terminated) of the signing certificate of
    // the key type (1 RSA, 2 SM2).
    virtual uint32_t GetCertInfo(int32_t keyType, char* serial, char* dn, char* timeText);
    virtual uint32_t EXGetCertInfoByID(const char* deviceId, int32_t keyType, char* serial,
                                       char* dn, char* timeText);
    // 21: the device serial number (kDeviceSerialSize, no NUL).
    virtual uint32_t GetDeviceInfo(char* serial);
    // 22, 23: keeps the container whose signing certificate expires last.
    virtual uint32_t DeleteOldCert();
    virtual uint32_t EXDeleteOldCertByID(const char* deviceId);
    // 24: makes the provider forget the user log-in of the first application.
    virtual uint32_t ClearCachePin();
    // 25: deletes the containers without an encryption certificate.
    virtual uint32_t DeleteEmptyContainer();
    // 26, 27: signs `text` (its strlen bytes) with the key of the key type
    // (1 RSA, 2 SM2). The signature (may be NULL: then only the certificate)
    // and the signing certificate in DER; *signatureLength and *certLength
    // are in: room, out: length. A certificate longer than the room gives
    // 0xE0600005 and its length before anything is signed.
    virtual uint32_t SignData(const char* text, int32_t keyType, uint8_t* signature,
                              uint32_t* signatureLength, uint8_t* cert, uint32_t* certLength);
    virtual uint32_t EXSignDataByID(const char* deviceId, const char* text, int32_t keyType,
                                    uint8_t* signature, uint32_t* signatureLength, uint8_t* cert,
                                    uint32_t* certLength);
    // The same with its outputs as values, of whatever length they are (a
    // null deviceId means the first present device): what the service's
    // request adapters call.
    uint32_t SignText(const char* deviceId, const char* text, int32_t keyType,
                      std::vector<uint8_t>* signature, std::vector<uint8_t>* cert);
    // 28: imports the encryption key pair and certificate into the
    // container `certCode`; 29: the signing certificate. The certificates
    // are Base64 PKCS#7 texts, the keys Base64 texts.
    virtual uint32_t ImportCert(const char* signCert, const char* encCert,
                                const char* encryptedPrivateKey, const char* encryptedSessionKey,
                                const char* certCode, int32_t keyType);
    virtual uint32_t ImportSignCert(const char* signCert, const char* certCode);
    // 30, 31
    virtual uint32_t EXImportCertByID(const char* deviceId, const char* signCert,
                                      const char* encCert, const char* encryptedPrivateKey,
                                      const char* encryptedSessionKey, const char* certCode,
                                      int32_t keyType);
    virtual uint32_t EXImportSignCertByID(const char* deviceId, const char* signCert,
                                          const char* certCode);
    // 32, 33: a new container `certCode` with a fresh key pair and a PKCS#10
    // request signed on the key, as Base64 into `text` (kCertReqTextSize).
    // The fourth to sixth arguments are ignored.
    virtual uint32_t GetCertReq(int32_t keyType, const char* certCode, const char* dn,
                                int32_t unused1, int32_t unused2, uint32_t unusedHashId,
                                int32_t includeKey, char* text);
    virtual uint32_t EXGetCertReqByID(const char* deviceId, int32_t keyType, const char* certCode,
                                      const char* dn, int32_t unused1, int32_t unused2,
                                      uint32_t unusedHashId, int32_t includeKey, char* text);
    // 34: the raw device list (kDeviceListSize), each device's identifier
    // (kDeviceIdSize) and the common name of a certificate on it
    // (kDeviceNameSize), for at most kDeviceSlotCount devices.
    virtual uint32_t GetDeviceID(char* deviceList, char** idSlots, char** nameSlots,
                                 int32_t* count);
    // 35: encrypts `text` to the key's SM2 encryption certificate; Base64 of
    // the PKCS#7 enveloped data into *out.
    virtual uint32_t P7EncodeData(const char* text, std::string* out);
    // 36: opens such an envelope on the key; *out receives the content
    // followed by zero bytes up to the length of `envelope`.
    virtual uint32_t P7DecodeData(const char* envelope, std::string* out);
    // 37: changes the user PIN; *retryCount receives the tries left.
    virtual uint32_t EXChangePinByID(const char* deviceId, const char* oldPin, const char* newPin,
                                     int32_t* retryCount);

    bool ProviderLoaded() const { return m_hProvider != nullptr; }

    // ---- The cached log-in ----
    // The user PIN of the last log-in (credential slot 0) is kept together
    // with the device on which it holds in this process. Operations that
    // need the user never try that PIN on the key (but once for a PIN taken
    // over from another process, below): they rely on the key's own log-in
    // state, so a request that carries no PIN never spends a PIN try. A key
    // that answers "not logged in" ends the cached log-in.
    //
    // Takes a cached PIN handed over from another process (a new device
    // worker) for the named device, not yet verified here. It is verified
    // once, on that device only, by the first operation that needs the user
    // (ResumeCachedLogin, VerifyCachedPin); a refusal forgets it. Nothing is
    // tried before such an operation comes: a PIN changed outside the
    // service meanwhile costs no try until then, and at most that one.
    void AdoptCachedLogin(const std::string& deviceName, const char* pin);
    // The device of the cached log-in, verified here or adopted (and its
    // PIN, to hand to another process); false when there is none.
    bool CachedLogin(std::string* deviceName, zr::SecureString* pin = nullptr) const;
    // Changes whenever the cached log-in is set, replaced or forgotten.
    uint64_t CachedLoginGeneration() const { return m_loginGeneration; }

    // ---- Lengths the provider hands back ----
    // The most a variable-length answer of the provider (a certificate, a
    // name list) may claim: none on a key comes near it.
    static constexpr size_t kMaxProviderAnswer = 64 * 1024;
    // True when a length the provider handed back is within `room` (the
    // buffer it was given, or kMaxProviderAnswer before one is made).
    // Otherwise the provider answers garbage (and may have written past the
    // buffer): noted for good, so that the process holding it is replaced,
    // and false; the caller fails with SAR_INDATALENERR.
    bool ProviderLengthFits(ULONG length, size_t room) const;
    bool ProviderMisbehaved() const { return m_providerMisbehaved; }

    // The envelope cipher for a key size: 256 bits SM4, 1024 or 2048 triple DES.
    static uint32_t SymmetricIdForKeyBits(uint32_t bits, uint32_t* symmId);

protected:
    // Disconnects a device when the operation that connected it ends.
    class ConnectedDevice {
    public:
        explicit ConnectedDevice(const SkfFunctionTable& table) : m_table(table) {}
        ~ConnectedDevice();
        ConnectedDevice(const ConnectedDevice&) = delete;
        ConnectedDevice& operator=(const ConnectedDevice&) = delete;
        DEVHANDLE* Out() { return &m_handle; }
        DEVHANDLE Get() const { return m_handle; }

    private:
        const SkfFunctionTable& m_table;
        DEVHANDLE m_handle = nullptr;
    };

    // Closes an application or container handle when the operation that
    // opened it ends (unless Release takes it back).
    template <typename Handle, ULONG (*SkfFunctionTable::*CloseEntry)(Handle)>
    class ScopedHandle {
    public:
        explicit ScopedHandle(const SkfFunctionTable& table) : m_table(table) {}
        ~ScopedHandle() {
            if (m_handle != nullptr && m_table.*CloseEntry != nullptr)
                (m_table.*CloseEntry)(m_handle);
        }
        ScopedHandle(const ScopedHandle&) = delete;
        ScopedHandle& operator=(const ScopedHandle&) = delete;
        Handle* Out() { return &m_handle; }
        Handle Get() const { return m_handle; }
        // Closes now; the close call's result.
        ULONG Close() {
            const Handle h = m_handle;
            m_handle = nullptr;
            if (h == nullptr || m_table.*CloseEntry == nullptr) return kMissingEntry;
            return (m_table.*CloseEntry)(h);
        }

    private:
        const SkfFunctionTable& m_table;
        Handle m_handle = nullptr;
    };
    using OpenedApplication = ScopedHandle<HAPPLICATION, &SkfFunctionTable::SKF_CloseApplication>;
    using OpenedContainer = ScopedHandle<HCONTAINER, &SkfFunctionTable::SKF_CloseContainer>;

    // Calls a provider entry; a missing entry is not called and gives
    // 0xE0600007. A key that answers "not logged in", or refuses a PIN, on
    // the device of the cached log-in has ended that log-in: the cached PIN
    // is forgotten.
    template <typename Fn, typename... Args>
    uint32_t Skf(Fn SkfFunctionTable::*entry, Args... args) const {
        const Fn fn = m_table.*entry;
        if (fn == nullptr) return kMissingEntry;
        const uint32_t rc = fn(args...);
        if (rc == SAR_USER_NOT_LOGGED_IN || rc == SAR_PIN_INCORRECT || rc == SAR_PIN_LOCKED) {
            LoginEndedOnKey();
        }
        return rc;
    }
    // Every connection goes through here, so the object knows which device
    // the operation works on.
    uint32_t Skf(PFN_SKF_ConnectDev SkfFunctionTable::*entry, LPSTR name, DEVHANDLE* device) const;

    void LoadSkfLibrary(const char* libraryName);
    // Connects the first present device; the handle is written as soon as
    // the device is connected, also when the state test then fails.
    uint32_t ConnectFirstDevice(DEVHANDLE* device);
    // Connects the device with the identifier (15 characters).
    uint32_t ConnectDeviceById(const char* deviceId, DEVHANDLE* device);
    // Proves the device authentication key to the device.
    uint32_t AuthenticateDevice(DEVHANDLE device);
    // Opens the key application and checks the cached user PIN, or, on a
    // key without it, authenticates the device and creates it.
    uint32_t OpenOrCreateApplication(DEVHANDLE device, HAPPLICATION* application);

    // The NUL-separated name list of SKF_EnumDev, SKF_EnumApplication or
    // SKF_EnumContainer, asked for its size first so that no list is cut.
    uint32_t EnumDeviceNames(std::string* list);
    uint32_t EnumApplicationNames(DEVHANDLE device, std::string* list);
    uint32_t EnumContainerNames(HAPPLICATION application, std::string* list);
    // The container names, all of them.
    uint32_t ListContainers(HAPPLICATION application, std::vector<std::string>* names);
    // The key container of the key type that holds a signing certificate
    // (or, with signingCert false, an encryption certificate): the first of
    // the first kMaxChosenContainers names within the first
    // kChosenListChars characters of the list. 768 for an empty list, 769
    // when none fits.
    uint32_t ChooseKeyContainer(HAPPLICATION application, int32_t keyType,
                                OpenedContainer* container, ULONG* containerType,
                                bool signingCert = true);
    // A certificate of the container: selector 1 signing, 0 encryption.
    uint32_t ExportCertificate(HCONTAINER container, bool signing, std::vector<uint8_t>* der);

    // Connects the first listed device (no presence test), and opens the
    // first application a device lists, whatever its name.
    uint32_t ConnectFirstListedDevice(ConnectedDevice* device);
    uint32_t OpenFirstListedApplication(DEVHANDLE device, OpenedApplication* application);
    uint32_t OpenContainerNamed(HAPPLICATION application, std::string name,
                                OpenedContainer* container);
    // Connects, opens the key application (resuming a cached log-in) and
    // chooses the container of the key type (ChooseKeyContainer, by its
    // signing or its encryption certificate).
    uint32_t OpenKeyContainer(const char* deviceId, int32_t keyType, ConnectedDevice* device,
                              OpenedApplication* application, OpenedContainer* container,
                              ULONG* containerType, bool signingCert = true);
    // Empty: no encryption certificate, no key pair, no signing
    // certificate. A missing encryption certificate alone is not enough.
    uint32_t IsEmptyContainer(HCONTAINER container, bool* empty);
    // Connects the first present device (deviceId NULL) or the one named.
    uint32_t ConnectTo(const char* deviceId, ConnectedDevice* device);
    // Opens the key application, without a log-in.
    uint32_t OpenKeyApplication(DEVHANDLE device, OpenedApplication* application);

    // Signs on the device (the first one for a null deviceId). A signing
    // certificate longer than certRoom ends it before anything is signed:
    // ZR_ERR_BUFFER_TOO_SMALL, with the certificate in *cert.
    uint32_t SignOnDevice(const char* deviceId, const char* text, int32_t keyType, size_t certRoom,
                          std::vector<uint8_t>* signature, std::vector<uint8_t>* cert);
    // SignData's buffers over SignOnDevice.
    uint32_t SignInto(const char* deviceId, const char* text, int32_t keyType, uint8_t* signature,
                      uint32_t* signatureLength, uint8_t* cert, uint32_t* certLength);
    uint32_t LoginOnDevice(const char* deviceId, const char* pin, int32_t* retryCount);
    uint32_t DeleteOldCertOnDevice(DEVHANDLE device);
    uint32_t CertInfoOnDevice(const char* deviceId, int32_t keyType, char* serial, char* dn,
                              char* timeText);

    static constexpr size_t kMaxChosenContainers = 10;
    static constexpr size_t kChosenListChars = 256;

    const char* Credential(int32_t index) const { return m_credentials[index].text; }

    // ---- Enrolment: key pairs, certificate requests, import, envelopes ----
    // The user's log-in for an operation on the connected device: 0 when
    // the cached log-in holds there. A cached PIN not yet verified in this
    // process is verified once, and forgotten when the key refuses it. Any
    // other case is "not logged in", without a PIN try.
    uint32_t VerifyCachedPin(HAPPLICATION application);
    // For an operation that relies on the key's log-in without checking it
    // (signing, decryption): an adopted cached PIN for the connected device
    // is verified now (as VerifyCachedPin); otherwise 0, and the key decides.
    uint32_t ResumeCachedLogin(HAPPLICATION application);
    // mode 1: a fresh container, created, or deleted and created again when
    // one of the name exists; any other mode only opens it.
    uint32_t OpenOrCreateContainer(HAPPLICATION application, const char* name, int32_t mode,
                                   HCONTAINER* container);
    // A fresh key pair in the container (256 bits SM2, 1024 or 2048 RSA);
    // its public key as a key record.
    uint32_t GenerateKeyPairOnKey(HCONTAINER container, uint32_t bits, ZrAsymKey* key);
    // A PKCS#10 request for the key pair in the container, signed on the
    // key; secondKey (may be null) rides in the request's attributes.
    uint32_t SignRequestOnKey(DEVHANDLE device, HAPPLICATION application, HCONTAINER container,
                              uint32_t bits, uint32_t hashId, const char* dn, const ZrAsymKey* key,
                              const ZrAsymKey* secondKey, std::vector<uint8_t>* request);
    // SKF_DigestInit (with the default signer identity and the public key,
    // for SM3 with an SM2 key) and SKF_Digest; the open hash handle goes to
    // the caller, who closes it.
    uint32_t DigestOnKey(DEVHANDLE device, ULONG algorithm, ECCPUBLICKEYBLOB* publicKey,
                         const uint8_t* data, uint32_t length, uint8_t* digest, ULONG* digestLength,
                         HANDLE* hash);
    // The provider's digest identifier of a hash id; 0xE0600007 for others.
    static uint32_t SkfHashAlgorithm(uint32_t hashId, ULONG* algorithm);
    static uint32_t PublicKeyBlobToKeyRecord(const RSAPUBLICKEYBLOB* blob, ZrAsymKey* key);
    static uint32_t PublicKeyBlobToKeyRecord(const ECCPUBLICKEYBLOB* blob, ZrAsymKey* key);
    // Seals a key pair to the recipient under a fresh session key: SM2:
    // encryptedKey = the private scalar in ECB, cipher = the SM2 ciphertext
    // (C1 || C3 || C2) of the session key; RSA: encryptedKey = the PKCS#5
    // padded RSAPrivateKey in ECB, cipher = the PKCS#1 v1.5 encrypted session
    // key.
    static uint32_t SealKeyPair(const ZrAsymKey& recipient, uint32_t symmId,
                                const ZrAsymKey& keyPair, std::vector<uint8_t>* cipher,
                                zr::SecureBytes* encryptedKey);
    // The encryption key pair (point and scalar d) sealed to the signing key.
    static uint32_t BuildSm2KeyEnvelope(const uint8_t* signX, const uint8_t* signY,
                                        const uint8_t* encX, const uint8_t* encY, const uint8_t* d,
                                        std::vector<uint8_t>* cipher,
                                        zr::SecureBytes* encryptedKey);
    // SKF_ImportECCKeyPair of a sealed SM2 encryption key pair.
    uint32_t ImportEccKeyPairEnvelope(HAPPLICATION application, HCONTAINER container,
                                      const std::vector<uint8_t>& cipher,
                                      const zr::SecureBytes& encryptedKey, const uint8_t* encX,
                                      const uint8_t* encY);
    // The operations of both forms: a null deviceId means the first device.
    uint32_t CertReqOnDevice(const char* deviceId, int32_t keyType, const char* certCode,
                             const char* dn, int32_t includeKey, char* text);
    uint32_t TmpPubKeyOnDevice(const char* deviceId, char* text);
    uint32_t ImportSignCertOnDevice(const char* deviceId, const char* signCert,
                                    const char* certCode);
    uint32_t ImportCertOnDevice(const char* deviceId, const char* signCert, const char* encCert,
                                const char* encryptedPrivateKey, const char* encryptedSessionKey,
                                const char* certCode, int32_t keyType);
    // Connects the device (the first one for a null deviceId) and opens or
    // creates the key application (OpenOrCreateApplication).
    uint32_t ConnectAndOpenApplication(const char* deviceId, ConnectedDevice* device,
                                       OpenedApplication* application);
    // The same, then the container named by the certificate code.
    uint32_t OpenCertCodeContainer(const char* deviceId, const char* certCode,
                                   ConnectedDevice* device, OpenedApplication* application,
                                   HCONTAINER* container);
    // Connects the first device, opens the key application and chooses the
    // first SM2 container with an encryption certificate: the envelopes'
    // recipient, whose certificate comes back decoded.
    uint32_t OpenEnvelopeRecipient(ConnectedDevice* device, OpenedApplication* application,
                                   OpenedContainer* container, zr::X509Ptr* cert);
    // The RSA encryption key pair, re-wrapped for the container's signing key.
    uint32_t ImportRsaKeyPairOnKey(DEVHANDLE device, HAPPLICATION application, HCONTAINER container,
                                   const RSAPUBLICKEYBLOB& signingKey,
                                   const zr::SecureBytes& privateKey);

    static constexpr uint32_t kMissingEntry = 0xE0600007u;

    void* m_hProvider = nullptr;
    SkfFunctionTable m_table;

private:
    struct CredentialSlot {
        char text[kCredentialSize];
        int32_t length;
    };
    // Forgets the cached PIN and its log-in.
    void ForgetCachedLogin() const;
    // The key said "not logged in" on the connected device.
    void LoginEndedOnKey() const;

    // Mutable: the provider calls keep them (see Skf).
    mutable CredentialSlot m_credentials[3] = {};
    // The device the current operation connected.
    mutable std::string m_connectedDevice;
    // The device on which the user PIN was last verified by a log-in; the
    // next cached PIN (SetCredential of slot 0) holds there.
    std::string m_verifiedDevice;
    // The device on which the cached PIN's log-in holds in this process;
    // empty while a cached PIN has not been verified here.
    mutable std::string m_loginDevice;
    // The device of an adopted cached PIN while it is not yet verified here
    // (m_loginDevice empty until then).
    mutable std::string m_adoptedDevice;
    mutable uint64_t m_loginGeneration = 0;
    mutable bool m_providerMisbehaved = false;
};
