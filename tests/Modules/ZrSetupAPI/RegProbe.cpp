// A component whose registration entries leave a mark in the system root:
// DllRegisterServer writes <root>/probe-registered, DllUnregisterServer
// removes it. ZR_TEST_REG_FAIL makes both fail (E_FAIL) without a mark.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string Mark() {
    const char* root = std::getenv("ZR_SYSROOT");
    return std::string(root != nullptr ? root : "/nonexistent") + "/probe-registered";
}

bool Failing() {
    const char* fail = std::getenv("ZR_TEST_REG_FAIL");
    return fail != nullptr && *fail == '1';
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int32_t DllRegisterServer() {
    if (Failing()) return static_cast<int32_t>(0x80004005u);
    FILE* f = std::fopen(Mark().c_str(), "w");
    if (f == nullptr) return static_cast<int32_t>(0x80004005u);
    std::fclose(f);
    return 0;
}

extern "C" __attribute__((visibility("default"))) int32_t DllUnregisterServer() {
    if (Failing()) return static_cast<int32_t>(0x80004005u);
    std::remove(Mark().c_str());
    return 0;
}
