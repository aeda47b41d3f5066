#include "certservice/device/DeviceText.h"

#include <array>

#include "platform/text/TextCodec.h"

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr int8_t kInvalid = -1;
constexpr int8_t kSkip = -2;
constexpr int8_t kPad = -3;

constexpr std::array<int8_t, 256> MakeDecodeTable() {
    std::array<int8_t, 256> t{};
    for (auto& v : t) v = kInvalid;
    for (int i = 0; i < 64; ++i) t[static_cast<uint8_t>(kAlphabet[i])] = static_cast<int8_t>(i);
    t['\r'] = t['\n'] = t[' '] = kSkip;
    t['='] = kPad;
    return t;
}

constexpr std::array<int8_t, 256> kDecode = MakeDecodeTable();

}  // namespace

int Base64Decode(const char* text, uint8_t* out, size_t outCapacity) {
    if (text == nullptr || (out == nullptr && outCapacity != 0)) return -1;
    int position = 0;
    uint32_t accumulator = 0;
    int perGroup = 3;  // never restored once a pad lowered it
    size_t written = 0;
    auto put = [&](uint8_t b) {
        if (written >= outCapacity) return false;
        out[written++] = b;
        return true;
    };
    for (const char* p = text; *p != '\0'; ++p) {
        const int8_t v = kDecode[static_cast<uint8_t>(*p)];
        if (v == kInvalid) return -1;
        if (v == kSkip) continue;
        uint32_t digit = 0;
        if (v == kPad) {
            --perGroup;
        } else {
            digit = static_cast<uint32_t>(v);
        }
        accumulator = (accumulator << 6) | digit;
        if (++position < 4) continue;
        if (!put(static_cast<uint8_t>(accumulator >> 16))) return -1;
        if (perGroup >= 2 && !put(static_cast<uint8_t>(accumulator >> 8))) return -1;
        if (perGroup >= 3 && !put(static_cast<uint8_t>(accumulator))) return -1;
        position = 0;
        accumulator = 0;
    }
    return static_cast<int>(written);
}

int Base64Encode(const uint8_t* data, size_t length, char* out, size_t outCapacity) {
    if ((data == nullptr && length != 0) || out == nullptr) return -1;
    const size_t needed = (length + 2) / 3 * 4;
    if (needed >= outCapacity || needed > 0x7FFFFFFF) return -1;
    size_t o = 0;
    for (size_t i = 0; i < length; i += 3) {
        const size_t n = length - i < 3 ? length - i : 3;
        uint32_t group = static_cast<uint32_t>(data[i]) << 16;
        if (n > 1) group |= static_cast<uint32_t>(data[i + 1]) << 8;
        if (n > 2) group |= data[i + 2];
        out[o++] = kAlphabet[(group >> 18) & 63];
        out[o++] = kAlphabet[(group >> 12) & 63];
        out[o++] = n > 1 ? kAlphabet[(group >> 6) & 63] : '=';
        out[o++] = n > 2 ? kAlphabet[group & 63] : '=';
    }
    out[o] = '\0';
    return static_cast<int>(o);
}

int HexDigitValue(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 36;
}

int IsBlankChar(int c) {
    return c == '\t' || c == '\n' || c == ' ' ? 1 : 0;
}

char* HexDecodeInPlace(char* buffer, size_t length) {
    if (buffer == nullptr) return nullptr;
    size_t in = 0;
    size_t out = 0;
    for (;;) {
        while (in < length && IsBlankChar(static_cast<unsigned char>(buffer[in]))) ++in;
        if (in >= length) break;
        if (in + 1 >= length) return nullptr;
        const int high = HexDigitValue(static_cast<unsigned char>(buffer[in]));
        const int low = HexDigitValue(static_cast<unsigned char>(buffer[in + 1]));
        if (high > 15 || low > 15) return nullptr;
        buffer[out++] = static_cast<char>(high * 16 + low);
        in += 2;
    }
    return buffer;
}

std::string ConvertAnsiToUtf8(const char* text) {
    if (text == nullptr) return {};
    return zr::platform::Utf16ToUtf8(zr::platform::AnsiToUtf16(text));
}

std::string ConvertUtf8ToAnsi(const char* text) {
    if (text == nullptr) return {};
    return zr::platform::Utf16ToAnsi(zr::platform::Utf8ToUtf16(text));
}

int Utf8ToUcs2Char(uint8_t* out2, const uint8_t* in3) {
    out2[1] = static_cast<uint8_t>((in3[0] << 4) | ((in3[1] >> 2) & 0x0F));
    out2[0] = static_cast<uint8_t>((in3[1] << 6) | (in3[2] & 0x3F));
    return 0;
}

uint8_t* Ucs2ToUtf8Char(uint8_t* out3, const uint8_t* in2) {
    const uint8_t low = in2[0];
    const uint8_t high = in2[1];
    out3[0] = static_cast<uint8_t>(0xE0 | (high >> 4));
    out3[1] = static_cast<uint8_t>(0x80 | ((high & 0x0F) << 2) | (low >> 6));
    out3[2] = static_cast<uint8_t>(0x80 | (low & 0x3F));
    return out3;
}
