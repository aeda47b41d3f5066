// zr-pack: the installer's payload.
//   zr-pack pack <folder> <container>       build a container from a folder
//   zr-pack append <program> <container>    attach it to a program as its
//                                           payload resource (256, 170), with
//                                           its SHA-256 digest (256, 171)
//   zr-pack build <folder> <program>        both at once
//   zr-pack list <container-or-program>     the items, one per line:
//                                           offset size flags path
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "Modules/ZrSetupAPI/source/MemExtractFiles.h"
#include "platform/fileio/ReadWholeFile.h"
#include "platform/resource/AppendedResource.h"
#include "platform/text/TextCodec.h"
#include "tools/payload/PayloadWriter.h"

namespace {

using zr::setup::kPayloadLanguage;
using zr::setup::kPayloadResourceId;
using zr::setup::kPayloadResourceType;

int Fail(const std::string& what) {
    std::fprintf(stderr, "zr-pack: %s\n", what.c_str());
    return 1;
}

bool ReadAll(const std::string& path, std::vector<uint8_t>* out) {
    std::string data;
    int err = 0;
    if (!zr::platform::ReadWholeFile(path, &data, &err, SIZE_MAX)) return false;
    out->assign(data.begin(), data.end());
    return true;
}

bool WriteAll(const std::string& path, const std::vector<uint8_t>& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()),
              static_cast<std::streamsize>(data.size()));
    return static_cast<bool>(out);
}

int Usage() {
    std::fprintf(stderr,
                 "usage: zr-pack pack <folder> <container>\n"
                 "       zr-pack append <program> <container>\n"
                 "       zr-pack build <folder> <program>\n"
                 "       zr-pack list <container-or-program>\n");
    return 2;
}

int List(const std::string& path) {
    std::vector<uint8_t> bytes;
    // A program with a payload resource lists that; anything else is taken
    // as a container.
    if (!zr::platform::LoadResourceFrom(path, kPayloadResourceType, kPayloadResourceId, &bytes) &&
        !ReadAll(path, &bytes)) {
        return Fail("cannot read " + path);
    }
    if (bytes.empty() || bytes.size() > UINT32_MAX) return Fail("not a container: " + path);
    zr::setup::CMemExtractFiles reader;
    reader.SetData(bytes.data(), static_cast<uint32_t>(bytes.size()));
    std::vector<zr::setup::CMemFileItem> items;
    if (!reader.ReadFileList(&items)) return Fail("not a well-formed container: " + path);
    for (const auto& item : items) {
        std::printf("%u %u 0x%02x %s\n", item.offset, item.size, item.flags,
                    zr::platform::Utf16ToUtf8(item.path).c_str());
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return Usage();
    const std::string cmd = argv[1];
    if (cmd == "list" && argc == 3) return List(argv[2]);
    if (argc != 4) return Usage();
    std::vector<uint8_t> container;
    std::string error;
    if (cmd == "pack" || cmd == "build") {
        if (!zr::tools::BuildPayload(argv[2], &container, &error)) return Fail(error);
        if (cmd == "pack")
            return WriteAll(argv[3], container) ? 0 : Fail("cannot write " + std::string(argv[3]));
    } else if (cmd == "append") {
        if (!ReadAll(argv[3], &container)) return Fail("cannot read " + std::string(argv[3]));
    } else {
        return Usage();
    }
    const std::string program = cmd == "build" ? argv[3] : argv[2];
    // The digest goes with the payload: a setup program checks one against
    // the other before it uses anything of the payload.
    if (!zr::platform::AppendResource(program, kPayloadResourceType, kPayloadResourceId,
                                      kPayloadLanguage, container, &error) ||
        !zr::platform::AppendResource(
            program, kPayloadResourceType, zr::setup::kPayloadDigestId, kPayloadLanguage,
            zr::setup::ZrPayloadDigest(container.data(), container.size()), &error)) {
        return Fail(error);
    }
    return 0;
}
