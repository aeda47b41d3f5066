// Shell links (".lnk" files) in the shell's binary format, so that a link
// written here is the file Windows itself would read: the 76-byte header
// with the link class id, the link information with the target's local path
// (in the ANSI code page and in UTF-16), and the string data in UTF-16
// (description, path relative to the link, working folder, arguments, icon
// location). No item-id list is written; the link information alone names
// the target, which every reader of the format accepts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zr::platform {

// Show commands a link can carry.
inline constexpr uint32_t kShowNormal = 1;
inline constexpr uint32_t kShowMaximized = 3;
inline constexpr uint32_t kShowMinNoActive = 7;

// What a link holds. Texts are UTF-8; paths are in Windows form.
struct ShellLinkData {
    std::string target;        // "C:\Program Files\App\app.exe"
    std::string description;   // empty: none
    std::string workingDir;    // empty: none
    std::string arguments;     // empty: none
    std::string iconLocation;  // empty: none
    int32_t iconIndex = 0;
    uint32_t showCommand = kShowNormal;
};

// The file's bytes for a link that will live at linkWinPath (the relative
// path is taken from the link's folder). False when a text is longer than
// the format holds (65535 UTF-16 units) or the target is not a drive path.
bool BuildShellLink(std::string_view linkWinPath, const ShellLinkData& data,
                    std::vector<uint8_t>* out);

// Writes the link file at linkWinPath (its folder must exist), replacing an
// existing one whole. The header carries the target's attributes, times and
// size when the target exists. 0, or the Windows error: 3 the folder is
// missing, 87 a text the format cannot hold, 123 a path that is refused,
// or the error of the failed write.
uint32_t SaveShellLink(std::string_view linkWinPath, const ShellLinkData& data);

}  // namespace zr::platform
