// The installer's payload container, read from its end: every item the
// reader hands out lies inside the input, and no name can leave the folder
// it is extracted to.
#include <vector>

#include "Modules/ZrSetupAPI/source/MemExtractFiles.h"
#include "tests/fuzz/FuzzCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 0xFFFFFFFFu) return 0;
    zr::setup::CMemExtractFiles reader;
    reader.SetData(data, static_cast<uint32_t>(size));
    std::vector<zr::setup::CMemFileItem> items;
    if (!reader.ReadFileList(&items)) return 0;
    for (const auto& item : items) {
        if (item.IsFolder()) continue;
        FUZZ_CHECK(static_cast<uint64_t>(item.offset) + item.size <= size);
        FUZZ_CHECK(item.name != u"." && item.name != u".." && !item.name.empty());
        for (char16_t c : item.name) FUZZ_CHECK(c != u'/' && c != u'\\' && c != u':');
    }
    return 0;
}
