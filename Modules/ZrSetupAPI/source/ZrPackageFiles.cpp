/*
 * Keeps one process-wide package, the checked payload's bytes and its item list, behind a single
 * mutex, and answers questions about paths in the package folder from that memory. Set builds the
 * item list and Reset empties it. Every path query goes first through Relative, which gives the
 * part below the package folder (empty for the folder itself), then through FindItem's exact match
 * on the lower-case key. ReadablePath makes one sealed memory file per item and keeps it until the
 * package is replaced. NoteInstalled stores a digest per host path, and OpenInstalledProgram later
 * opens that path against the stored digest.
 */
#include "Modules/ZrSetupAPI/source/ZrPackageFiles.h"

#include <map>
#include <mutex>
#include <set>

#include "base/AsciiCase.h"
#include "platform/fileio/KnownContent.h"
#include "platform/sysroot/TrustedFolders.h"
#include "platform/text/TextCodec.h"

namespace zr::setup {
namespace {

// Offset and size place a file's bytes in the payload; Set keeps a file item only when both fit,
// so payload + offset through size bytes stay inside the payload.
struct Item {
    std::string path;  // below the package folder, '\' between names, no '\' at either end
    std::string key;   // path in lower case
    bool folder = false;
    uint32_t offset = 0;
    uint32_t size = 0;
};

struct Sealed {
    UniqueFd fd;
    std::string path;
};

struct Package {
    std::string folderKey;  // the package folder, as Normalized() gives it
    const uint8_t* payload = nullptr;
    uint32_t size = 0;
    std::vector<Item> items;
    std::map<std::string, Sealed> sealed;                     // by item key
    std::map<std::string, platform::Sha256Digest> installed;  // by host path
};

// Guards g_package; each public method holds it except ModeOf, which reads no shared state.
std::mutex g_mutex;
Package g_package;

// '\' between names, one at most, none at the end; ASCII letters lowered:
// the form in which Windows paths of the package are compared.
std::string Normalized(const std::string& path, bool lower) {
    // Example: "C:/Tmp//Pkg\" with lower set becomes "c:\tmp\pkg". A leading '\' is kept as one,
    // and a path made only of separators comes back empty.
    std::string out;
    for (char c : path) {
        if (c == '/') c = '\\';
        if (c == '\\' && !out.empty() && out.back() == '\\') continue;
        if (lower) c = AsciiLower(c);
        out += c;
    }
    while (!out.empty() && out.back() == '\\') out.pop_back();
    return out;
}

// The path below the package folder; false when the path is outside it.
bool Relative(const std::string& winPath, std::string* rel) {
    // With no package set, the root is empty and would prefix every path, so nothing is taken as
    // held.
    if (g_package.folderKey.empty() || !platform::PathTrustChecksOn()) return false;
    const std::string key = Normalized(winPath, true);
    const std::string& root = g_package.folderKey;
    // With root "c:\tmp\pkg", the path "c:\tmp\pkg2\a" passes this prefix test but fails the
    // separator test below, while "c:\tmp\pkg\A\b" gives rel "a\b".
    if (key.compare(0, root.size(), root) != 0) return false;
    if (key.size() == root.size()) {
        rel->clear();
        return true;
    }
    if (key[root.size()] != '\\') return false;
    *rel = key.substr(root.size() + 1);
    return true;
}

// Linear search; when two items share a key, the first one wins.
const Item* FindItem(const std::string& rel) {
    for (const Item& i : g_package.items) {
        if (i.key == rel) return &i;
    }
    return nullptr;
}

}  // namespace

void ZrPackageFiles::Set(const std::string& folder, const uint8_t* payload, uint32_t size,
                         std::vector<CMemFileItem> items) {
    std::lock_guard<std::mutex> lock(g_mutex);
    // Replacing the whole package also drops the old sealed files and installed digests.
    g_package = Package();
    g_package.folderKey = Normalized(folder, true);
    g_package.payload = payload;
    g_package.size = size;
    for (const CMemFileItem& ci : items) {
        Item i;
        i.path = Normalized(platform::Utf16ToUtf8(ci.path), false);
        // Normalized keeps a single leading '\', so "\Program\a.exe" is stored as "Program\a.exe",
        // the form Relative produces.
        if (!i.path.empty() && i.path[0] == '\\') i.path.erase(0, 1);
        i.key = Normalized(i.path, true);
        i.folder = ci.IsFolder();
        i.offset = ci.offset;
        i.size = ci.size;
        // Written as size - offset so the sum cannot overflow. Example: payload 100, offset 90,
        // item size 20 gives 20 > 10, so the item is dropped. Folder items skip the test.
        if (!i.folder && (i.offset > size || i.size > size - i.offset)) continue;
        g_package.items.push_back(std::move(i));
    }
}

void ZrPackageFiles::Reset() {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_package = Package();
}

bool ZrPackageFiles::Holds(const std::string& winPath) {
    std::lock_guard<std::mutex> lock(g_mutex);
    std::string rel;
    return Relative(winPath, &rel);
}

ZrPackageFiles::Kind ZrPackageFiles::KindOf(const std::string& winPath) {
    std::lock_guard<std::mutex> lock(g_mutex);
    std::string rel;
    if (!Relative(winPath, &rel)) return Kind::kMissing;
    if (rel.empty()) return Kind::kFolder;
    if (const Item* i = FindItem(rel)) return i->folder ? Kind::kFolder : Kind::kFile;
    // A name that is no item but begins some item's key followed by '\' is an implied folder. With
    // only "a\b.txt" held, "a" is a folder.
    for (const Item& i : g_package.items) {
        if (i.key.compare(0, rel.size(), rel) == 0 && i.key.size() > rel.size() &&
            i.key[rel.size()] == '\\') {
            return Kind::kFolder;
        }
    }
    return Kind::kMissing;
}

bool ZrPackageFiles::Find(const std::string& winPath, const uint8_t** data, uint32_t* size) {
    std::lock_guard<std::mutex> lock(g_mutex);
    std::string rel;
    const Item* i = Relative(winPath, &rel) ? FindItem(rel) : nullptr;
    if (i == nullptr || i->folder) return false;
    *data = g_package.payload + i->offset;
    *size = i->size;
    return true;
}

std::vector<ZrPackageFiles::Entry> ZrPackageFiles::List(const std::string& winPath) {
    std::lock_guard<std::mutex> lock(g_mutex);
    std::vector<Entry> entries;
    std::string rel;
    if (!Relative(winPath, &rel)) return entries;
    // Empty for the package folder itself, so every item matches.
    const std::string prefix = rel.empty() ? rel : rel + "\\";
    std::set<std::string> seen;
    for (const Item& i : g_package.items) {
        if (i.key.size() <= prefix.size() || i.key.compare(0, prefix.size(), prefix) != 0) continue;
        // path and key differ only in letter case, so the prefix length measured on the key cuts
        // the original spelling at the same place.
        const std::string rest = i.path.substr(prefix.size());
        const size_t sep = rest.find('\\');
        Entry e;
        e.name = rest.substr(0, sep);
        // With "a\b\c.txt" and a listing of "a", rest is "b\c.txt", so the entry "b" is a folder.
        e.kind = sep != std::string::npos || i.folder ? Kind::kFolder : Kind::kFile;
        // Names are deduplicated ignoring case; the first spelling seen is the one listed.
        if (seen.insert(Normalized(e.name, true)).second) entries.push_back(std::move(e));
    }
    return entries;
}

uint32_t ZrPackageFiles::ModeOf(const uint8_t* data, uint32_t size) {
    return ZrItemIsProgram(data, size) ? 0755 : 0644;
}

std::string ZrPackageFiles::ReadablePath(const std::string& winPath) {
    std::lock_guard<std::mutex> lock(g_mutex);
    std::string rel;
    // A path outside the package is returned unchanged, so the caller reads it from disk.
    if (!Relative(winPath, &rel)) return winPath;
    const Item* i = FindItem(rel);
    if (i == nullptr || i->folder) return {};
    // operator[] creates the entry on first use; once it holds an fd, later calls return the same
    // path without making the file again.
    Sealed& s = g_package.sealed[i->key];
    if (!s.fd && platform::MakeSealedFile(i->path, g_package.payload + i->offset, i->size, &s.fd,
                                          &s.path) != 0) {
        return {};
    }
    return s.path;
}

void ZrPackageFiles::NoteInstalled(const std::string& hostPath, const uint8_t* data,
                                   uint32_t size) {
    std::lock_guard<std::mutex> lock(g_mutex);
    // A later copy to the same host path replaces its digest.
    g_package.installed[hostPath] = platform::Sha256Of(data, size);
}

uint32_t ZrPackageFiles::OpenInstalledProgram(const std::string& hostPath, UniqueFd* fd) {
    // The digest is copied under the lock and the file is opened after the lock is released.
    // Unknown paths, or a build without path checks, return 0 and leave *fd untouched.
    platform::Sha256Digest expected;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        const auto it = g_package.installed.find(hostPath);
        if (it == g_package.installed.end() || !platform::PathTrustChecksOn()) return 0;
        expected = it->second;
    }
    return platform::OpenMatching(hostPath, expected, fd);
}

}  // namespace zr::setup
