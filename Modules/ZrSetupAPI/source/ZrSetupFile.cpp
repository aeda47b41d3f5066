/*
 * Reads a setup file whole into memory, checks it against the SHA-256 digest held in its last
 * appended resource block, and keeps the checked bytes in one process-wide object from which the
 * lookups hand out pointers. ZrLoadSetupFile or ZrLoadOwnSetupFile must succeed first; until then
 * the lookups return null and size 0. ZrSetupFileDigest stands apart: it reads a file and hashes
 * its image and every non-digest block in file order.
 */
#include "Modules/ZrSetupAPI/source/ZrSetupFile.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "Modules/ZrSetupAPI/source/MemExtractFiles.h"
#include "base/OsslPtr.h"
#include "platform/fileio/ReadWholeFile.h"
#include "platform/process/ChildProcess.h"
#include "platform/resource/AppendedResource.h"

namespace zr::setup {
namespace {

// A setup file is tens of megabytes; anything past this is no setup file.
constexpr size_t kMaxSetupFile = size_t{1} << 31;

// The block list runs last block first, so blocks[0] is the block at the file's end; each offset
// indexes into bytes, which owns the data every returned pointer refers to.
struct LoadedSetupFile {
    std::string bytes;
    std::vector<platform::ResourceBlock> blocks;  // last first
};
// Set only after a digest check passes, so it is null or a checked file; a later successful load
// destroys the earlier object and the bytes its pointers referred to.
std::unique_ptr<LoadedSetupFile> g_loaded;

bool IsDigestBlock(const platform::ResourceBlock& b) {
    return b.type == kPayloadResourceType && b.id == kSetupFileDigestId;
}

}  // namespace

bool ZrSetupFileDigest(const std::string& file, std::vector<uint8_t>* digest, std::string* error) {
    std::string bytes;
    int err = 0;
    if (!platform::ReadWholeFile(file, &bytes, &err, kMaxSetupFile)) {
        *error = "cannot read " + file + ": " + std::strerror(err);
        return false;
    }
    std::vector<platform::ResourceBlock> blocks;
    uint64_t imageEnd = 0;
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    platform::ListResourcesIn(data, bytes.size(), &blocks, &imageEnd);
    // The image, then the blocks first to last, each with its header.
    EvpMdCtxPtr ctx(EVP_MD_CTX_new());
    bool ok = ctx && EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) == 1 &&
              EVP_DigestUpdate(ctx.get(), data, imageEnd) == 1;
    // Walking the last-first list in reverse hashes the blocks in file order; a digest block is
    // skipped wherever it sits.
    for (auto it = blocks.rbegin(); ok && it != blocks.rend(); ++it) {
        if (IsDigestBlock(*it)) continue;
        ok = EVP_DigestUpdate(ctx.get(), data + it->offset,
                              it->size + platform::kResourceHeaderSize) == 1;
    }
    // Sized first so EVP_DigestFinal_ex writes into it in place; n must come back as 32, the
    // SHA-256 size.
    digest->assign(kSetupFileDigestSize, 0);
    unsigned int n = 0;
    if (!ok || EVP_DigestFinal_ex(ctx.get(), digest->data(), &n) != 1 ||
        n != kSetupFileDigestSize) {
        *error = "cannot compute the digest of " + file;
        return false;
    }
    return true;
}

bool ZrLoadSetupFile(const std::string& file, std::string* why, const std::string& shownAs) {
    const std::string name = shownAs.empty() ? file : shownAs;
    auto loaded = std::make_unique<LoadedSetupFile>();
    int err = 0;
    if (!platform::ReadWholeFile(file, &loaded->bytes, &err, kMaxSetupFile)) {
        *why = "The setup file " + name + " cannot be read: " + std::strerror(err);
        return false;
    }
    const auto* data = reinterpret_cast<const uint8_t*>(loaded->bytes.data());
    platform::ListResourcesIn(data, loaded->bytes.size(), &loaded->blocks, nullptr);
    // Every check below returns through this, so each failure names the file and what is wrong in
    // the same shape.
    const auto damaged = [&](const std::string& what) {
        *why = "The setup file " + name + " is damaged: " + what +
               ". Nothing was installed; get the setup file again.";
        return false;
    };
    // The digest is the file's very last block and covers every byte before it.
    if (loaded->blocks.empty() || !IsDigestBlock(loaded->blocks[0]) ||
        loaded->blocks[0].size != kSetupFileDigestSize) {
        return damaged("it carries no digest at its end");
    }
    const platform::ResourceBlock& digest = loaded->blocks[0];
    uint8_t actual[SHA256_DIGEST_LENGTH];
    SHA256(data, digest.offset, actual);
    if (CRYPTO_memcmp(actual, data + digest.offset, sizeof actual) != 0) {
        return damaged("it does not match the digest it was packed with");
    }
    // Only a file that passed the check replaces g_loaded; a failure above leaves the previous one
    // in place.
    g_loaded = std::move(loaded);
    return true;
}

bool ZrLoadOwnSetupFile(std::string* why) {
    return ZrLoadSetupFile("/proc/self/exe", why, platform::CurrentExecutablePath());
}

const uint8_t* ZrSetupFileResource(uint32_t id, uint32_t* size) {
    *size = 0;
    if (!g_loaded) return nullptr;
    // The scan runs last first, so when several blocks share the type and id, the one nearest the
    // file's end is returned.
    for (const platform::ResourceBlock& b : g_loaded->blocks) {
        if (b.type != kPayloadResourceType || b.id != id) continue;
        *size = b.size;
        return reinterpret_cast<const uint8_t*>(g_loaded->bytes.data()) + b.offset;
    }
    return nullptr;
}

const uint8_t* ZrSetupFileBytes(size_t* size) {
    *size = g_loaded ? g_loaded->bytes.size() : 0;
    return g_loaded ? reinterpret_cast<const uint8_t*>(g_loaded->bytes.data()) : nullptr;
}

}  // namespace zr::setup
