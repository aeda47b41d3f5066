/*
 * Exports zr::sm9::ReleaseBases inside the usual zr::Guarded wrapper.
 */
#include "setup/ZrSm9Setup.h"

#include "ZrError.h"
#include "core/ZrGuarded.h"
#include "sm9/Sm9Core.h"

ZR_API uint32_t ZrSm9Release(void) {
    return zr::Guarded([&]() -> uint32_t {
        zr::sm9::ReleaseBases();
        return ZR_OK;
    });
}
