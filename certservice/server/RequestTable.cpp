/*
 * Builds the constant table of rows from ZR_REQUESTS. For each row, a local type names its block,
 * so the field macros can write Describe<Block, &Block::field>. Describe derives each field's kind
 * and width from the member's own type. It also stores FieldAt, which finds that member in an
 * untyped block. ConstructBlock and DestroyBlock become the row's make and end for RequestContext.
 */
#include "certservice/server/RequestTable.h"

#include <new>
#include <string>
#include <type_traits>
#include <utility>

namespace zr {

namespace {

// The place of a field in its block.
template <typename Block, auto Field>
void* FieldAt(void* block) {
    // Applies the pointer-to-member to the block cast back to its own type.
    return &(static_cast<Block*>(block)->*Field);
}

template <typename Block, auto Field>
constexpr RequestField Describe(FieldFlow flow, const char* member, size_t limit) {
    using T = std::remove_reference_t<decltype(std::declval<Block&>().*Field)>;
    // .* on an lvalue gives a reference, hence remove_reference. char dn[512] becomes a Text field
    // of width 512.
    return DescribeField<T>(member, flow, limit, &FieldAt<Block, Field>);
}

template <typename Block>
void ConstructBlock(void* storage) {
    // Value-initialisation zeroes the numbers and arrays and leaves the strings empty.
    new (storage) Block();  // value-initialised: zeros and empty strings
}

template <typename Block>
void DestroyBlock(void* storage) {
    static_cast<Block*>(storage)->~Block();
}

// The field macros of Requests.h, within a row's Make().
#define ZR_IN(json, field) Describe<Block, &Block::field>(FieldFlow::In, json, 0)
// The width reaches only String fields; DescribeField ignores it for the others.
#define ZR_IN_LONG(json, field, width) Describe<Block, &Block::field>(FieldFlow::In, json, width)
#define ZR_OUT(json, field) Describe<Block, &Block::field>(FieldFlow::Out, json, 0)
// An Out field with no member name: the codec carries it back, but the answer does not show it by
// name.
#define ZR_KEPT(field) Describe<Block, &Block::field>(FieldFlow::Out, nullptr, 0)
#define ZR_NEEDS_Device true
#define ZR_NEEDS_NoDevice false

// One type per row: its block and the row itself.
#define ZR_ROW_TYPE(Name, answer, device, block, fields) \
    struct Name##Row {                                   \
        using Block = Name##Block;                       \
        static constexpr RequestRow Make() {             \
            return {#Name,                               \
                    RequestId::Name,                     \
                    AnswerForm::answer,                  \
                    {ZR_UNPAREN fields},                 \
                    ZR_NEEDS_##device,                   \
                    sizeof(Block),                       \
                    &ConstructBlock<Block>,              \
                    &DestroyBlock<Block>};               \
        }                                                \
    };
// Make is constexpr, so kRows below is filled at compile time.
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

const RequestRow* RequestRows::begin() const {
    return kRows;
}

const RequestRow* RequestRows::end() const {
    return kRows + sizeof kRows / sizeof kRows[0];
}

// Scans the rows in table order and returns the first exact match. The names come from distinct
// identifiers, so at most one row matches.
const RequestRow* FindRequest(std::string_view function) {
    for (const RequestRow& row : RequestRows()) {
        if (function == row.name) return &row;
    }
    return nullptr;
}

}  // namespace zr
