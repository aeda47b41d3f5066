// What a ZrHandle of a mutex or event points to.
#pragma once

#include <cstdint>
#include <memory>

#include "ZrKernelObject.h"
#include "platform/kobjects/KernelObjects.h"

namespace zr {

struct KernelHandle {
    static constexpr uint32_t kMagic = 0x4B4F424A;  // "KOBJ"
    uint32_t magic = kMagic;
    std::unique_ptr<platform::Mutex> mutex;
    std::unique_ptr<platform::Event> event;
};

platform::Mutex* AsMutex(ZrHandle handle);
platform::Event* AsEvent(ZrHandle handle);

}  // namespace zr
