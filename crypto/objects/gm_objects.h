// The GM objects: names and OIDs of the national algorithms, curves and
// PKCS#7 content types, under the module's own fixed numbers (920 to 938) so
// that every user shares one set of constants. The numbers are not OpenSSL
// NIDs: where OpenSSL knows an object with the same OID, gm_nid_to_ossl gives
// its NID. The others exist only here until the extension's start-up call
// registers them with OpenSSL (gm_obj_register); from then on OpenSSL finds
// them by name and OID under numbers of its own choosing, which
// gm_nid_to_ossl gives.
#pragma once

#include <openssl/asn1.h>
#include <openssl/ec.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/ByteReader.h"

namespace zr::gm {

enum GmNid : int {
    GM_NID_undef = 0,
    GM_NID_sm3 = 920,
    GM_NID_sm4 = 921,
    GM_NID_sm2_sm3 = 922,
    GM_NID_sm1 = 923,
    GM_NID_ssf33 = 924,
    GM_NID_sm2dsa = 925,
    GM_NID_sm2dh = 926,
    GM_NID_sm2enc = 927,
    GM_NID_sm3WithSM2 = 928,
    GM_NID_sha1WithSM2 = 929,
    GM_NID_sm2_256 = 930,    // the recommended curve (OpenSSL's "SM2")
    GM_NID_sm2_256v1 = 931,  // the example curve of the standard's worked examples
    GM_NID_sm2_pkcs7 = 932,
    GM_NID_sm2_pkcs7_data = 933,
    GM_NID_sm2_pkcs7_signedData = 934,
    GM_NID_sm2_pkcs7_envelopedData = 935,
    GM_NID_sm2_pkcs7_signedAndEnvelopedData = 936,
    GM_NID_sm2_pkcs7_encryptedData = 937,
    GM_NID_sm2_pkcs7_keyAgreementInf = 938,
};

constexpr int GM_NID_first = GM_NID_sm3;
constexpr int GM_NID_last = GM_NID_sm2_pkcs7_keyAgreementInf;

struct GmObject {
    int nid;
    const char* sn;
    const char* ln;
    const char* oid;  // dotted text
    int osslNid;      // OpenSSL's object with the same OID, or NID_undef
};

// The entry of a GM number, or null.
const GmObject* gm_obj_get(int nid);

// Lookups; GM_NID_undef when nothing matches. Names are compared exactly.
int gm_obj_sn2nid(std::string_view sn);
int gm_obj_ln2nid(std::string_view ln);
// A short name, a long name or dotted OID text.
int gm_obj_txt2nid(std::string_view text);
// The OID's DER content octets (no tag or length).
int gm_obj_der2nid(ByteView der);
int gm_obj_obj2nid(const ASN1_OBJECT* obj);

// The OID's DER content octets; empty for an unknown number.
ByteView gm_obj_der(int nid);
// A new ASN1_OBJECT for the number (OpenSSL's own where it has one); the
// caller frees it with ASN1_OBJECT_free. Null for an unknown number.
ASN1_OBJECT* gm_obj_new(int nid);

// OpenSSL's number of the object (its own, or the one it gave at
// registration), NID_undef when it has none; and back.
int gm_nid_to_ossl(int nid);
int gm_nid_from_ossl(int osslNid);

// Registers with OpenSSL (OBJ_create) every object it lacks, and enters the
// GM names of the objects it has as aliases of its numbers (OBJ_add_object);
// where a short or long name is already OpenSSL's, that name keeps OpenSSL's
// object. Repeating it changes nothing. False when OpenSSL refuses one.
bool gm_obj_register();

// Signature algorithms: sm3WithSM2 is SM3 with an elliptic-curve key
// (id-ecPublicKey, OpenSSL NID 408). Digest numbers are GM numbers (920),
// key types OpenSSL NIDs.
bool gm_find_sigid_by_algs(int digestNid, int pkeyNid, int* sigNid);
bool gm_find_sigid_algs(int sigNid, int* digestNid, int* pkeyNid);

// The group of a GM curve: GM_NID_sm2_256 as OpenSSL's named SM2 curve,
// GM_NID_sm2_256v1 as an explicit prime-field group. Null for other numbers.
EC_GROUP* gm_group_new(int curveNid);

// GM_NID_sm2_256 or GM_NID_sm2_256v1 when the group is one of the GM curves
// (by name or by parameters), else GM_NID_undef.
int gm_group_curve(const EC_GROUP* group);

}  // namespace zr::gm
