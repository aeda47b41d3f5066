// Resources of an executable. A Windows program keeps its resources in a
// section of its image; here they follow the ELF image, where the loader
// never looks, one block after another:
//   image | data | header | data | header ...
// Each header (24 bytes) follows its data: u32 type, u32 id, u32 language,
// u32 size of the data (little-endian), then the 8 bytes "ZrRsrc01". The
// blocks are found from the end of the file backwards.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zr::platform {

inline constexpr char kResourceMagic[8] = {'Z', 'r', 'R', 's', 'r', 'c', '0', '1'};
inline constexpr uint32_t kResourceHeaderSize = 24;
// Blocks looked at from the end; a program carries one or two.
inline constexpr int kMaxResourceBlocks = 64;

struct ResourceBlock {
    uint32_t type = 0;
    uint32_t id = 0;
    uint32_t language = 0;
    uint64_t offset = 0;  // of the data in the file
    uint32_t size = 0;
};

// The blocks of a file, last first; *imageEnd (may be null) is where the
// first block starts (the file's length when it has none). False when the
// file cannot be read.
bool ListResources(const std::string& file, std::vector<ResourceBlock>* blocks, uint64_t* imageEnd);
// The same for a file's bytes held in memory.
bool ListResourcesIn(const uint8_t* data, size_t size, std::vector<ResourceBlock>* blocks,
                     uint64_t* imageEnd);
// The data of the last block of that type and id. False when there is none
// or the file cannot be read.
bool LoadResourceFrom(const std::string& file, uint32_t type, uint32_t id,
                      std::vector<uint8_t>* out);
// The same from the running program's own file.
bool LoadOwnResource(uint32_t type, uint32_t id, std::vector<uint8_t>* out);
// Adds a block to the file, dropping the blocks of the same type and id
// that it carries already; the file is rewritten through a temporary file
// and keeps its mode. False with *error set on failure.
bool AppendResource(const std::string& file, uint32_t type, uint32_t id, uint32_t language,
                    const std::vector<uint8_t>& data, std::string* error);

}  // namespace zr::platform
