#include "certservice/server/RequestTable.h"

#include <openssl/crypto.h>

#include <new>
#include <string>
#include <type_traits>
#include <utility>

#include "certservice/server/RequestAdapters.h"

namespace zr {

namespace {

// The place of a field in its block.
template <typename Block, auto Field>
void* FieldAt(void* block) {
    return &(static_cast<Block*>(block)->*Field);
}

template <typename Block, auto Field>
constexpr RequestField Describe(FieldFlow flow, const char* member, size_t limit) {
    using T = std::remove_reference_t<decltype(std::declval<Block&>().*Field)>;
    return DescribeField<T>(member, flow, limit, &FieldAt<Block, Field>);
}

template <typename Block>
void ConstructBlock(void* storage) {
    new (storage) Block();  // value-initialised: zeros and empty strings
}

template <typename Block>
void DestroyBlock(void* storage) {
    static_cast<Block*>(storage)->~Block();
}

// The field macros of Requests.h, within a row's Make().
#define ZR_IN(json, field) Describe<Block, &Block::field>(FieldFlow::In, json, 0)
#define ZR_IN_LONG(json, field, width) Describe<Block, &Block::field>(FieldFlow::In, json, width)
#define ZR_OUT(json, field) Describe<Block, &Block::field>(FieldFlow::Out, json, 0)
#define ZR_KEPT(field) Describe<Block, &Block::field>(FieldFlow::Out, nullptr, 0)
#define ZR_NEEDS_Device true
#define ZR_NEEDS_NoDevice false
#define ZR_CALL_Device(Name)                                                      \
    [](RequestContext& r, KeyDevice* device) {                                    \
        return device != nullptr ? Handle##Name(*device, *r.As<Name##Block>())     \
                                 : REQ_NO_DEVICE;                                  \
    }
#define ZR_CALL_NoDevice(Name) \
    [](RequestContext& r, KeyDevice*) { return Handle##Name(*r.As<Name##Block>()); }

// One type per row: its block and the row itself, which binds the
// request's adapter to its block.
#define ZR_ROW_TYPE(Name, answer, device, block, fields)                            \
    struct Name##Row {                                                              \
        using Block = Name##Block;                                                  \
        static constexpr RequestRow Make() {                                        \
            return {#Name,                                                          \
                    RequestId::Name,                                                \
                    AnswerForm::answer,                                             \
                    ZR_CALL_##device(Name),                                         \
                    {ZR_UNPAREN fields},                                            \
                    ZR_NEEDS_##device,                                              \
                    sizeof(Block),                                                  \
                    &ConstructBlock<Block>,                                         \
                    &DestroyBlock<Block>};                                          \
        }                                                                           \
    };
ZR_REQUESTS(ZR_ROW_TYPE)

#define ZR_ROW(Name, ...) Name##Row::Make(),
constexpr RequestRow kRows[] = {ZR_REQUESTS(ZR_ROW)};

#undef ZR_ROW
#undef ZR_ROW_TYPE
#undef ZR_CALL_NoDevice
#undef ZR_CALL_Device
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

const RequestRow* FindRequest(std::string_view function) {
    for (const RequestRow& row : RequestRows()) {
        if (function == row.name) return &row;
    }
    return nullptr;
}

void MakeBlock(const RequestRow& row, void* storage) {
    row.make(storage);
}

void EndBlock(const RequestRow& row, void* storage) {
    struct Wipe {
        void operator()(char* text, size_t width, FieldFlow) const { OPENSSL_cleanse(text, width); }
        void operator()(int32_t& number, FieldFlow) const { number = 0; }
        void operator()(int64_t& number, FieldFlow) const { number = 0; }
        void operator()(std::string& s, FieldFlow) const {
            // The whole buffer: a text that was shortened, or one short
            // enough to live inside the string object, leaves bytes beyond
            // its size.
            OPENSSL_cleanse(&s[0], s.capacity());
            s.clear();
        }
    };
    VisitBlockFields(row, storage, Wipe{});
    row.end(storage);
}

}  // namespace zr
