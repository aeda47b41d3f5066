#include "certservice/server/RequestContext.h"

#include <openssl/crypto.h>

#include <new>

#include "certservice/server/RequestTable.h"

namespace zr {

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
