/*
 * Walks a folder tree and keeps, sorted, the entries other users may not read. NotWorldReadable
 * fills that list once per root through the recursive Collect, and IsHidden and HidesBelow only
 * compare paths against it as strings.
 */
#include "platform/confine/WorldReadable.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>

namespace zr::platform {

namespace {

constexpr int kMaxDepth = 16;

void Collect(const std::string& path, int depth, std::vector<std::string>* out) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) return;
    const bool dir = S_ISDIR(st.st_mode);
    // Listed without descending: /etc/ssl/private at mode 0700 lacks S_IROTH, so it and everything
    // below it count as hidden.
    if ((st.st_mode & S_IROTH) == 0 ||
        (dir && ((st.st_mode & S_IXOTH) == 0 || depth > kMaxDepth))) {
        out->push_back(path);
        return;
    }
    if (!dir) return;
    DIR* d = opendir(path.c_str());
    if (d == nullptr) {
        out->push_back(path);
        return;
    }
    while (const dirent* e = readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        Collect(path + "/" + e->d_name, depth + 1, out);
    }
    closedir(d);
}

}  // namespace

bool PathWithin(const std::string& inner, const std::string& outer) {
    return inner.compare(0, outer.size(), outer) == 0 &&
           (inner.size() == outer.size() || outer == "/" || inner[outer.size()] == '/');
}

const std::vector<std::string>& NotWorldReadable(const std::string& root) {
    static std::string walked;
    static std::vector<std::string> hidden;
    if (walked != root || root.empty()) {
        hidden.clear();
        Collect(root, 0, &hidden);
        std::sort(hidden.begin(), hidden.end());
        walked = root;
    }
    return hidden;
}

bool IsHidden(const std::vector<std::string>& hidden, const std::string& path) {
    return std::any_of(hidden.begin(), hidden.end(),
                       [&](const std::string& h) { return PathWithin(path, h); });
}

bool HidesBelow(const std::vector<std::string>& hidden, const std::string& path) {
    // Names such as "/etc-x" sort between "/etc" and its children, so the scan runs on to the end.
    const auto at = std::lower_bound(hidden.begin(), hidden.end(), path);
    return std::any_of(at, hidden.end(), [&](const std::string& h) { return PathWithin(h, path); });
}

}  // namespace zr::platform
