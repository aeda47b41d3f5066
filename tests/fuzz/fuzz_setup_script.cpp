// The setup script: the XML text, then the resolution of its $(name)
// variables, which must end (a circle of references is refused) and never
// read past the text.
#include <cstdlib>
#include <string>

#include "Modules/ZrSetupBase/source/ZrConfigScript.h"
#include "ZrError.h"
#include "tests/fuzz/FuzzCheck.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Whatever the script names stays inside a folder of the run's own.
    setenv("ZR_SYSROOT", zr::fuzz::OwnFolder().c_str(), 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zr::setup::CZrXmlConfigScript script;
    if (script.LoadMemory(reinterpret_cast<const char*>(data), static_cast<uint32_t>(size)) !=
        ZR_OK) {
        return 0;
    }
    if (script.Update() != ZR_OK) return 0;
    zr::setup::CZrString out;
    script.GetString("ProductName", &out);
    script.GetLocalizedString("Welcome", &out);
    return 0;
}
