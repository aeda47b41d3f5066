#include "certservice/server/RequestContext.h"

#include <openssl/crypto.h>

#include <new>
#include <string>

#include "certservice/server/RequestTable.h"

namespace zr {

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

// The record's block lives on the heap, sized for its own request only.
void RequestContext::Begin(const RequestRow& row) {
    Forget();
    void* storage = ::operator new(row.blockSize);
    MakeBlock(row, storage);
    row_ = &row;
    id_ = row.id;
    block_ = storage;
}

void RequestContext::Forget() {
    if (block_ == nullptr) return;
    EndBlock(*row_, block_);
    OPENSSL_cleanse(block_, row_->blockSize);
    ::operator delete(block_);
    block_ = nullptr;
    row_ = nullptr;
}

}  // namespace zr
