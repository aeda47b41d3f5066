/*
 * Decides which file the software token's state lives in and moves an existing state file there
 * when needed. PlaceProviderState resolves the path from the environment (or the default under the
 * system root) and checks it against the service's folder. It then either keeps the file, makes a
 * "softtoken" folder beside it, or renames the file and its lock file into that folder. The result
 * comes back as a ProviderStatePlace, where `error` and `moved` are texts for the caller.
 */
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
    // When resolving fails, the fallback is the absolute path with only its "." and ".." removed,
    // so the caller always gets an absolute text.
    const fs::path r = fs::weakly_canonical(fs::absolute(path, ec), ec);
    return ec ? fs::absolute(path, ec).lexically_normal().string() : r.string();
}

bool Exists(const std::string& path) {
    std::error_code ec;
    // symlink_status does not follow links, so a link whose target is missing still counts as
    // existing and is never overwritten by a rename.
    return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

// Makes the state's folder where it is missing, its user's alone (it holds
// the token's keys); false with *error set when it cannot.
bool MakeStateFolder(const fs::path& folder, std::string* error) {
    std::error_code ec;
    // create_directories returns true only when it made a folder, so an existing folder keeps its
    // own permissions.
    if (fs::create_directories(folder, ec)) fs::permissions(folder, fs::perms::owner_all, ec);
    // A plain file already sitting at the folder's path is reported as not_a_directory.
    if (!ec && !fs::is_directory(folder, ec)) ec = std::make_error_code(std::errc::not_a_directory);
    if (ec)
        *error = "cannot make the software token's state folder " + folder.string() + ": " +
                 ec.message();
    return !ec;
}

}  // namespace

ProviderStatePlace PlaceProviderState(const std::string& serviceFolder) {
    ProviderStatePlace place;
    const char* named = std::getenv(kTokenStateVariable);
    // An empty variable counts as unset.
    const fs::path file = named != nullptr && named[0] != '\0'
                              ? fs::path(named)
                              : fs::path(platform::SystemRoot()) / kTokenStateDefault;
    const std::string old = Resolved(file);
    const fs::path folder = fs::path(old).parent_path();
    const std::string service = Resolved(serviceFolder);
    // True when PathWithin places the resolved service folder within the state file's folder; that
    // folder then holds the service's own files, so the state cannot stay in it.
    const bool serviceBelow = platform::PathWithin(service, folder.string());
    // For example, a variable set to "/tmp/" names no file and is refused here.
    if (!file.has_filename() || !fs::path(old).has_relative_path()) {
        place.error = "the software token's state " + file.string() + " names no file";
        return place;
    }
    // Already in a folder of its own.
    if (folder.filename() == kTokenStateFolder && !serviceBelow) {
        place.file = old;
        if (!MakeStateFolder(folder, &place.error)) place.file.clear();
        return place;
    }
    const fs::path own = folder / kTokenStateFolder;
    const std::string where = serviceBelow ? " (in the service's folder)" : "";
    // For example, with the service at /x/softtoken/svc and the state at /x/state.json, the folder
    // /x/softtoken would hold the service, so nothing is made or moved.
    if (platform::PathWithin(service, own.string())) {
        place.error = "the software token's state " + old +
                      " is in the service's folder, and cannot be moved out of it";
        return place;
    }
    // The state keeps its file name: /tmp/token.json becomes /tmp/softtoken/token.json.
    place.file = (own / fs::path(old).filename()).string();
    if (!MakeStateFolder(own, &place.error)) {
        place.file.clear();
        return place;
    }
    if (!Exists(old)) {
        place.moved = "the software token's state is " + place.file + ", in a folder of its own (" +
                      kTokenStateVariable + " names " + old + ")";
        return place;
    }
    // When both files exist, the one in the own folder wins and the old one is not touched.
    if (Exists(place.file)) {
        place.moved = "the software token's state is " + place.file + "; " + old + where +
                      " is left as it is";
        return place;
    }
    if (std::rename(old.c_str(), place.file.c_str()) != 0) {
        place.error = "cannot move the software token's state " + old + " to " + place.file + ": " +
                      std::strerror(errno);
        return place;
    }
    // The lock file goes with it (a new one would do as well).
    const std::string lock = old + ".lock";
    if (Exists(lock)) std::rename(lock.c_str(), (place.file + ".lock").c_str());
    place.moved = serviceBelow ? "moved the software token's state " + old +
                                     " out of the service's folder to " + place.file
                               : "moved the software token's state " + old +
                                     " to a folder of its own, " + place.file;
    return place;
}

}  // namespace zr
