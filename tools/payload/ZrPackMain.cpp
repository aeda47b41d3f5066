// zr-pack: the installer's payload.
//   zr-pack pack <folder> <container>       build a container from a folder
//   zr-pack append <program> <container>    attach it to a program as its
//                                           payload resource (256, 170), then
//                                           the SHA-256 digest of the whole
//                                           file before it (256, 171), last
//   zr-pack build <folder> <program>        both at once
//   zr-pack list <container-or-program>     the items, one per line:
//                                           offset size flags path
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "Modules/ZrSetupAPI/source/MemExtractFiles.h"
#include "Modules/ZrSetupAPI/source/ZrSetupFile.h"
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

constexpr char kUsage[] =
    "zr-pack: builds, attaches and lists the payload of a setup program.\n"
    "\n"
    "usage: zr-pack pack <folder> <container>      a container of the folder\n"
    "       zr-pack append <program> <container>   attach it to the program as its\n"
    "                                              payload, then the digest of the\n"
    "                                              whole file (checked at its start)\n"
    "       zr-pack build <folder> <program>       both at once\n"
    "       zr-pack list <container-or-program>    the items: offset size flags path\n"
    "       zr-pack --help\n"
    "\n"
    "Environment:\n"
    "  ZR_ANSI_CODEPAGE   936 to store names in GBK (default UTF-8)\n"
    "\n"
    "Exit codes: 0 done; 1 failed (why on standard error); 2 usage.\n";

int Usage() {
    std::fputs(kUsage, stderr);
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
    if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
        std::fputs(kUsage, stdout);
        return 0;
    }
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
    // The digest comes last and covers the program and its payload: a setup
    // program checks its whole file against it before it does anything.
    std::vector<uint8_t> digest;
    if (!zr::platform::AppendResource(program, kPayloadResourceType, kPayloadResourceId,
                                      kPayloadLanguage, container, &error) ||
        !zr::setup::ZrSetupFileDigest(program, &digest, &error) ||
        !zr::platform::AppendResource(program, kPayloadResourceType, zr::setup::kSetupFileDigestId,
                                      kPayloadLanguage, digest, &error)) {
        return Fail(error);
    }
    return 0;
}
