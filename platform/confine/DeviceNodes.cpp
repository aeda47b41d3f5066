/*
 * Lists a token's device paths by reading /dev. TokenDeviceNodes gives the USB folders themselves
 * plus the hidraw nodes directly in /dev, and TokenDeviceSnapshot walks down into the USB folders
 * for their entries. Both sort the result, so it does not depend on readdir's order.
 */
#include "platform/confine/DeviceNodes.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>

namespace zr::platform {

namespace {

constexpr const char* kUsbFolders[] = {"/dev/bus/usb", "/dev/usb"};

bool Exists(const std::string& path) {
    struct stat st {};
    // lstat does not follow a symbolic link, so a link counts as present even when its target is
    // not.
    return lstat(path.c_str(), &st) == 0;
}

// Names in `folder` (with the folder before them) that begin with `prefix`;
// below folders too when `deep`.
void List(const std::string& folder, const char* prefix, bool deep, std::vector<std::string>* out,
          int depth = 0) {
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) return;
    while (const dirent* e = readdir(dir)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        // An empty prefix compares zero characters, so it matches every name.
        if (std::strncmp(e->d_name, prefix, std::strlen(prefix)) != 0) continue;
        const std::string path = folder + "/" + e->d_name;
        out->push_back(path);
        // Only entries readdir reports as DT_DIR are entered, and depth stops at 4, so five levels
        // at most are listed.
        if (deep && depth < 4 && e->d_type == DT_DIR) List(path, "", true, out, depth + 1);
    }
    closedir(dir);
}

}  // namespace

std::vector<std::string> TokenDeviceNodes() {
    std::vector<std::string> nodes;
    for (const char* folder : kUsbFolders) {
        if (Exists(folder)) nodes.emplace_back(folder);
    }
    List("/dev", "hidraw", false, &nodes);
    std::sort(nodes.begin(), nodes.end());
    return nodes;
}

std::vector<std::string> TokenDeviceSnapshot() {
    std::vector<std::string> nodes;
    // A folder that does not exist adds nothing, since opendir fails.
    for (const char* folder : kUsbFolders) List(folder, "", true, &nodes);
    List("/dev", "hidraw", false, &nodes);
    std::sort(nodes.begin(), nodes.end());
    return nodes;
}

}  // namespace zr::platform
