/*
 * Builds one constant table of request rows at compile time from the ZR_REQUESTS list and looks
 * rows up by request name. Each row pairs the request's name and answer form with a lambda that
 * passes the request's own parameter block to the matching Handle<Name> adapter, the descriptions
 * of the fields it reads and writes, and whether it needs the device. A field description reaches
 * its field through a FieldAt instance, which resolves two member pointers, block then field,
 * against a record.
 */
#include "certservice/device/RequestTable.h"

#include <cstring>
#include <type_traits>
#include <utility>

#include "certservice/device/RequestAdapters.h"

namespace zr {

namespace {

// The place of a block's field in the record.
template <auto Block, auto Field>
void* FieldAt(RequestContext& r) {
    // Two member-pointer steps: Block selects the request's block inside the record, and Field
    // selects the member inside that block.
    return &((r.*Block).*Field);
}

// Block and Field are member pointers given as template arguments, so each field gets its own
// FieldAt function, and a plain function pointer can stand in for it in the row.
template <auto Block, auto Field>
constexpr RequestField Describe(FieldFlow flow, const char* member, size_t limit) {
    using T = std::remove_reference_t<decltype((std::declval<RequestContext&>().*Block).*Field)>;
    // T is the field's declared type with the reference stripped, so DescribeField is chosen by
    // the field's type: a char array, an integer or a string.
    return DescribeField<T>(member, flow, limit, &FieldAt<Block, Field>);
}

// The field macros of Requests.h, within a row's Make().
#define ZR_IN(json, field) Describe<kBlock, &Block::field>(FieldFlow::In, json, 0)
// Only long inputs carry a width limit. Every other field passes 0.
#define ZR_IN_LONG(json, field, width) Describe<kBlock, &Block::field>(FieldFlow::In, json, width)
#define ZR_OUT(json, field) Describe<kBlock, &Block::field>(FieldFlow::Out, json, 0)
// An output with no JSON name: a value the record keeps without putting it in the answer.
#define ZR_KEPT(field) Describe<kBlock, &Block::field>(FieldFlow::Out, nullptr, 0)
// The row's device column, pasted after ZR_NEEDS_, becomes the row's needs-device flag.
#define ZR_NEEDS_Device true
#define ZR_NEEDS_NoDevice false

// One type per row: its block, its place in the record, and the row itself,
// which binds the request's adapter to its block.
#define ZR_ROW_TYPE(Name, member, answer, device, block, fields)              \
    struct Name##Row {                                                        \
        using Block = Name##Block;                                            \
        [[maybe_unused]] static constexpr auto kBlock = &RequestContext::member; \
        static constexpr RequestRow Make() {                                  \
            return {#Name,                                                    \
                    AnswerForm::answer,                                       \
                    [](RequestContext& r) { return Handle##Name(r.member); }, \
                    {ZR_UNPAREN fields},                                      \
                    ZR_NEEDS_##device};                                       \
        }                                                                     \
    };
// Expands to one Name##Row struct per request; kRows below calls each one's Make().
ZR_REQUESTS(ZR_ROW_TYPE)

#define ZR_ROW(Name, ...) Name##Row::Make(),
constexpr RequestRow kRows[] = {ZR_REQUESTS(ZR_ROW)};

#undef ZR_ROW
#undef ZR_ROW_TYPE
#undef ZR_NEEDS_NoDevice
#undef ZR_NEEDS_Device
#undef ZR_KEPT
#undef ZR_OUT
#undef ZR_IN_LONG
#undef ZR_IN

}  // namespace

// RequestRows can be iterated with range-for over the whole table, in ZR_REQUESTS order.
const RequestRow* RequestRows::begin() const {
    return kRows;
}

const RequestRow* RequestRows::end() const {
    return kRows + sizeof kRows / sizeof kRows[0];
}

// An exact, case-sensitive match that returns the first row with the name, or nullptr when no row
// has it.
const RequestRow* FindRequest(std::string_view function) {
    for (const RequestRow& row : RequestRows()) {
        if (function == row.name) return &row;
    }
    return nullptr;
}

// The function field may fill all 1024 bytes without a terminator, so strnlen keeps the name
// inside the array.
const RequestRow* FindRequest(const RequestContext& record) {
    return FindRequest(
        std::string_view(record.function, strnlen(record.function, sizeof record.function)));
}

}  // namespace zr
