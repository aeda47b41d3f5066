// SM2 against OpenSSL's, both ways, under the fixed key of FuzzSm2Key.h.
// The first octet picks:
//   0 sign: what we sign OpenSSL verifies, and what OpenSSL signs we verify
//   1 verify: a DER signature and a message from the input; both sides must
//     give the same answer
//   2 encrypt: what we encrypt (in one step, and streamed in the steps the
//     input asks for, empty and short ones included) OpenSSL decrypts to the
//     message, and what OpenSSL encrypts we decrypt
//   3 decrypt: a ciphertext C1 || C3 || C2 from the input; both sides must
//     give the same answer and the same plaintext
// Signatures use SM3 and the default signer identity. OpenSSL's ciphertext
// is the DER SEQUENCE { x, y, C3, C2 }; ours the same numbers laid end to
// end. We differ from OpenSSL only where the contract refuses an empty
// message (ZrSm2SignMsg, ZrSm2EncWithMode: ZR_ERR_INVALID_PARAM) or an empty
// plaintext (decryption: its key stream is all zero); any other
// disagreement stops the run.
#include <openssl/evp.h>

#include <cstring>

#include "ZrDer.h"
#include "ZrError.h"
#include "ZrHash.h"
#include "ZrSm2.h"
#include "base/DerReader.h"
#include "base/DerWriter.h"
#include "tests/fuzz/FuzzOpenssl.h"
#include "tests/fuzz/FuzzSm2Key.h"

namespace {

using zr::ByteView;
using zr::fuzz::Bytes;
using zr::fuzz::Disagree;
using zr::fuzz::kSm2D;
using zr::fuzz::kSm2X;
using zr::fuzz::kSm2Y;

EVP_PKEY* Key() {
    static const zr::EvpPkeyPtr key = zr::fuzz::Sm2Evp(kSm2D, kSm2X, kSm2Y);
    return key.get();
}

// ---- Signatures ----

bool OurVerify(ByteView sig, ByteView msg) {
    uint8_t rs[64], za[32], e[32];
    uint32_t rsLen = sizeof rs;
    if (sig.empty() || ZrDerDecodeSm2Signature(sig.data(), static_cast<uint32_t>(sig.size()), rs,
                                               &rsLen) != ZR_OK) {
        return false;
    }
    FUZZ_CHECK(ZrSm2GetZa(zr::fuzz::kSm2Id, kSm2X, kSm2Y, za) == ZR_OK);
    Bytes zm(za, za + 32);
    zm.insert(zm.end(), msg.begin(), msg.end());
    FUZZ_CHECK(ZrHashData(ZR_HASH_SM3, zm.data(), static_cast<uint32_t>(zm.size()), e) == 32);
    return ZrSm2Verify(kSm2X, kSm2Y, e, rs, rs + 32) == ZR_OK;
}

bool TheirVerify(ByteView sig, ByteView msg) {
    zr::EvpMdCtxPtr ctx = zr::fuzz::SignCtx(Key(), EVP_sm3(), true);
    return EVP_DigestVerify(ctx.get(), sig.data(), sig.size(), msg.data(), msg.size()) == 1;
}

void SignBothWays(ByteView msg) {
    uint8_t rs[64], der[80];
    uint32_t rsLen = sizeof rs, derLen = sizeof der;
    const uint32_t rc =
        ZrSm2SignMsg(kSm2D, msg.data(), static_cast<uint32_t>(msg.size()), rs, &rsLen);
    if (msg.empty()) {
        if (rc != ZR_ERR_INVALID_PARAM) Disagree("our signature of nothing", true, true);
    } else {
        FUZZ_CHECK(rc == ZR_OK);
        FUZZ_CHECK(ZrDerEncodeSm2Signature(rs, 64, der, &derLen) == ZR_OK);
        if (!TheirVerify(ByteView(der, derLen), msg)) Disagree("our signature", true, false);
    }
    zr::EvpMdCtxPtr ctx = zr::fuzz::SignCtx(Key(), EVP_sm3(), false);
    Bytes sig(80);
    size_t sigLen = sig.size();
    FUZZ_CHECK(EVP_DigestSign(ctx.get(), sig.data(), &sigLen, msg.data(), msg.size()) == 1);
    if (!OurVerify(ByteView(sig.data(), sigLen), msg)) Disagree("OpenSSL's signature", false, true);
}

void VerifyBoth(ByteView in) {
    if (in.empty()) return;
    const size_t n = in[0];
    if (in.size() < 1 + n) return;
    const ByteView sig = in.Sub(1, n), msg = in.Sub(1 + n);
    const bool ours = OurVerify(sig, msg), theirs = TheirVerify(sig, msg);
    if (ours != theirs) Disagree("verification", ours, theirs);
}

// ---- Encryption ----

// OpenSSL's ciphertext form of C1 || C3 || C2.
Bytes ToDer(ByteView c1c3c2) {
    auto integer = [](ByteView v) {
        size_t i = 0;
        while (i + 1 < v.size() && v[i] == 0) ++i;
        Bytes c;
        if ((v[i] & 0x80) != 0) c.push_back(0);
        c.insert(c.end(), v.begin() + i, v.end());
        return c;
    };
    zr::ByteWriter body;
    zr::DerPut(&body, 0x02, integer(c1c3c2.Sub(0, 32)));
    zr::DerPut(&body, 0x02, integer(c1c3c2.Sub(32, 32)));
    zr::DerPut(&body, 0x04, c1c3c2.Sub(64, 32));
    zr::DerPut(&body, 0x04, c1c3c2.Sub(96));
    zr::ByteWriter out;
    zr::DerPut(&out, 0x30, body.bytes());
    return out.Take();
}

// C1 || C3 || C2 of OpenSSL's DER ciphertext.
Bytes FromDer(ByteView der) {
    zr::DerReader seq;
    ByteView x, y, c3, c2;
    FUZZ_CHECK(zr::DerEnterWhole(der, 0x30, &seq) && seq.ReadUnsigned(&x) && seq.ReadUnsigned(&y) &&
               seq.Read(0x04, &c3) && seq.Read(0x04, &c2) && seq.AtEnd());
    FUZZ_CHECK(x.size() <= 32 && y.size() <= 32 && c3.size() == 32);
    Bytes out(64, 0);
    std::memcpy(out.data() + 32 - x.size(), x.data(), x.size());
    std::memcpy(out.data() + 64 - y.size(), y.data(), y.size());
    out.insert(out.end(), c3.begin(), c3.end());
    out.insert(out.end(), c2.begin(), c2.end());
    return out;
}

bool TheirDecrypt(ByteView der, Bytes* plain) {
    zr::EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new(Key(), nullptr));
    FUZZ_CHECK(ctx != nullptr && EVP_PKEY_decrypt_init(ctx.get()) == 1);
    size_t len = der.size();
    plain->assign(len, 0);
    if (EVP_PKEY_decrypt(ctx.get(), plain->data(), &len, der.data(), der.size()) != 1) {
        return false;
    }
    plain->resize(len);
    return true;
}

bool OurDecrypt(ByteView c1c3c2, Bytes* plain) {
    plain->assign(c1c3c2.size() + 1, 0);
    auto len = static_cast<uint32_t>(plain->size());
    if (ZrSm2DecWithMode(kSm2D, c1c3c2.data(), static_cast<uint32_t>(c1c3c2.size()), plain->data(),
                         &len, ZR_SM2_C1C3C2) != ZR_OK) {
        return false;
    }
    plain->resize(len);
    return true;
}

// Our streamed encryption in the given steps (all but the last non-final),
// as C1 || C3 || C2.
Bytes OurStreamed(ByteView msg, const std::vector<size_t>& steps) {
    ZrSm2EncCtx ctx{};
    Bytes c1c2c3;
    size_t at = 0;
    for (size_t i = 0; i < steps.size(); ++i) {
        const uint32_t final = i + 1 == steps.size() ? 1 : 0;
        uint32_t len = 0;
        FUZZ_CHECK(ZrSm2EncEx(kSm2X, kSm2Y, final, &ctx, msg.data() + at,
                              static_cast<uint32_t>(steps[i]), nullptr, &len) == ZR_OK);
        Bytes piece(len);
        FUZZ_CHECK(ZrSm2EncEx(kSm2X, kSm2Y, final, &ctx, msg.data() + at,
                              static_cast<uint32_t>(steps[i]), piece.data(), &len) == ZR_OK);
        FUZZ_CHECK(len == piece.size());
        c1c2c3.insert(c1c2c3.end(), piece.begin(), piece.end());
        at += steps[i];
    }
    FUZZ_CHECK(c1c2c3.size() == msg.size() + 96);
    Bytes out(c1c2c3.begin(), c1c2c3.begin() + 64);
    out.insert(out.end(), c1c2c3.end() - 32, c1c2c3.end());
    out.insert(out.end(), c1c2c3.begin() + 64, c1c2c3.end() - 32);
    return out;
}

// No empty message is encrypted, and OpenSSL's ciphertext of one (whose key
// stream is empty, so all zero) is not decrypted.
void EmptyPlaintext() {
    uint8_t out[96];
    uint32_t outLen = sizeof out;
    if (ZrSm2EncWithMode(kSm2X, kSm2Y, out, 0, out, &outLen, ZR_SM2_C1C3C2) !=
        ZR_ERR_INVALID_PARAM) {
        Disagree("our encryption of nothing", true, true);
    }
    zr::EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new(Key(), nullptr));
    Bytes der(128);
    size_t derLen = der.size();
    FUZZ_CHECK(ctx != nullptr && EVP_PKEY_encrypt_init(ctx.get()) == 1);
    if (EVP_PKEY_encrypt(ctx.get(), der.data(), &derLen, out, 0) != 1) return;
    Bytes plain;
    if (OurDecrypt(FromDer(ByteView(der.data(), derLen)), &plain)) {
        Disagree("OpenSSL's ciphertext of nothing", true, true);
    }
}

void EncryptBothWays(ByteView in) {
    // [plan length][plan][message]: each plan octet makes a non-final step of
    // 0, 64 or 128 octets; the rest of the message is the final step.
    if (in.empty()) return;
    const size_t planLen = in[0] % 8u;
    if (in.size() < 1 + planLen) return;
    const ByteView msg = in.Sub(1 + planLen);
    if (msg.empty()) {
        EmptyPlaintext();
        return;
    }
    const auto steps = zr::fuzz::PieceSizes(in.Sub(1, planLen), msg.size(), 64, 3);
    Bytes once(msg.size() + 96);
    auto onceLen = static_cast<uint32_t>(once.size());
    FUZZ_CHECK(ZrSm2EncWithMode(kSm2X, kSm2Y, msg.data(), static_cast<uint32_t>(msg.size()),
                                once.data(), &onceLen, ZR_SM2_C1C3C2) == ZR_OK);
    for (const Bytes& ours : {once, OurStreamed(msg, steps)}) {
        Bytes plain;
        if (!TheirDecrypt(ToDer(ours), &plain) || ByteView(plain) != msg) {
            Disagree("our ciphertext", true, false);
        }
    }
    zr::EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new(Key(), nullptr));
    Bytes der(msg.size() + 128);
    size_t derLen = der.size();
    FUZZ_CHECK(ctx != nullptr && EVP_PKEY_encrypt_init(ctx.get()) == 1 &&
               EVP_PKEY_encrypt(ctx.get(), der.data(), &derLen, msg.data(), msg.size()) == 1);
    Bytes plain;
    if (!OurDecrypt(FromDer(ByteView(der.data(), derLen)), &plain) || ByteView(plain) != msg) {
        Disagree("OpenSSL's ciphertext", false, true);
    }
}

void DecryptBoth(ByteView c1c3c2) {
    if (c1c3c2.size() < 96) {
        // Shorter than C1 and C3: no ciphertext, for OpenSSL's form neither.
        Bytes plain;
        if (OurDecrypt(c1c3c2, &plain)) Disagree("decryption of a short input", true, false);
        return;
    }
    Bytes ours, theirs;
    const bool ourOk = OurDecrypt(c1c3c2, &ours), theirOk = TheirDecrypt(ToDer(c1c3c2), &theirs);
    if (ourOk != theirOk || (ourOk && ours != theirs)) Disagree("decryption", ourOk, theirOk);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const int which = zr::fuzz::TakeSelector(&data, &size) % 4;
    if (size > 4096) return 0;
    const ByteView in(data, size);
    switch (which) {
        case 0:
            SignBothWays(in);
            break;
        case 1:
            VerifyBoth(in);
            break;
        case 2:
            EncryptBothWays(in);
            break;
        default:
            DecryptBoth(in);
            break;
    }
    return 0;
}
