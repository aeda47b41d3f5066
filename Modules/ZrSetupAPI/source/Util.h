// Starting the system's registration programs for a component.
#pragma once

#include <cstdint>

namespace zr::setup {

class CPackageExecutor {
public:
    // How long the registering program may take.
    static constexpr uint32_t kWaitMs = 5000;

    // Runs "path /regserver" (or /unregserver) for an executable, else
    // regsvr32 [/u] /s "path" from the system folder of the view: System32
    // with use64 under WOW64, SysWOW64 otherwise (System32 on a 32-bit
    // system, where use64 is refused with 87). 0 when the program ended
    // with exit code 0, else its exit code, 258 on time-out, or the error
    // that kept it from starting.
    static uint32_t RegisterFile(const char16_t* path, int use64, int registerIt);
};

}  // namespace zr::setup
