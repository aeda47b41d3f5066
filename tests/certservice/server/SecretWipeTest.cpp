// Holders of PINs and keys leave nothing of them behind. How it is checked:
// each holder is built with placement new inside a buffer of the test's own,
// given a secret, and destroyed; then the buffer (the bytes the object
// itself occupied) is searched for any four bytes of the secret. Heap blocks
// are outside the buffer; the cleansing allocator wipes those on release.
// The first case, a plain string, shows that the search does see a leak.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "base/SecureBuffer.h"
#include "certservice/server/RequestTable.h"
#include "certservice/server/ServiceSettings.h"

namespace zr {
namespace {

bool HoldsPartOf(const unsigned char* bytes, size_t size, std::string_view secret) {
    const std::string_view area(reinterpret_cast<const char*>(bytes), size);
    for (size_t i = 0; i + 4 <= secret.size(); ++i) {
        if (area.find(secret.substr(i, 4)) != std::string_view::npos) return true;
    }
    return false;
}

// Builds a T in a buffer, lets `use` put secrets into it, destroys it and
// tells whether the buffer still holds a part of `secret`.
template <typename T, typename Use>
bool LeavesSecret(std::string_view secret, Use use) {
    std::unique_ptr<unsigned char[]> buffer(new unsigned char[sizeof(T)]);
    std::memset(buffer.get(), 0, sizeof(T));
    T* holder = new (buffer.get()) T();
    use(*holder);
    holder->~T();
    return HoldsPartOf(buffer.get(), sizeof(T), secret);
}

// The same for a request's block, made and ended in the buffer as the
// record makes and ends it.
template <typename Block, typename Use>
bool BlockLeavesSecret(std::string_view secret, Use use) {
    const RequestRow* row = nullptr;
    for (const RequestRow& r : RequestRows()) {
        if (r.id == RequestIdOf<Block>::value) row = &r;
    }
    std::unique_ptr<unsigned char[]> buffer(new unsigned char[row->blockSize]);
    std::memset(buffer.get(), 0, row->blockSize);
    MakeBlock(*row, buffer.get());
    use(*reinterpret_cast<Block*>(buffer.get()));
    EndBlock(*row, buffer.get());
    return HoldsPartOf(buffer.get(), row->blockSize, secret);
}

constexpr std::string_view kPin = "Pq7#Wx2!";             // 8: inside the string object
constexpr std::string_view kLongPin = "Kd9$Lm3@Zr5%Tv1";  // 15: the most that fits inside

using PlainString = std::basic_string<char, std::char_traits<char>, CleansingAllocator<char>>;

TEST(SecretWipe, HoldersLeaveNothingBehind) {
    struct Case {
        const char* name;
        std::string_view secret;
        bool (*run)(std::string_view secret);
        bool leaves;
    } const cases[] = {
        {"plain string with the cleansing allocator (the check sees the leak)", kPin,
         [](std::string_view s) {
             return LeavesSecret<PlainString>(s, [&](PlainString& h) { h.assign(s); });
         },
         true},
        {"short PIN", kPin,
         [](std::string_view s) {
             return LeavesSecret<SecureString>(s, [&](SecureString& h) { h.assign(s); });
         },
         false},
        {"PIN grown out of the object into the heap", kLongPin,
         [](std::string_view s) {
             return LeavesSecret<SecureString>(s, [&](SecureString& h) {
                 h.assign(s);
                 h.append(64, '.');
             });
         },
         false},
        {"PIN moved out, source left behind", kPin,
         [](std::string_view s) {
             SecureString target;
             const bool left = LeavesSecret<SecureString>(s, [&](SecureString& h) {
                 h.assign(s);
                 target = std::move(h);
             });
             return left || target != s;
         },
         false},
        {"request blocks: log-in PIN, PIN change, shortened plaintext", kLongPin,
         [](std::string_view s) {
             return BlockLeavesSecret<LoginBlock>(
                        s, [&](LoginBlock& b) { std::memcpy(b.pin, s.data(), s.size()); }) ||
                    BlockLeavesSecret<EXChangePinByIDBlock>(
                        s,
                        [&](EXChangePinByIDBlock& b) {
                            std::memcpy(b.oldPin, s.data(), s.size());
                            std::memcpy(b.newPin, s.data(), s.size());
                        }) ||
                    BlockLeavesSecret<P7DecodeDataBlock>(s, [&](P7DecodeDataBlock& b) {
                        b.plaintext.assign(s);
                        b.plaintext.assign("ab");
                    });
         },
         false},
        {"settings: administrator PIN and device key", kPin,
         [](std::string_view s) {
             return LeavesSecret<ServiceSettings>(s, [&](ServiceSettings& h) {
                 std::string error;
                 const std::string text =
                     "DeviceAuthKey = " + std::string(s) + "\nAdminPin = " + std::string(s) + "\n";
                 EXPECT_TRUE(ParseServiceSettings(text, &h, &error)) << error;
             });
         },
         false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.run(c.secret), c.leaves) << c.name;
    }
}

}  // namespace
}  // namespace zr
