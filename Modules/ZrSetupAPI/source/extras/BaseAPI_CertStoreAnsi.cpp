// The ANSI entry points of BaseAPI_CertStore.h: each converts its texts and
// calls the UTF-16 function. Nothing in the installers calls them: they are
// built into ZrSetupAPIExtras, which only the tests link.
#include "Modules/ZrSetupAPI/source/BaseAPI_CertStore.h"

#include "Modules/ZrSetupAPI/source/ZrAnsiArg.h"

namespace zr::setup {

uint32_t ZrRegCertFileA(const char* path, const char* storeName) {
    return ZrRegCertFile(ZrAnsiArg(path).get(), ZrAnsiArg(storeName).get());
}

uint32_t ZrCertRegisterA(const uint8_t* certBytes, uint32_t certLen, uint32_t keySpec,
                         const char* providerName, const char* containerName,
                         const char* storeName) {
    return ZrCertRegister(certBytes, certLen, keySpec, ZrAnsiArg(providerName).get(),
                          ZrAnsiArg(containerName).get(), ZrAnsiArg(storeName).get());
}

uint32_t ZrCertUnregisterA(uint32_t algorithmMask, uint32_t keySpecMask, const char* cspName,
                           const char* containerName, const char* storeName) {
    return ZrCertUnregister(algorithmMask, keySpecMask, ZrAnsiArg(cspName).get(),
                            ZrAnsiArg(containerName).get(), ZrAnsiArg(storeName).get());
}

}  // namespace zr::setup
