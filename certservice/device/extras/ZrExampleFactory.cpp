/*
 * Builds a CZrExampleSkf or a CZrExampleCsp behind the IZrExample interface with non-throwing new,
 * and deletes it through that same pointer.
 */
#include "certservice/device/extras/ZrExampleFactory.h"

#include <new>

#include "ZrError.h"
#include "certservice/device/extras/CZrExampleCsp.h"
#include "certservice/device/extras/CZrExampleSkf.h"

uint32_t CreateExampleObject(int32_t kind, IZrExample** object) {
    if (object == nullptr) return ZR_ERR_INVALID_PARAM;
    *object = nullptr;
    IZrExample* created = nullptr;
    if (kind == kZrExampleSkf) {
        created = new (std::nothrow) CZrExampleSkf();
    } else if (kind == kZrExampleCsp) {
        created = new (std::nothrow) CZrExampleCsp();
    } else {
        return ZR_ERR_INVALID_PARAM;
    }
    if (created == nullptr) return ZR_ERR_NO_MEMORY;
    *object = created;
    return ZR_OK;
}

uint32_t ReleaseExampleObject(IZrExample** object) {
    if (object == nullptr) return ZR_ERR_INVALID_PARAM;
    // A second release deletes NULL, which does nothing.
    delete *object;
    *object = nullptr;
    return ZR_OK;
}
