/*
 * Reads a PKCS#12 file into memory and answers questions about it. Import converts the password,
 * parses the file and checks its MAC. It then walks each authenticated safe and its bags,
 * collecting certificates (DER plus encoded issuer and subject) and private keys into Contents. A
 * failed decryption is retried once OpenSSL's legacy provider is loaded. Afterwards a certificate
 * is paired by index with the first private key that fits it, and a suitable RSA key can be
 * exported as a little-endian private-key blob.
 */
#include "platform/certstore/PfxStore.h"

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/x509.h>

#include <climits>

#include "base/OsslPtr.h"

namespace zr::platform {
namespace {

// Safe-contents bags nest; files in use have one level at most.
constexpr int kMaxBagDepth = 8;

// The password as OpenSSL's PKCS#12 functions take it: UTF-8, which they
// turn into the BMPString the key derivation uses.
bool PasswordUtf8(std::u16string_view in, SecureString* out) {
    // UTF-16 is decoded to code points and re-encoded as UTF-8. A high surrogate must be followed
    // by a low one, and a lone low surrogate is refused. E.g. D83D DE00 gives 0x1F600, written as
    // F0 9F 98 80.
    for (size_t i = 0; i < in.size(); ++i) {
        uint32_t c = in[i];
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 >= in.size() || in[i + 1] < 0xDC00 || in[i + 1] > 0xDFFF) return false;
            c = 0x10000 + ((c - 0xD800) << 10) + (in[++i] - 0xDC00);
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            return false;
        }
        if (c < 0x80) {
            out->push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out->push_back(static_cast<char>(0xC0 | c >> 6));
            out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out->push_back(static_cast<char>(0xE0 | c >> 12));
            out->push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
            out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out->push_back(static_cast<char>(0xF0 | c >> 18));
            out->push_back(static_cast<char>(0x80 | (c >> 12 & 0x3F)));
            out->push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
            out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return true;
}

// Files written with the older PKCS#12 ciphers (RC2-40 for the
// certificates, as `openssl pkcs12 -legacy` and older Windows write them)
// need OpenSSL's legacy provider; it is loaded, beside the default one,
// the first time a decryption fails without it.
bool LoadLegacyProvider() {
    // Kept for the life of the process, as the default provider is.
    static OSSL_PROVIDER* const legacy = OSSL_PROVIDER_try_load(nullptr, "legacy", 1);
    // The static is set once: if the first load fails, later calls return false without trying
    // again.
    return legacy != nullptr;
}

// OpenSSL's error queue is left as it was found: what failed here is
// reported through the platform's error values.
struct ErrorQueueMark {
    // Errors pushed while the mark lives, such as those of a failed key match, are dropped when it
    // ends.
    ErrorQueueMark() { ERR_set_mark(); }
    ~ErrorQueueMark() { ERR_pop_to_mark(); }
};

bool DerName(const X509_NAME* name, std::vector<uint8_t>* out) {
    // The first call measures the encoding and the second writes it, which must fill exactly the
    // measured length.
    const int len = i2d_X509_NAME(name, nullptr);
    if (len <= 0) return false;
    out->resize(static_cast<size_t>(len));
    unsigned char* p = out->data();
    return i2d_X509_NAME(name, &p) == len;
}

}  // namespace

// AddCert fills certs and x509s together, so one index names the same certificate in both. keys
// are kept in file order, unpaired.
struct PfxStore::Contents {
    std::vector<PfxCertificate> certs;
    std::vector<X509Ptr> x509s;
    std::vector<EvpPkeyPtr> keys;
    SecureString password;
    // When set, Pass and PassLen hand OpenSSL a null password, the form that matched the MAC.
    bool noPassword = false;  // an empty password that matched as "none"

    const char* Pass() const { return noPassword ? nullptr : password.c_str(); }
    int PassLen() const { return noPassword ? 0 : static_cast<int>(password.size()); }

    // Decrypts with the legacy provider loaded when the first try fails.
    template <typename F>
    auto Decrypt(F f) -> decltype(f()) {
        auto r = f();
        // Only a null result triggers the retry, once per call; a wrong password fails both tries.
        if (r == nullptr && LoadLegacyProvider()) r = f();
        return r;
    }

    uint32_t AddBags(const STACK_OF(PKCS12_SAFEBAG) * bags, int depth) {
        // AddSafe starts at depth 1 and each nested safe-contents bag adds one, so more than eight
        // levels is bad encoding.
        if (depth > kMaxBagDepth) return kPfxErrBadEncoding;
        for (int i = 0; i < sk_PKCS12_SAFEBAG_num(bags); ++i) {
            const PKCS12_SAFEBAG* bag = sk_PKCS12_SAFEBAG_value(bags, i);
            uint32_t rc = 0;
            switch (PKCS12_SAFEBAG_get_nid(bag)) {
                case NID_certBag:
                    rc = AddCert(bag);
                    break;
                case NID_keyBag:
                    rc = AddKey(PKCS12_SAFEBAG_get0_p8inf(bag));
                    break;
                case NID_pkcs8ShroudedKeyBag: {
                    Pkcs8Ptr p8(
                        Decrypt([&] { return PKCS12_decrypt_skey(bag, Pass(), PassLen()); }));
                    if (!p8) return kPfxErrInvalidPassword;
                    rc = AddKey(p8.get());
                    break;
                }
                case NID_safeContentsBag:
                    rc = AddBags(PKCS12_SAFEBAG_get0_safes(bag), depth + 1);
                    break;
                default:
                    break;  // CRL and secret bags carry nothing we use
            }
            // The first failing bag ends the import with its error.
            if (rc != 0) return rc;
        }
        return 0;
    }

    uint32_t AddCert(const PKCS12_SAFEBAG* bag) {
        if (PKCS12_SAFEBAG_get_bag_nid(bag) != NID_x509Certificate) return 0;
        X509Ptr x(PKCS12_SAFEBAG_get1_cert(bag));
        if (!x) return kPfxErrBadEncoding;
        PfxCertificate c;
        const int len = i2d_X509(x.get(), nullptr);
        if (len <= 0) return kPfxErrBadEncoding;
        c.der.resize(static_cast<size_t>(len));
        unsigned char* p = c.der.data();
        // A certificate is kept only when its DER and both names encode.
        if (i2d_X509(x.get(), &p) != len || !DerName(X509_get_issuer_name(x.get()), &c.issuer) ||
            !DerName(X509_get_subject_name(x.get()), &c.subject)) {
            return kPfxErrBadEncoding;
        }
        certs.push_back(std::move(c));
        x509s.push_back(std::move(x));
        return 0;
    }

    uint32_t AddKey(const PKCS8_PRIV_KEY_INFO* p8) {
        if (p8 == nullptr) return kPfxErrBadEncoding;
        EvpPkeyPtr key(EVP_PKCS82PKEY(p8));
        if (!key) return kPfxErrBadEncoding;
        keys.push_back(std::move(key));
        return 0;
    }

    uint32_t AddSafe(PKCS7* p7) {
        SafeBagStackPtr bags;
        // Plain data safes unpack directly. Encrypted ones need the password, so a failure there
        // is reported as a wrong password; other safe types are skipped.
        switch (OBJ_obj2nid(p7->type)) {
            case NID_pkcs7_data:
                bags.reset(PKCS12_unpack_p7data(p7));
                break;
            case NID_pkcs7_encrypted:
                bags.reset(Decrypt([&] { return PKCS12_unpack_p7encdata(p7, Pass(), PassLen()); }));
                if (!bags) return kPfxErrInvalidPassword;
                break;
            default:
                return 0;  // enveloped safes need a recipient key: not ours
        }
        if (!bags) return kPfxErrBadEncoding;
        return AddBags(bags.get(), 1);
    }

    // The key whose public half is the certificate's, when it is RSA with
    // an exponent that fits the blob's 32 bits and a modulus of whole
    // 16-bit units.
    const EVP_PKEY* KeyFor(size_t index) const {
        ErrorQueueMark mark;
        X509* cert = x509s.at(index).get();
        for (const EvpPkeyPtr& k : keys) {
            // The first key that matches the certificate decides. If it is not RSA, has a bit
            // length not a multiple of 16, or has an exponent over 32 bits, no key is reported,
            // even when a later key would match. E.g. 2048 bits with exponent 65537 (17 bits)
            // qualifies.
            if (X509_check_private_key(cert, k.get()) != 1) continue;
            if (!EVP_PKEY_is_a(k.get(), "RSA") || EVP_PKEY_get_bits(k.get()) % 16 != 0)
                return nullptr;
            BIGNUM* e = nullptr;
            const bool got = EVP_PKEY_get_bn_param(k.get(), OSSL_PKEY_PARAM_RSA_E, &e) == 1;
            const BnPtr exponent(e);
            return got && BN_num_bits(e) <= 32 ? k.get() : nullptr;
        }
        return nullptr;
    }
};

PfxStore::PfxStore(std::unique_ptr<Contents> contents) : contents_(std::move(contents)) {}
PfxStore::~PfxStore() = default;

uint32_t PfxStore::Import(ByteView pfx, std::u16string_view password,
                          std::unique_ptr<PfxStore>* out) {
    // Bounding the size by LONG_MAX lets it pass as d2i_PKCS12's long length.
    if (pfx.empty() || pfx.size() > LONG_MAX) return kPfxErrBadEncoding;
    ErrorQueueMark mark;
    auto c = std::make_unique<Contents>();
    // A password that is not valid UTF-16 can match nothing, so it is reported as wrong.
    if (!PasswordUtf8(password, &c->password)) return kPfxErrInvalidPassword;
    const unsigned char* p = pfx.data();
    Pkcs12Ptr p12(d2i_PKCS12(nullptr, &p, static_cast<long>(pfx.size())));
    if (!p12 || p != pfx.end()) return kPfxErrBadEncoding;
    if (PKCS12_mac_present(p12.get())) {
        // An empty password may have been written as none at all.
        if (PKCS12_verify_mac(p12.get(), c->password.c_str(),
                              static_cast<int>(c->password.size())) != 1) {
            if (!c->password.empty() || PKCS12_verify_mac(p12.get(), nullptr, 0) != 1) {
                return kPfxErrInvalidPassword;
            }
            c->noPassword = true;
        }
    }
    Pkcs7StackPtr safes(PKCS12_unpack_authsafes(p12.get()));
    if (!safes) return kPfxErrBadEncoding;
    // Safes are added in order. The first error aborts, and out is set only after all of them were
    // read.
    for (int i = 0; i < sk_PKCS7_num(safes.get()); ++i) {
        const uint32_t rc = c->AddSafe(sk_PKCS7_value(safes.get(), i));
        if (rc != 0) return rc;
    }
    out->reset(new PfxStore(std::move(c)));
    return 0;
}

size_t PfxStore::CertificateCount() const {
    return contents_->certs.size();
}

const PfxCertificate& PfxStore::Certificate(size_t index) const {
    // at throws std::out_of_range for an index at or past CertificateCount; the key calls do the
    // same through KeyFor.
    return contents_->certs.at(index);
}

bool PfxStore::HasPrivateKey(size_t index) const {
    return contents_->KeyFor(index) != nullptr;
}

uint32_t PfxStore::ExportPrivateKeyBlob(size_t index, SecureBytes* blob) const {
    const EVP_PKEY* key = contents_->KeyFor(index);
    if (key == nullptr) return kPfxErrNoKey;
    const int bits = EVP_PKEY_get_bits(key);
    // full is the modulus length in bytes and half the length of each prime-sized part: 2048 bits
    // give 256 and 128.
    const size_t full = static_cast<size_t>(bits) / 8, half = full / 2;
    struct Part {
        const char* name;
        size_t len;
    };
    const Part parts[] = {
        {OSSL_PKEY_PARAM_RSA_N, full},         {OSSL_PKEY_PARAM_RSA_FACTOR1, half},
        {OSSL_PKEY_PARAM_RSA_FACTOR2, half},   {OSSL_PKEY_PARAM_RSA_EXPONENT1, half},
        {OSSL_PKEY_PARAM_RSA_EXPONENT2, half}, {OSSL_PKEY_PARAM_RSA_COEFFICIENT1, half},
        {OSSL_PKEY_PARAM_RSA_D, full},
    };
    BIGNUM* eRaw = nullptr;
    if (EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_E, &eRaw) != 1) return kPfxErrNoKey;
    BnPtr e(eRaw);
    SecureBytes out;
    // A 20-byte header, n and d at full length, and five half-length parts make 1172 bytes for
    // 2048 bits. Reserving that exact size means the buffer never reallocates while key bytes go
    // in.
    out.reserve(20 + 2 * full + 5 * half);
    const auto put32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    // Type, version and two zero bytes come first, then algorithm, magic, bit length and public
    // exponent as little-endian 32-bit words.
    out.insert(out.end(), {kBlobPrivateKey, kBlobVersion, 0, 0});
    put32(kAlgRsaKeyExchange);
    put32(kMagicRsaPrivate);
    put32(static_cast<uint32_t>(bits));
    // KeyFor admitted only exponents of at most 32 bits, so the word holds it whole.
    put32(static_cast<uint32_t>(BN_get_word(e.get())));
    for (const Part& part : parts) {
        BIGNUM* raw = nullptr;
        if (EVP_PKEY_get_bn_param(key, part.name, &raw) != 1) return kPfxErrNoKey;
        BnSecretPtr bn(raw);
        const size_t at = out.size();
        out.resize(at + part.len);
        // Each part is written little-endian and zero-padded to its fixed length; a value too long
        // for its slot fails the export.
        if (BN_bn2lebinpad(bn.get(), out.data() + at, static_cast<int>(part.len)) < 0) {
            return kPfxErrNoKey;
        }
    }
    // blob changes only on success; on any failure it is left as it was.
    blob->swap(out);
    return 0;
}

}  // namespace zr::platform
