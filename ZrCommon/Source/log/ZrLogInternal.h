// Logging from inside the library. Only the installer build with logging
// writes anything; elsewhere these compile to nothing.
#pragma once

#include <cstdint>

#include "ZrError.h"
#include "ZrLog.h"
#include "core/ZrFlavour.h"

namespace zr {

// Records a failing result code at level 2 ("u4Result = %08X") with the
// source file and line, and returns the code.
inline uint32_t LogResult(uint32_t code, const char* file, int line) {
    if constexpr (flavour::kLogEnabled) {
        if (code != ZR_OK) {
            ZrLogEx(ZR_LOG_RESULT, file, static_cast<uint32_t>(line), "u4Result = %08X", code);
        }
    }
    return code;
}

// Creates and deletes the process logger (first start and last stop of the
// installer build).
void ZrLogInit();
void ZrLogRelease();

}  // namespace zr

#define ZR_LOGGED(code) ::zr::LogResult((code), __FILE_NAME__, __LINE__)
