// The service's TLS context, read back from the context itself: the
// protocol versions the library offers, no renegotiation a client starts,
// buffers released between records, plaintext wiped, a close without an
// alert taken as the end of the data.
#include <gtest/gtest.h>
#include <openssl/ssl.h>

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

// Types 1 to 3 named single versions the server never asks for: no method.
TEST(ServerTls, OnlyTheVersionFlexibleMethod) {
    for (int type : {1, 2, 3, 4, -1}) {
        SslCtxPtr ctx(CreateServerContext(type));
        EXPECT_EQ(ctx, nullptr) << type;
    }
}

}  // namespace
}  // namespace zr
