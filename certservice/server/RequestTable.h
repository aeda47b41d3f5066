// The table of the service's requests, generated from the rows of
// Requests.h: each row names a request, makes its block, says whether it
// needs the device and how its answer body is formed, and lists the
// block's fields. Validation finds a request's row by name (and so does the
// worker, for the request it is sent); the record carries it from there,
// and the worker's record codec and the answer builder read its fields.
// What each request does is its adapter's (RequestAdapters.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "certservice/server/RequestContext.h"

namespace zr {

// Which way a field travels between the service and the process that runs
// the device operations.
enum class FieldFlow { In, Out };

enum class FieldKind {
    None,    // ends a row's field list
    Text,    // NUL-terminated characters in an array of `width` bytes
    String,  // a std::string
    Int32,
    Int64,
};

struct RequestField {
    // In: the required JSON member. Out: the answer member; null for a field
    // the answer does not show by name.
    const char* member = nullptr;
    FieldFlow flow = FieldFlow::In;
    FieldKind kind = FieldKind::None;
    // Text: the bytes of one slot. String input: the width of the text it
    // stands for, so at most width - 1 bytes. Otherwise 0.
    size_t width = 0;
    size_t slots = 1;  // a Text list: that many slots of `width` bytes
    void* (*at)(void* block) = nullptr;
};

// How the answer body is formed from the Out fields.
enum class AnswerForm {
    // Success: an object of the named outputs (no output: the null text).
    // Failure: no body.
    Members,
    // Never a body.
    Empty,
    // Success: one member per listed device, its identifier naming its
    // name. Failure: no body.
    DeviceList,
    // The tries left: an object of the outputs after a success and after a
    // failure that wrote them; the answer carries it on failure too.
    PinTries,
    // The outputs and "status" (0 success, 1 failure), whatever the result.
    MembersAndStatus,
};

inline constexpr size_t kMaxRequestFields = 8;

struct RequestRow {
    const char* name;
    RequestId id;
    AnswerForm answer;
    RequestField fields[kMaxRequestFields];  // the first of kind None ends the list
    // False for a request whose adapter touches neither the provider nor
    // the device: it is answered at once, never behind device requests.
    bool needsDevice = true;
    // The block: its size, and making and ending one in place (ending runs
    // its destructor only; EndBlock wipes it first).
    size_t blockSize = 0;
    void (*make)(void* storage) = nullptr;
    void (*end)(void* storage) = nullptr;

    // The listed fields, in row order.
    struct Fields {
        const RequestField* first;
        const RequestField* last;
        const RequestField* begin() const { return first; }
        const RequestField* end() const { return last; }
    };
    Fields Listed() const {
        size_t n = 0;
        while (n < kMaxRequestFields && fields[n].kind != FieldKind::None) ++n;
        return {fields, fields + n};
    }
};

// The row of the request named `function` (case-sensitive, the whole name);
// null for a name that is none of the requests.
const RequestRow* FindRequest(std::string_view function);

// Every row, in table order.
struct RequestRows {
    const RequestRow* begin() const;
    const RequestRow* end() const;
};

// Typed access to a field of a block.
inline char* TextField(const RequestField& f, void* block, size_t slot = 0) {
    return static_cast<char*>(f.at(block)) + slot * f.width;
}
inline std::string& StringField(const RequestField& f, void* block) {
    return *static_cast<std::string*>(f.at(block));
}
inline int32_t& Int32Field(const RequestField& f, void* block) {
    return *static_cast<int32_t*>(f.at(block));
}
inline int64_t& Int64Field(const RequestField& f, void* block) {
    return *static_cast<int64_t*>(f.at(block));
}
// The same for reading: `at` only locates the field, it changes nothing.
inline const char* TextField(const RequestField& f, const void* block, size_t slot = 0) {
    return TextField(f, const_cast<void*>(block), slot);
}
inline const std::string& StringField(const RequestField& f, const void* block) {
    return StringField(f, const_cast<void*>(block));
}
inline int32_t Int32Field(const RequestField& f, const void* block) {
    return Int32Field(f, const_cast<void*>(block));
}
inline int64_t Int64Field(const RequestField& f, const void* block) {
    return Int64Field(f, const_cast<void*>(block));
}

// Calls visit(field, flow) for every field of the row in a block of it,
// always in the same order. Texts are passed as (char*, width, flow);
// numbers as int32_t& or int64_t&; strings as std::string&.
template <typename Visit>
void VisitBlockFields(const RequestRow& row, void* block, Visit&& visit) {
    for (const RequestField& f : row.Listed()) {
        switch (f.kind) {
            case FieldKind::None:
                break;
            case FieldKind::Text:
                for (size_t i = 0; i < f.slots; ++i) visit(TextField(f, block, i), f.width, f.flow);
                break;
            case FieldKind::String:
                visit(StringField(f, block), f.flow);
                break;
            case FieldKind::Int32:
                visit(Int32Field(f, block), f.flow);
                break;
            case FieldKind::Int64:
                visit(Int64Field(f, block), f.flow);
                break;
        }
    }
}

// The same over the record's request; nothing when it carries none.
template <typename Visit>
void VisitRequestFields(RequestContext& r, Visit&& visit) {
    if (r.row() != nullptr) VisitBlockFields(*r.row(), r.block(), visit);
}

// The description of a block field of type T; used by the table's rows.
template <typename T>
constexpr RequestField DescribeField(const char* member, FieldFlow flow, size_t limit,
                                     void* (*at)(void*)) {
    RequestField f;
    f.member = member;
    f.flow = flow;
    f.at = at;
    if constexpr (std::is_same_v<T, std::string>) {
        f.kind = FieldKind::String;
        f.width = limit;
    } else if constexpr (std::is_same_v<T, int32_t>) {
        f.kind = FieldKind::Int32;
    } else if constexpr (std::is_same_v<T, int64_t>) {
        f.kind = FieldKind::Int64;
    } else if constexpr (std::rank_v<T> == 1) {
        static_assert(std::is_same_v<std::remove_extent_t<T>, char>);
        f.kind = FieldKind::Text;
        f.width = std::extent_v<T>;
    } else {
        static_assert(std::rank_v<T> == 2 && std::is_same_v<std::remove_all_extents_t<T>, char>);
        f.kind = FieldKind::Text;
        f.width = std::extent_v<T, 1>;
        f.slots = std::extent_v<T, 0>;
    }
    return f;
}

}  // namespace zr
