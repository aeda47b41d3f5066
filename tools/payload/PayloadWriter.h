// Builds the installer's payload container (see MemExtractFiles.h for the
// format) from a folder of the host.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zr::tools {

// Every file and folder below dir, names in the ANSI code page; regions in
// name order, entries written so that a reader meets them in name order.
// False with *error set for a name of 260 bytes or more, a link or another
// entry that is neither file nor folder, or a read failure.
bool BuildPayload(const std::string& dir, std::vector<uint8_t>* out, std::string* error);

}  // namespace zr::tools
