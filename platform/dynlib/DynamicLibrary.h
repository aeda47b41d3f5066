// Libraries loaded by name at run time. A Windows library name "Name.dll"
// stands for libName.so in the executable's own folder, or in the folder
// that ZR_LIBRARY_DIR names (for tests). The current folder is never
// searched, and a name with a folder in it is refused.
#pragma once

#include <string>
#include <string_view>

namespace zr::platform {

// The folder of the running executable (no trailing slash); empty when it
// cannot be found.
std::string ExecutableDirectory();

// The full path that LoadDynamicLibrary would load for `name`, or empty
// when the name is refused or no folder is known.
std::string ResolveDynamicLibrary(std::string_view name);

// A handle for FindSymbol and FreeDynamicLibrary, or null; *error (if
// given) then says why.
void* LoadDynamicLibrary(std::string_view name, std::string* error = nullptr);
// Loads the library file at a host path, whatever its name (component
// registration loads a file the caller names). Relative paths are refused.
void* LoadDynamicLibraryFile(const std::string& hostPath, std::string* error = nullptr);
void* FindSymbol(void* library, const char* symbol);
void FreeDynamicLibrary(void* library);

}  // namespace zr::platform
