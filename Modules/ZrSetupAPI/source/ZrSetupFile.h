// The setup file a setup program runs from: the program's image, the
// payload appended to it (MemExtractFiles.h) and, last, the SHA-256 digest
// of every byte before the digest, which the packer (zr-pack) writes. The
// program checks the digest before it does anything else, so a damaged
// byte anywhere (code, read-only data, payload, the digest itself) stops
// it before it has written anything; what it then installs is the payload
// it checked, held in memory, never read again from a file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zr::setup {

// The digest: a resource of the payload's type, the file's last block.
inline constexpr uint32_t kSetupFileDigestId = 171;
inline constexpr uint32_t kSetupFileDigestSize = 32;

// The SHA-256 of what the digest of `file` covers: its image and every
// block but a digest block, in the order the packer leaves them once it
// has appended the digest anew. False with *error set.
bool ZrSetupFileDigest(const std::string& file, std::vector<uint8_t>* digest, std::string* error);

// Reads the setup file whole, checks it against its digest and keeps it
// for the payload's readers. False with *why naming the file (as `shownAs`
// when given) and what is wrong.
bool ZrLoadSetupFile(const std::string& file, std::string* why, const std::string& shownAs = {});
// The same for the running program's own file (/proc/self/exe: the file
// that runs, whatever its name now leads to).
bool ZrLoadOwnSetupFile(std::string* why);

// The resource of the payload's type and that id in the setup file that
// ZrLoadSetupFile checked; null (and *size 0) before it, or without one.
// The bytes live until the program ends.
const uint8_t* ZrSetupFileResource(uint32_t id, uint32_t* size);

// The whole setup file that ZrLoadSetupFile checked; null (and *size 0)
// before it. The bytes live until the program ends.
const uint8_t* ZrSetupFileBytes(size_t* size);

}  // namespace zr::setup
