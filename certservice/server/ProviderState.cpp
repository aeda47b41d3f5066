#include "certservice/server/ProviderState.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "platform/confine/WorldReadable.h"
#include "platform/sysroot/SysRoot.h"

namespace zr {

namespace {

namespace fs = std::filesystem;

// The path with its links resolved as far as it exists.
std::string Resolved(const fs::path& path) {
    std::error_code ec;
    const fs::path r = fs::weakly_canonical(fs::absolute(path, ec), ec);
    return ec ? fs::absolute(path, ec).lexically_normal().string() : r.string();
}

bool Exists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

}  // namespace

ProviderStatePlace PlaceProviderState(const std::string& serviceFolder) {
    ProviderStatePlace place;
    const char* named = std::getenv(kTokenStateVariable);
    const fs::path file = named != nullptr && named[0] != '\0'
                              ? fs::path(named)
                              : fs::path(platform::SystemRoot()) / kTokenStateDefault;
    place.file = Resolved(file);
    const fs::path folder = fs::path(place.file).parent_path();
    const std::string service = Resolved(serviceFolder);
    if (!platform::PathWithin(service, folder.string())) return place;

    const fs::path own = folder / kTokenStateFolder;
    if (platform::PathWithin(service, own.string()) || !file.has_filename()) {
        place.error = "the software token's state " + place.file +
                      " is in the service's folder, and cannot be moved out of it";
        return place;
    }
    const std::string old = place.file;
    place.file = (own / fs::path(old).filename()).string();
    if (!Exists(old)) return place;
    if (Exists(place.file)) {
        place.moved = "the software token's state is " + place.file + "; " + old +
                      " (in the service's folder) is left as it is";
        return place;
    }
    if ((mkdir(own.c_str(), 0700) != 0 && errno != EEXIST) ||
        std::rename(old.c_str(), place.file.c_str()) != 0) {
        place.error = "cannot move the software token's state " + old +
                      " out of the service's "
                      "folder to " +
                      place.file + ": " + std::strerror(errno);
        return place;
    }
    // The lock file goes with it (a new one would do as well).
    const std::string lock = old + ".lock";
    if (Exists(lock)) std::rename(lock.c_str(), (place.file + ".lock").c_str());
    place.moved =
        "moved the software token's state " + old + " out of the service's folder to " + place.file;
    return place;
}

}  // namespace zr
