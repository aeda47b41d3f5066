/*
 * Exports the hash id held in a hash context, read through the internal HashCtxAlgId accessor
 * inside Guarded.
 */
#include "setup/ZrHashAlgId.h"
#include "ZrError.h"
#include "core/ZrGuarded.h"
#include "hash/ZrHashInternal.h"

ZR_API uint32_t ZrHashGetAlgId(ZrHashCtx* ctx, uint32_t* idOut) {
    return zr::Guarded([&]() -> uint32_t {
        if (ctx == nullptr || idOut == nullptr) return ZR_ERR_INVALID_PARAM;
        *idOut = zr::HashCtxAlgId(ctx);
        return ZR_OK;
    });
}
