// Writes seeds made by the project's own encoders, so that the fuzz targets
// start from inputs that reach their success paths:
//   fuzz_seed_maker sm2 DIR       SM2 ciphertexts and signatures (fixed key)
//   fuzz_seed_maker diff_sm2 DIR  the same for fuzz_diff_sm2, with step plans
//   fuzz_seed_maker request DIR   one HTTP request per row of the request table
//   fuzz_seed_maker body DIR      the same requests' JSON bodies
//   fuzz_seed_maker codec DIR     the worker's record encoding of each request,
//                                 both ways
//   fuzz_seed_maker tlv DIR       TLV trees written by the TLV encoder
//   fuzz_seed_maker gm DIR CERT P7...  an SM2 envelope to CERT (PEM) and each
//                                 PKCS#7 DER file written with its GM type
// Seeds of targets that pick their decoder by the first octet carry it.
#include <json/json.h>
#include <openssl/pem.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "ZrDer.h"
#include "ZrError.h"
#include "ZrSm2.h"
#include "ZrTlv.h"
#include "base/OsslPtr.h"
#include "base/SecureBuffer.h"
#include "certservice/server/RequestCodec.h"
#include "crypto/objects/gm_objects.h"
#include "crypto/pkcs7/gm_envelope.h"
#include "crypto/pkcs7/gm_pkcs7.h"
#include "tests/fuzz/FuzzSm2Key.h"

namespace {

using Bytes = std::vector<uint8_t>;

int written = 0;

void Write(const std::string& dir, const std::string& name, uint8_t selector, const void* data,
           size_t size, bool withSelector = true) {
    std::ofstream out(dir + "/" + name, std::ios::binary);
    if (withSelector) out.put(static_cast<char>(selector));
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!out) {
        std::fprintf(stderr, "fuzz_seed_maker: cannot write %s/%s\n", dir.c_str(), name.c_str());
        std::exit(1);
    }
    ++written;
}

void Sm2(const std::string& dir) {
    using namespace zr::fuzz;
    // Selectors of fuzz_sm2: 6, 9, 12 decrypt trying C1C2C3, C1C3C2, both;
    // 1 verifies under the fixed key, 2 with the point from the input.
    const std::string messages[] = {"a", "encryption standard", std::string(200, 'm')};
    int i = 0;
    for (const auto& m : messages) {
        for (const auto& [mode, selector] : {std::pair{ZR_SM2_C1C2C3, 6}, {ZR_SM2_C1C3C2, 9}}) {
            Bytes c(m.size() + 96);
            auto len = static_cast<uint32_t>(c.size());
            if (ZrSm2EncWithMode(kSm2X, kSm2Y, reinterpret_cast<const uint8_t*>(m.data()),
                                 static_cast<uint32_t>(m.size()), c.data(), &len, mode) != ZR_OK) {
                std::exit(1);
            }
            Write(dir, "dec-" + std::to_string(i++), static_cast<uint8_t>(selector), c.data(), len);
            Write(dir, "dec-" + std::to_string(i++), 12, c.data(), len);
        }
    }
    uint8_t digest[32], r[32], s[32];
    for (int k = 0; k < 3; ++k) {
        for (size_t j = 0; j < sizeof digest; ++j) digest[j] = static_cast<uint8_t>(k * 31 + j);
        if (ZrSm2Sign(kSm2D, digest, r, s) != ZR_OK) std::exit(1);
        Bytes sig(digest, digest + 32);
        sig.insert(sig.end(), r, r + 32);
        sig.insert(sig.end(), s, s + 32);
        Write(dir, "verify-" + std::to_string(k), 1, sig.data(), sig.size());
        Bytes withPoint(kSm2X, kSm2X + 32);
        withPoint.insert(withPoint.end(), kSm2Y, kSm2Y + 32);
        withPoint.insert(withPoint.end(), sig.begin(), sig.end());
        Write(dir, "verify-point-" + std::to_string(k), 2, withPoint.data(), withPoint.size());
    }
}

// Selectors of fuzz_diff_sm2: 0 a message to sign, 1 [length] DER
// signature and message, 2 [plan length][plan] message to encrypt, 3 a
// ciphertext C1 || C3 || C2.
void DiffSm2(const std::string& dir) {
    using namespace zr::fuzz;
    const std::string messages[] = {"a", "encryption standard", std::string(130, 'm')};
    int i = 0;
    for (const auto& m : messages) {
        const auto* msg = reinterpret_cast<const uint8_t*>(m.data());
        const auto len = static_cast<uint32_t>(m.size());
        Write(dir, "sign-" + std::to_string(i), 0, m.data(), m.size());
        uint8_t rs[64], der[80];
        uint32_t rsLen = sizeof rs, derLen = sizeof der;
        if (ZrSm2SignMsg(kSm2D, msg, len, rs, &rsLen) != ZR_OK ||
            ZrDerEncodeSm2Signature(rs, 64, der, &derLen) != ZR_OK) {
            std::exit(1);
        }
        Bytes verify = {static_cast<uint8_t>(derLen)};
        verify.insert(verify.end(), der, der + derLen);
        verify.insert(verify.end(), msg, msg + len);
        Write(dir, "verify-" + std::to_string(i), 1, verify.data(), verify.size());
        // Plans: one step; an empty step first; 64 then the rest.
        for (const Bytes& plan : {Bytes{0}, Bytes{1, 0}, Bytes{2, 0, 0}, Bytes{1, 1}}) {
            Bytes enc = plan;
            enc.insert(enc.end(), msg, msg + len);
            Write(dir, "encrypt-" + std::to_string(i) + "-" + std::to_string(plan.size()), 2,
                  enc.data(), enc.size());
        }
        Bytes c(m.size() + 96);
        auto cLen = static_cast<uint32_t>(c.size());
        if (ZrSm2EncWithMode(kSm2X, kSm2Y, msg, len, c.data(), &cLen, ZR_SM2_C1C3C2) != ZR_OK) {
            std::exit(1);
        }
        Write(dir, "decrypt-" + std::to_string(i), 3, c.data(), cLen);
        ++i;
    }
}

// A body for every request: each required member with a short value.
std::vector<std::pair<std::string, std::string>> Bodies() {
    std::vector<std::pair<std::string, std::string>> out;
    for (const zr::RequestRow& row : zr::RequestRows()) {
        Json::Value body(Json::objectValue);
        body["function"] = row.name;
        for (const zr::RequestField& f : row.Listed()) {
            if (f.flow != zr::FieldFlow::In || f.member == nullptr) continue;
            if (f.kind == zr::FieldKind::Int32) {
                body[f.member] = 1;
            } else {
                body[f.member] = "ZR0000000000001";
            }
        }
        Json::StreamWriterBuilder w;
        w["indentation"] = "";
        out.emplace_back(row.name, Json::writeString(w, body));
    }
    return out;
}

std::string Repeat(const std::string& text, size_t times) {
    std::string out;
    for (size_t i = 0; i < times; ++i) out += text;
    return out;
}

// The shapes of fuzzed requests that once went unanswered and their kin:
// deep nesting, and more (or less) than the Content-Length declares. Name,
// body, declared length.
struct Misfit {
    std::string name;
    std::string body;
    size_t declared;
};
std::vector<Misfit> Misfits() {
    const std::string arrays = std::string(3000, '[') + std::string(3000, ']');
    const std::string objects = Repeat("{\"a\":", 3000) + "1" + std::string(3000, '}');
    const std::string version = R"({"function":"GetVersion"})";
    return {
        {"nested-arrays", arrays, arrays.size()},
        {"nested-objects", objects, objects.size()},
        {"length-0-nested", arrays, 0},
        {"length-1-nested", objects, 1},
        {"longer-than-length", version + std::string(5000, 'x'), version.size()},
        {"shorter-than-length", version, version.size() + 40},
    };
}

void Request(const std::string& dir, bool whole) {
    const auto wrap = [](const std::string& body, size_t declared) {
        return "POST / HTTP/1.1\r\nHost: 127.0.0.1:12000\r\nOrigin: https://allowed.example\r\n"
               "Content-Type: application/json\r\nContent-Length: " +
               std::to_string(declared) + "\r\n\r\n" + body;
    };
    for (const auto& [name, body] : Bodies()) {
        const std::string text = whole ? wrap(body, body.size()) : body;
        Write(dir, name, 0, text.data(), text.size(), false);
    }
    for (const Misfit& m : Misfits()) {
        // The body alone only where it is the whole of it.
        if (!whole && m.declared != m.body.size()) continue;
        const std::string text = whole ? wrap(m.body, m.declared) : m.body;
        Write(dir, m.name, 0, text.data(), text.size(), false);
    }
}

void Codec(const std::string& dir) {
    // fuzz_request_codec's selector: the low bit the direction, the rest
    // (outputs) the row's place in the table.
    int place = 0;
    for (const zr::RequestRow& row : zr::RequestRows()) {
        zr::RequestContext record;
        record.Begin(row);
        // Every field gets a value: the codec carries them all.
        struct Fill {
            void operator()(char* text, size_t width, zr::FieldFlow) const {
                std::strncpy(text, "ZR0000000000001", width - 1);
            }
            void operator()(int32_t& n, zr::FieldFlow) const { n = 3; }
            void operator()(int64_t& n, zr::FieldFlow) const { n = 4102444800; }
            void operator()(std::string& s, zr::FieldFlow) const { s = "data"; }
        };
        zr::VisitRequestFields(record, Fill{});
        for (const auto& [flow, selector] :
             {std::pair{zr::FieldFlow::In, 0}, {zr::FieldFlow::Out, 1 | place << 1}}) {
            zr::SecureBytes bytes;
            zr::EncodeRequestFields(record, flow, &bytes);
            Write(dir, std::string(row.name) + (selector == 0 ? "-in" : "-out"),
                  static_cast<uint8_t>(selector), bytes.data(), bytes.size());
        }
        ++place;
    }
}

void Tlv(const std::string& dir) {
    ZrTlvCodec* codec = nullptr;
    if (ZrTlvInit(nullptr, nullptr, nullptr, &codec) != ZR_OK) std::exit(1);
    const uint8_t value[] = {1, 2, 3, 4, 5};
    ZrTlvNode* root = nullptr;
    ZrTlvNode* leaf = nullptr;
    ZrTlvNode* inner = nullptr;
    ZrTlvNode* deep = nullptr;
    ZrTlvNode* sibling = nullptr;
    if (ZrTlvNewOneNode2(codec, 0x30, 0, nullptr, &root) != ZR_OK ||
        ZrTlvNewOneNode2(codec, 0x04, sizeof value, value, &leaf) != ZR_OK ||
        ZrTlvNewOneNode2(codec, 0xBF21, 0, nullptr, &inner) != ZR_OK ||
        ZrTlvNewOneNode2(codec, 0x02, 1, value, &deep) != ZR_OK ||
        ZrTlvNewOneNode2(codec, 0x05, 0, nullptr, &sibling) != ZR_OK ||
        ZrTlvTreeAddChild(codec, inner, deep) != ZR_OK ||
        ZrTlvTreeAddChild(codec, root, leaf) != ZR_OK ||
        ZrTlvTreeAddChild(codec, root, inner) != ZR_OK ||
        ZrTlvTreeAddSibling(codec, root, sibling) != ZR_OK) {
        std::exit(1);
    }
    uint32_t len = 0;
    if (ZrTlvTreeFlat(codec, root, nullptr, &len) != ZR_OK) std::exit(1);
    Bytes out(len);
    if (ZrTlvTreeFlat(codec, root, out.data(), &len) != ZR_OK) std::exit(1);
    Write(dir, "tree", 0, out.data(), len, false);
    ZrTlvTreeFree(&root);
    ZrTlvDeinit(codec);
}

Bytes ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Selectors of fuzz_gm_pkcs7: 0 a ContentInfo, 1 an SM2 envelope.
void Gm(const std::string& dir, const std::string& certPath, char** p7Paths, int p7Count) {
    FILE* f = std::fopen(certPath.c_str(), "r");
    if (f == nullptr) std::exit(1);
    zr::OsslPtr<X509, X509_free> cert(PEM_read_X509(f, nullptr, nullptr, nullptr));
    std::fclose(f);
    const std::string message = "a message for the envelope";
    const auto envelope = zr::gm::gm_envelope_encode(
        cert.get(), zr::ByteView(reinterpret_cast<const uint8_t*>(message.data()), message.size()));
    if (!envelope) std::exit(1);
    Write(dir, "envelope", 1, envelope->data(), envelope->size());
    Write(dir, "envelope-as-content", 0, envelope->data(), envelope->size());
    for (int i = 0; i < p7Count; ++i) {
        const Bytes der = ReadFile(p7Paths[i]);
        int gmType = zr::gm::GM_NID_undef;
        zr::OsslPtr<PKCS7, PKCS7_free> p7(
            zr::gm::gm_pkcs7_decode(zr::ByteView(der.data(), der.size()), &gmType));
        if (!p7) std::exit(1);
        for (int type = 933; type <= 937; ++type) {
            const auto out = zr::gm::gm_pkcs7_encode(p7.get(), type);
            if (out)
                Write(dir, "gm" + std::to_string(type) + "-" + std::to_string(i), 0, out->data(),
                      out->size());
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: fuzz_seed_maker sm2|diff_sm2|request|body|codec|tlv|gm DIR [...]\n");
        return 2;
    }
    const std::string what = argv[1];
    const std::string dir = argv[2];
    if (what == "sm2") {
        Sm2(dir);
    } else if (what == "diff_sm2") {
        DiffSm2(dir);
    } else if (what == "request") {
        Request(dir, true);
    } else if (what == "body") {
        Request(dir, false);
    } else if (what == "codec") {
        Codec(dir);
    } else if (what == "tlv") {
        Tlv(dir);
    } else if (what == "gm" && argc >= 4) {
        Gm(dir, argv[3], argv + 4, argc - 4);
    } else {
        std::fprintf(stderr, "fuzz_seed_maker: unknown kind %s\n", what.c_str());
        return 2;
    }
    return written > 0 ? 0 : 1;
}
