// zr_resource_saver <id> <path>: saves its own resource (type 256) with
// ZrResourceSaveToFile; exit 0 when it did. Tests append the resource to a
// copy of this program.
#include <cstdlib>

#include "Modules/ZrSetupAPI/source/ZrFilesForUsers.h"
#include "platform/text/TextCodec.h"

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    const auto id = static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 10));
    const std::u16string path = zr::platform::Utf8ToUtf16(argv[2]);
    return zr::setup::ZrResourceSaveToFile(id, path.c_str()) == 1 ? 0 : 1;
}
