#include "setup/ZrSm9Setup.h"

#include "ZrError.h"
#include "sm9/Sm9Core.h"

ZR_API uint32_t ZrSm9Release(void) {
    zr::sm9::ReleaseBases();
    return ZR_OK;
}
