// The .reg reader: bytes as the registry editor would be handed them (UTF-16
// with its mark, UTF-8, or REGEDIT4 in the ANSI code page), then the text's
// edits. Parsing must never read past its input; a text that parses must
// parse again to the same number of edits.
#include <string>
#include <vector>

#include "platform/registry/RegistryText.h"
#include "tests/fuzz/FuzzCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text;
    if (!zr::platform::RegFileToUtf8(std::string_view(reinterpret_cast<const char*>(data), size),
                                     &text)) {
        return 0;
    }
    std::vector<zr::platform::RegEdit> edits;
    std::string error;
    if (!zr::platform::ParseRegText(text, &edits, &error)) return 0;
    std::vector<zr::platform::RegEdit> again;
    FUZZ_CHECK(zr::platform::ParseRegText(text, &again, &error));
    FUZZ_CHECK(again.size() == edits.size());
    return 0;
}
