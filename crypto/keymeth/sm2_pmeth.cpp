// The SM2 public-key operation method (key id 408). Its failures are queued
// in the module's SM2 EC library.
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/objects.h>

#include <climits>
#include <cstring>
#include <new>
#include <utility>

#include "base/OsslPtr.h"
#include "crypto/ec/sm2_enc.h"
#include "crypto/err/gm_err.h"
#include "crypto/keymeth/sm2_keymeth.h"
#include "crypto/keymeth/sm2_keymeth_internal.h"
#include "crypto/objects/gm_objects.h"
#include "crypto/sm2dsa/sm2_key.h"
#include "crypto/sm2dsa/sm2dsa.h"

namespace zr::gm::keymeth {
namespace {

// The operation context's data.
struct PkeyData {
    // Owned group; Paramgen copies it into each new key, and Copy duplicates it rather than
    // sharing it.
    EcGroupPtr genGroup;  // set by the paramgen curve control
    // Null means SM3 to DigestType; set only through EVP_PKEY_CTRL_MD, which admits just the
    // digests DigestAccepted lists.
    const EVP_MD* md = nullptr;
};

PkeyData* Data(EVP_PKEY_CTX* ctx) {
    return static_cast<PkeyData*>(EVP_PKEY_CTX_get_data(ctx));
}

// The digest a signature names: the context's, or SM3.
int DigestType(EVP_PKEY_CTX* ctx) {
    const PkeyData* d = Data(ctx);
    return d != nullptr && d->md != nullptr ? EVP_MD_get_type(d->md) : NID_sm3;
}

int Init(EVP_PKEY_CTX* ctx) {
    // nothrow new, so an allocation failure is reported to OpenSSL as 0 instead of an exception
    // thrown through its C frames.
    auto* d = new (std::nothrow) PkeyData();
    if (d == nullptr) {
        GM_SM2EC_ERR("pkey_sm2_init", GM_R_MALLOC_FAILURE);
        return 0;
    }
    EVP_PKEY_CTX_set_data(ctx, d);
    return 1;
}

void Cleanup(EVP_PKEY_CTX* ctx) {
    PkeyData* d = Data(ctx);
    if (d == nullptr) return;
    delete d;
    // Clearing the pointer keeps a second Cleanup, or a later Data call, from reaching the freed
    // struct.
    EVP_PKEY_CTX_set_data(ctx, nullptr);
}

// OpenSSL gives the copy no data of its own before calling this.
int Copy(EVP_PKEY_CTX* dst, const EVP_PKEY_CTX* src) {
    // Init gives dst a fresh PkeyData first, so dst owns data of its own even when src has none.
    if (Init(dst) != 1) return 0;
    const PkeyData* s = Data(const_cast<EVP_PKEY_CTX*>(src));
    PkeyData* d = Data(dst);
    if (s == nullptr) return 1;
    if (s->genGroup) {
        // A deep copy: each context frees its own group in Cleanup, so sharing the pointer would
        // free it twice.
        d->genGroup.reset(EC_GROUP_dup(s->genGroup.get()));
        if (!d->genGroup) return 0;
    }
    d->md = s->md;
    return 1;
}

int Paramgen(EVP_PKEY_CTX* ctx, EVP_PKEY* pkey) {
    const PkeyData* d = Data(ctx);
    if (d == nullptr || !d->genGroup) {
        GM_SM2EC_ERR("pkey_sm2_paramgen", GM_R_NO_PARAMETERS_SET);
        return 0;
    }
    // The key gets only the group, no key pair; Keygen later reads that group back from the
    // context's key.
    EcKeyPtr ec(EC_KEY_new());
    if (!ec || EC_KEY_set_group(ec.get(), d->genGroup.get()) != 1) return 0;
    return AssignKey(pkey, std::move(ec));
}

int Keygen(EVP_PKEY_CTX* ctx, EVP_PKEY* pkey) {
    // The parameters come from the key the context was made with, for example one that Paramgen
    // filled.
    const EC_KEY* params = EcKeyOf(EVP_PKEY_CTX_get0_pkey(ctx));
    const EC_GROUP* group = params != nullptr ? EC_KEY_get0_group(params) : nullptr;
    if (group == nullptr) {
        GM_SM2EC_ERR("pkey_sm2_keygen", GM_R_NO_PARAMETERS_SET);
        return 0;
    }
    EcKeyPtr ec(EC_KEY_new());
    if (!ec || EC_KEY_set_group(ec.get(), group) != 1) return 0;
    EC_KEY* key = ec.get();
    if (AssignKey(pkey, std::move(ec)) != 1) return 0;
    return EC_KEY_generate_key(key);
}

int Sign(EVP_PKEY_CTX* ctx, unsigned char* sig, size_t* siglen, const unsigned char* tbs,
         size_t tbslen) {
    const EVP_PKEY* pkey = EVP_PKEY_CTX_get0_pkey(ctx);
    const int size = SM2DSA_size(pkey);
    // A null buffer is the size query: SM2DSA_size's maximum is reported without signing.
    if (sig == nullptr) {
        *siglen = static_cast<size_t>(size);
        return 1;
    }
    if (*siglen < static_cast<size_t>(size)) {
        GM_SM2EC_ERR("pkey_sm2_sign", GM_R_BUFFER_TOO_SMALL);
        return 0;
    }
    // SM2DSA_sign takes an int length, so larger input fails instead of being truncated.
    if (tbslen > INT_MAX) return 0;
    unsigned int len = 0;
    const int ret = SM2DSA_sign(DigestType(ctx), tbs, static_cast<int>(tbslen), sig, &len, pkey);
    // Failures pass through unchanged; on success *siglen becomes the actual length, which may be
    // below the queried maximum.
    if (ret <= 0) return ret;
    *siglen = len;
    return 1;
}

int Verify(EVP_PKEY_CTX* ctx, const unsigned char* sig, size_t siglen, const unsigned char* tbs,
           size_t tbslen) {
    // -1 rather than 0, since the verify convention keeps 0 for a signature that does not match.
    if (tbslen > INT_MAX || siglen > INT_MAX) return -1;
    return SM2DSA_verify(DigestType(ctx), tbs, static_cast<int>(tbslen), sig,
                         static_cast<int>(siglen), EVP_PKEY_CTX_get0_pkey(ctx));
}

int Encrypt(EVP_PKEY_CTX* ctx, unsigned char* out, size_t* outlen, const unsigned char* in,
            size_t inlen) {
    return sm2_encrypt(in, inlen, out, outlen, EVP_PKEY_CTX_get0_pkey(ctx));
}

int Decrypt(EVP_PKEY_CTX* ctx, unsigned char* out, size_t* outlen, const unsigned char* in,
            size_t inlen) {
    return sm2_decrypt(in, inlen, out, outlen, EVP_PKEY_CTX_get0_pkey(ctx));
}

int Derive(EVP_PKEY_CTX* ctx, unsigned char* key, size_t* keylen) {
    // Both keys must have base type EVP_PKEY_EC; EcKeyOf gives null for any other type and for a
    // missing peer.
    const EC_KEY* own = EcKeyOf(EVP_PKEY_CTX_get0_pkey(ctx));
    const EC_KEY* peer = EcKeyOf(EVP_PKEY_CTX_get0_peerkey(ctx));
    if (own == nullptr || peer == nullptr) {
        GM_SM2EC_ERR("pkey_sm2_derive", GM_R_KEYS_NOT_SET);
        return 0;
    }
    if (key == nullptr) {
        *keylen = (static_cast<size_t>(EC_GROUP_get_degree(EC_KEY_get0_group(own))) + 7) / 8;
        return 1;
    }
    // With no KDF, ECDH_compute_key writes the raw shared secret, at most *keylen bytes, and
    // returns the count written.
    const int ret = ECDH_compute_key(key, *keylen, EC_KEY_get0_public_key(peer), own, nullptr);
    if (ret < 0) return ret;
    *keylen = static_cast<size_t>(ret);
    return 1;
}

// The digests a caller may set through EVP_PKEY_CTRL_MD; any other, or a null digest, is refused.
bool DigestAccepted(int nid) {
    switch (nid) {
        case NID_sha1:
        case NID_ecdsa_with_SHA1:
        case NID_sha224:
        case NID_sha256:
        case NID_sha384:
        case NID_sha512:
        case NID_sm3:
            return true;
        default:
            return false;
    }
}

// Returns 1 when done, 0 on failure, and -2 for a control this method does not handle, which
// OpenSSL reports as unsupported.
int Ctrl(EVP_PKEY_CTX* ctx, int type, int p1, void* p2) {
    PkeyData* d = Data(ctx);
    if (d == nullptr) return 0;
    switch (type) {
        case EVP_PKEY_CTRL_MD: {
            const auto* md = static_cast<const EVP_MD*>(p2);
            if (md == nullptr || !DigestAccepted(EVP_MD_get_type(md))) {
                GM_SM2EC_ERR("pkey_sm2_ctrl", GM_R_INVALID_DIGEST_TYPE);
                return 0;
            }
            d->md = md;
            return 1;
        }
        // Accepted as no-ops so OpenSSL's peer-key, digest-init and PKCS#7/CMS signing steps
        // proceed; Derive reads the peer key from the context itself.
        case EVP_PKEY_CTRL_PEER_KEY:
        case EVP_PKEY_CTRL_PKCS7_SIGN:
        case EVP_PKEY_CTRL_DIGESTINIT:
        case EVP_PKEY_CTRL_CMS_SIGN:
            return 1;
        case EVP_PKEY_CTRL_SM2_PARAMGEN_CURVE_NID: {
            // p1 carries the curve NID; reset frees any group an earlier call set.
            EC_GROUP* group = GroupByCurveNid(p1);
            if (group == nullptr) {
                GM_SM2EC_ERR("pkey_sm2_ctrl", GM_R_INVALID_CURVE);
                return 0;
            }
            d->genGroup.reset(group);
            return 1;
        }
        default:
            // PKCS#7 encrypt and decrypt (3, 4) among them: the module
            // builds SM2 envelopes itself.
            return -2;
    }
}

int CtrlStr(EVP_PKEY_CTX* ctx, const char* type, const char* value) {
    // Only this one text control is known; any other gets -2.
    if (type == nullptr || std::strcmp(type, "sm2_paramgen_curve") != 0) return -2;
    int nid = value != nullptr ? OBJ_sn2nid(value) : NID_undef;
    if (nid == NID_undef && value != nullptr) nid = OBJ_ln2nid(value);
    if (nid == NID_undef) {
        GM_SM2EC_ERR("pkey_sm2_ctrl_str", GM_R_INVALID_CURVE);
        return 0;
    }
    // Sent through EVP_PKEY_CTX_ctrl so OpenSSL checks the key type and that the context is doing
    // paramgen before Ctrl sees the numeric control.
    return EVP_PKEY_CTX_ctrl(ctx, EVP_PKEY_EC, EVP_PKEY_OP_PARAMGEN,
                             EVP_PKEY_CTRL_SM2_PARAMGEN_CURVE_NID, nid, nullptr);
}

}  // namespace

EC_GROUP* GroupByCurveNid(int nid) {
    if (nid == NID_undef) return nullptr;
    // The example curve has no OpenSSL curve name, so it is built from its parameters;
    // gm_nid_from_ossl recognises its NID only after gm_obj_register gave it one.
    if (gm_nid_from_ossl(nid) == GM_NID_sm2_256v1) return gm_group_new(GM_NID_sm2_256v1);
    return EC_GROUP_new_by_curve_name(nid);
}

const EC_KEY* EcKeyOf(const EVP_PKEY* pkey) {
    // Any key whose base type is not EVP_PKEY_EC gives null without calling EVP_PKEY_get0_EC_KEY.
    if (pkey == nullptr || EVP_PKEY_get_base_id(pkey) != EVP_PKEY_EC) return nullptr;
    return EVP_PKEY_get0_EC_KEY(pkey);
}

EVP_PKEY_METHOD* MakePkeyMethod(int id) {
    EVP_PKEY_METHOD* m = EVP_PKEY_meth_new(id, 0);
    if (m == nullptr) return nullptr;
    EVP_PKEY_meth_set_init(m, Init);
    EVP_PKEY_meth_set_copy(m, Copy);
    EVP_PKEY_meth_set_cleanup(m, Cleanup);
    EVP_PKEY_meth_set_paramgen(m, nullptr, Paramgen);
    EVP_PKEY_meth_set_keygen(m, nullptr, Keygen);
    EVP_PKEY_meth_set_sign(m, nullptr, Sign);
    EVP_PKEY_meth_set_verify(m, nullptr, Verify);
    EVP_PKEY_meth_set_encrypt(m, nullptr, Encrypt);
    EVP_PKEY_meth_set_decrypt(m, nullptr, Decrypt);
    EVP_PKEY_meth_set_derive(m, nullptr, Derive);
    EVP_PKEY_meth_set_ctrl(m, Ctrl, CtrlStr);
    return m;
}

}  // namespace zr::gm::keymeth
