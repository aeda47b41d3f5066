#include "certservice/server/ProviderState.h"

#include <cerrno>
#include <cstdio>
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
    std::error_code ec;
    return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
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
    std::error_code ec;
    // The folder holds the token's keys: its user's alone.
    if (fs::create_directory(own, ec)) fs::permissions(own, fs::perms::owner_all, ec);
    if (ec || std::rename(old.c_str(), place.file.c_str()) != 0) {
        place.error = "cannot move the software token's state " + old +
                      " out of the service's folder to " + place.file + ": " +
                      (ec ? ec.message() : std::strerror(errno));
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
