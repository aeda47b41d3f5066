// OpenSSL objects owned by std::unique_ptr with their free function, so that
// every early return releases them.
#pragma once

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/params.h>
#include <openssl/pkcs12.h>
#include <openssl/pkcs7.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

namespace zr {

// Stateless deleter: the free function is part of the type, so a holder carries no function
// pointer of its own, and each alias below fixes which OpenSSL routine releases its object.
template <typename T, void (*Free)(T*)>
struct OsslDeleter {
    // unique_ptr calls its deleter only when the pointer it holds is not null, so Free never
    // receives a null from here, and an empty holder going out of scope does nothing.
    void operator()(T* p) const { Free(p); }
};

// Both the type and the free function make the alias. Two holders of one type with different
// functions, such as BnPtr and BnSecretPtr over BIGNUM, are therefore distinct types, and neither
// can be moved into the other, so a secret number cannot drop its wiping by accident.
template <typename T, void (*Free)(T*)>
using OsslPtr = std::unique_ptr<T, OsslDeleter<T, Free>>;

using BnPtr = OsslPtr<BIGNUM, BN_free>;
using BnCtxPtr = OsslPtr<BN_CTX, BN_CTX_free>;
using BnMontCtxPtr = OsslPtr<BN_MONT_CTX, BN_MONT_CTX_free>;
using EcGroupPtr = OsslPtr<EC_GROUP, EC_GROUP_free>;
using EcPointPtr = OsslPtr<EC_POINT, EC_POINT_free>;
using EvpPkeyPtr = OsslPtr<EVP_PKEY, EVP_PKEY_free>;
using EvpPkeyCtxPtr = OsslPtr<EVP_PKEY_CTX, EVP_PKEY_CTX_free>;
using EvpMdCtxPtr = OsslPtr<EVP_MD_CTX, EVP_MD_CTX_free>;
using EvpCipherCtxPtr = OsslPtr<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>;
using X509Ptr = OsslPtr<X509, X509_free>;
using BioPtr = OsslPtr<BIO, BIO_free_all>;
using EcdsaSigPtr = OsslPtr<ECDSA_SIG, ECDSA_SIG_free>;
using Pkcs7Ptr = OsslPtr<PKCS7, PKCS7_free>;
using Asn1ObjectPtr = OsslPtr<ASN1_OBJECT, ASN1_OBJECT_free>;
using X509ReqPtr = OsslPtr<X509_REQ, X509_REQ_free>;
using X509NamePtr = OsslPtr<X509_NAME, X509_NAME_free>;
using X509AlgorPtr = OsslPtr<X509_ALGOR, X509_ALGOR_free>;
using Asn1BitStringPtr = OsslPtr<ASN1_BIT_STRING, ASN1_BIT_STRING_free>;
using X509ExtensionPtr = OsslPtr<X509_EXTENSION, X509_EXTENSION_free>;
using Pkcs8Ptr = OsslPtr<PKCS8_PRIV_KEY_INFO, PKCS8_PRIV_KEY_INFO_free>;
using Asn1TypePtr = OsslPtr<ASN1_TYPE, ASN1_TYPE_free>;
using Asn1IntegerPtr = OsslPtr<ASN1_INTEGER, ASN1_INTEGER_free>;
using Asn1OctetStringPtr = OsslPtr<ASN1_OCTET_STRING, ASN1_OCTET_STRING_free>;
using Asn1StringPtr = OsslPtr<ASN1_STRING, ASN1_STRING_free>;
using ParamBldPtr = OsslPtr<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free>;
using ParamPtr = OsslPtr<OSSL_PARAM, OSSL_PARAM_free>;
using SslPtr = OsslPtr<SSL, SSL_free>;
using SslCtxPtr = OsslPtr<SSL_CTX, SSL_CTX_free>;

// Memory OpenSSL allocated for the caller: the output of an i2d_ function,
// the text of BN_bn2hex or X509_NAME_oneline.
template <typename T>
void OsslFree(T* p) {
    // These blocks came from OpenSSL's allocator, so they go back through OPENSSL_free rather than
    // free or delete.
    OPENSSL_free(p);
}
using OsslBytesPtr = OsslPtr<unsigned char, OsslFree<unsigned char>>;
using OsslTextPtr = OsslPtr<char, OsslFree<char>>;

// PKCS#12 files and the stacks their unpacking hands out.
inline void FreePkcs7Stack(STACK_OF(PKCS7) * s) {
    // pop_free releases every PKCS7 in the stack with PKCS7_free and then the stack itself, so
    // whoever holds the stack also owns its elements; an element meant to outlive the stack has to
    // be taken out of it first.
    sk_PKCS7_pop_free(s, PKCS7_free);
}
inline void FreeSafeBagStack(STACK_OF(PKCS12_SAFEBAG) * s) {
    // The same rule for safe bags: each bag is freed with the stack.
    sk_PKCS12_SAFEBAG_pop_free(s, PKCS12_SAFEBAG_free);
}
using Pkcs12Ptr = OsslPtr<PKCS12, PKCS12_free>;
using Pkcs7StackPtr = OsslPtr<STACK_OF(PKCS7), FreePkcs7Stack>;
using SafeBagStackPtr = OsslPtr<STACK_OF(PKCS12_SAFEBAG), FreeSafeBagStack>;

// Big numbers that held secrets are wiped when freed.
using BnSecretPtr = OsslPtr<BIGNUM, BN_clear_free>;

}  // namespace zr
