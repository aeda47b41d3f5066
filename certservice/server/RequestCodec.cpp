/*
 * Turns the record's request into bytes and back: big-endian 32-bit numbers and length-prefixed
 * byte runs. Encoding writes a head (the request name for In, the status for Out) and then walks
 * the row's fields with Encoder, which writes only the fields of the chosen flow. Decoding reads
 * the same head and walks the same fields in the same order with Decoder. Nothing marks where a
 * field ends except these lengths, so both sides must agree on the row. Decoder stops at the first
 * failure through a shared flag, and every later field is skipped.
 */
#include "certservice/server/RequestCodec.h"

#include <cstring>
#include <string_view>

namespace zr {

namespace {

// High byte first: 258 becomes 00 00 01 02.
void PutU32(SecureBytes* out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out->push_back(static_cast<uint8_t>(v >> shift));
}

void PutBytes(SecureBytes* out, const char* data, size_t n) {
    PutU32(out, static_cast<uint32_t>(n));
    out->insert(out->end(), data, data + n);
}

struct Encoder {
    FieldFlow flow;
    SecureBytes* out;
    void operator()(char* text, size_t width, FieldFlow f) const {
        // A text that lost its NUL goes cut to the field, so that it
        // arrives as a C string.
        if (f == flow) PutBytes(out, text, strnlen(text, width - 1));
    }
    void operator()(int32_t& number, FieldFlow f) const {
        if (f == flow) PutU32(out, static_cast<uint32_t>(number));
    }
    void operator()(int64_t& number, FieldFlow f) const {
        if (f != flow) return;
        // The high word goes before the low word, so -1 is eight FF bytes.
        PutU32(out, static_cast<uint32_t>(static_cast<uint64_t>(number) >> 32));
        PutU32(out, static_cast<uint32_t>(number));
    }
    void operator()(std::string& s, FieldFlow f) const {
        if (f == flow) PutBytes(out, s.data(), s.size());
    }
};

struct Decoder {
    FieldFlow flow;
    ByteReader* in;
    bool* ok;
    // Once the flag is false it stays false. A length larger than the bytes left fails here,
    // before anything is copied.
    bool ReadLength(size_t* n) const {
        uint32_t v = 0;
        if (!*ok || !in->ReadU32Be(&v) || v > in->remaining()) *ok = false;
        *n = v;
        return *ok;
    }
    void operator()(char* text, size_t width, FieldFlow f) const {
        size_t n = 0;
        if (f != flow || !ReadLength(&n)) return;
        // The text is read as a C string: its NUL must fit in the field.
        if (n >= width) {
            *ok = false;
            return;
        }
        // Clearing first leaves NULs after the n copied bytes. Because n < width, at least one
        // remains: with width 32, n = 31 fits and n = 32 fails.
        std::memset(text, 0, width);
        in->CopyBytes(text, n);
    }
    void operator()(int32_t& number, FieldFlow f) const {
        uint32_t v = 0;
        if (f != flow || !*ok) return;
        if (!in->ReadU32Be(&v)) {
            *ok = false;
            return;
        }
        number = static_cast<int32_t>(v);
    }
    void operator()(int64_t& number, FieldFlow f) const {
        uint32_t high = 0;
        uint32_t low = 0;
        if (f != flow || !*ok) return;
        if (!in->ReadU32Be(&high) || !in->ReadU32Be(&low)) {
            *ok = false;
            return;
        }
        // Rebuilds the value from the high word shifted by 32, OR the low word.
        number = static_cast<int64_t>(uint64_t{high} << 32 | low);
    }
    void operator()(std::string& s, FieldFlow f) const {
        size_t n = 0;
        if (f != flow || !ReadLength(&n)) return;
        ByteView bytes;
        // The length was already checked against the bytes remaining, so this reads all n of them.
        in->ReadBytes(n, &bytes);
        s.assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
};

}  // namespace

void EncodeRequestFields(RequestContext& record, FieldFlow flow, SecureBytes* out) {
    const RequestRow* row = record.row();
    if (flow == FieldFlow::In) {
        // With no row an empty name goes out. Row names are request identifiers and never empty,
        // so decoding this fails at FindRequest.
        const std::string_view name = row != nullptr ? row->name : "";
        PutBytes(out, name.data(), name.size());
    } else {
        // The status goes out as unsigned and is cast back on decode, so negative codes
        // round-trip.
        PutU32(out, static_cast<uint32_t>(record.status));
    }
    if (row != nullptr) VisitBlockFields(*row, record.block(), Encoder{flow, out});
}

bool DecodeRequestFields(ByteReader& in, FieldFlow flow, RequestContext& record) {
    if (flow == FieldFlow::In) {
        uint32_t n = 0;
        ByteView name;
        if (!in.ReadU32Be(&n) || !in.ReadBytes(n, &name)) return false;
        const RequestRow* row =
            FindRequest(std::string_view(reinterpret_cast<const char*>(name.data()), name.size()));
        if (row == nullptr) return false;
        // Begin makes a fresh, zeroed block, so fields that are not sent stay 0 or empty.
        record.Begin(*row);
    } else {
        uint32_t status = 0;
        if (record.row() == nullptr || !in.ReadU32Be(&status)) return false;
        record.status = static_cast<int32_t>(status);
    }
    bool ok = true;
    // Decoder's call operators are const, so the shared flag is reached through a pointer rather
    // than a member.
    VisitBlockFields(*record.row(), record.block(), Decoder{flow, &in, &ok});
    return ok;
}

}  // namespace zr
