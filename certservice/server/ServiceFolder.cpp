/*
 * Resolves the service folder, from the environment variable if it is set and not empty, and joins
 * file names onto it with one slash.
 */
#include "certservice/server/ServiceFolder.h"

#include <cstdlib>

#include "platform/dynlib/DynamicLibrary.h"

namespace zr {

std::string FindServiceFolder() {
    const char* named = std::getenv(kServiceFolderVariable);
    if (named != nullptr && *named != 0) return named;
    return platform::ExecutableDirectory();
}

std::string ServiceFile(const std::string& folder, const char* name) {
    // A trailing slash serves as the separator, so "dir/" and "x" give "dir/x".
    if (!folder.empty() && folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

}  // namespace zr
