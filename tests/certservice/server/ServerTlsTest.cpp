// The service's TLS context, read back from the context itself: the
// protocol versions the library offers, TLS 1.2 with suites of
// authenticated encryption alone, no renegotiation a client starts,
// buffers released between records, plaintext wiped, a close without an
// alert taken as the end of the data.
#include <gtest/gtest.h>
#include <openssl/obj_mac.h>
#include <openssl/ssl.h>

#include <set>
#include <string>

#include "base/OsslPtr.h"
#include "certservice/server/ServerTls.h"

namespace zr {
namespace {

using SslCtxPtr = OsslPtr<SSL_CTX, SSL_CTX_free>;

TEST(ServerTls, ContextSettingsReadBack) {
    SslCtxPtr ours(CreateServerContext(0));
    ASSERT_NE(ours, nullptr);
    // The library's own server context, as it comes: what "every version
    // the library offers" and "its defaults" are on this machine.
    SslCtxPtr plain(SSL_CTX_new(TLS_server_method()));
    ASSERT_NE(plain, nullptr);

    // Protocol versions: no bound of ours on either side.
    EXPECT_EQ(SSL_CTX_get_min_proto_version(ours.get()),
              SSL_CTX_get_min_proto_version(plain.get()));
    EXPECT_EQ(SSL_CTX_get_max_proto_version(ours.get()),
              SSL_CTX_get_max_proto_version(plain.get()));
    // Options: the library's, and exactly two of ours.
    const uint64_t options = SSL_CTX_get_options(ours.get());
    EXPECT_EQ(options, SSL_CTX_get_options(plain.get()) | SSL_OP_IGNORE_UNEXPECTED_EOF |
                           SSL_OP_CLEANSE_PLAINTEXT);
    // Renegotiation: never one a client starts, never the unsafe legacy one.
    EXPECT_EQ(options & SSL_OP_ALLOW_CLIENT_RENEGOTIATION, 0u);
    EXPECT_EQ(options & SSL_OP_ALLOW_UNSAFE_LEGACY_RENEGOTIATION, 0u);
    // Modes: buffers given back while a connection waits.
    EXPECT_EQ(SSL_CTX_get_mode(ours.get()),
              SSL_CTX_get_mode(plain.get()) | SSL_MODE_RELEASE_BUFFERS);
    // No client certificate is asked for before the credentials are loaded.
    EXPECT_EQ(SSL_CTX_get_verify_mode(ours.get()), SSL_VERIFY_NONE);
}

bool IsTls13(const SSL_CIPHER* suite) {
    return std::string(SSL_CIPHER_get_version(suite)) == "TLSv1.3";
}

// The suites of each version, by name: TLS 1.3's, and those of the
// versions before it.
struct Suites {
    std::set<std::string> tls13, older;
};
Suites SuitesOf(const SSL_CTX* context) {
    Suites suites;
    const STACK_OF(SSL_CIPHER)* list = SSL_CTX_get_ciphers(context);
    for (int i = 0; i < sk_SSL_CIPHER_num(list); ++i) {
        const SSL_CIPHER* suite = sk_SSL_CIPHER_value(list, i);
        (IsTls13(suite) ? suites.tls13 : suites.older).insert(SSL_CIPHER_get_name(suite));
    }
    return suites;
}

// TLS 1.2 offers the suites of authenticated encryption with an ephemeral
// elliptic-curve key exchange, no CBC suite; TLS 1.3 the library's own.
TEST(ServerTls, Tls12SuitesAuthenticatedEncryptionOnly) {
    SslCtxPtr ours(CreateServerContext(0));
    ASSERT_NE(ours, nullptr);
    SslCtxPtr plain(SSL_CTX_new(TLS_server_method()));
    ASSERT_NE(plain, nullptr);
    const Suites suites = SuitesOf(ours.get());
    EXPECT_EQ(suites.older,
              (std::set<std::string>{
                  "ECDHE-ECDSA-AES128-GCM-SHA256", "ECDHE-RSA-AES128-GCM-SHA256",
                  "ECDHE-ECDSA-AES256-GCM-SHA384", "ECDHE-RSA-AES256-GCM-SHA384",
                  "ECDHE-ECDSA-CHACHA20-POLY1305", "ECDHE-RSA-CHACHA20-POLY1305"}));
    const STACK_OF(SSL_CIPHER)* list = SSL_CTX_get_ciphers(ours.get());
    for (int i = 0; i < sk_SSL_CIPHER_num(list); ++i) {
        const SSL_CIPHER* suite = sk_SSL_CIPHER_value(list, i);
        SCOPED_TRACE(SSL_CIPHER_get_name(suite));
        EXPECT_EQ(SSL_CIPHER_is_aead(suite), 1);
        if (!IsTls13(suite)) {
            EXPECT_EQ(SSL_CIPHER_get_kx_nid(suite), NID_kx_ecdhe);
        }
    }
    EXPECT_EQ(suites.tls13, SuitesOf(plain.get()).tls13);
    EXPECT_FALSE(suites.tls13.empty());
}

// Types 1 to 3 named single versions the server never asks for: no method.
TEST(ServerTls, OnlyTheVersionFlexibleMethod) {
    for (int type : {1, 2, 3, 4, -1}) {
        SslCtxPtr ctx(CreateServerContext(type));
        EXPECT_EQ(ctx, nullptr) << type;
    }
}

}  // namespace
}  // namespace zr
