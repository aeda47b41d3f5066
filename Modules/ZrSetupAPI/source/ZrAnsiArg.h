// The ANSI entry points of the base-layer services convert their texts to
// UTF-16 and forward. A text that does not convert (null or empty
// included) is null here: the entry point refuses it when the service
// cannot do without it (ZR_ERR_NO_MEMORY), and passes null otherwise.
#pragma once

#include <cstdint>

#include "Modules/ZrSetupAPI/source/BaseAPI_Os.h"
#include "Modules/ZrSetupBase/source/ZrSetupLog.h"

namespace zr::setup {

class ZrAnsiArg {
public:
    explicit ZrAnsiArg(const char* ansi) { ZrAnsiToWideAlloc(ansi, &wide_); }
    ~ZrAnsiArg() { delete[] wide_; }
    ZrAnsiArg(const ZrAnsiArg&) = delete;
    ZrAnsiArg& operator=(const ZrAnsiArg&) = delete;
    const char16_t* get() const { return wide_; }
    bool ok() const { return wide_ != nullptr; }

private:
    char16_t* wide_ = nullptr;
};

// The forwarded result, logged when it is a failure.
inline uint32_t ZrAnsiResult(uint32_t rc) {
    if (rc != 0) ZR_SETUP_LOG(ZR_LOG_RESULT, "u4Result = %08X", rc);
    return rc;
}

}  // namespace zr::setup
