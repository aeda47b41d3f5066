// Log lines of the setup engine: ZrLogEx with the source file's name and
// line. In the installer build without logging they cost nothing.
#pragma once

#include "ZrLog.h"

#define ZR_SETUP_LOG(level, ...) ZrLogEx((level), __FILE_NAME__, __LINE__, __VA_ARGS__)

// The three lines every engine operation writes: at entry, on success and
// on failure (with the result), named by its qualified name.
#define ZR_SETUP_LOG_ENTER(name) ZR_SETUP_LOG(ZR_LOG_TRACE, "+++++ %s...", (name))
#define ZR_SETUP_LOG_LEAVE(name, rc)                                                  \
    do {                                                                              \
        if ((rc) == 0) {                                                              \
            ZR_SETUP_LOG(ZR_LOG_TRACE, "----- %s end succesfully", (name));           \
        } else {                                                                      \
            ZR_SETUP_LOG(ZR_LOG_ERROR, "----- %s failed(Ret=0x%08x)!", (name), (rc)); \
        }                                                                             \
    } while (0)
