/*
 * Keeps each registry hive as a text file and serves every key and value operation by loading the
 * whole hive into a RegKey tree, acting on that tree and, for changes, writing it back. Resolve
 * turns a root and a backslash path into the hive and the path inside it; it rewrites
 * HKEY_CLASSES_ROOT and the 32-bit view here. Walk finds or creates keys, and Apply performs one
 * RegEdit. Read holds a shared lock on the hive's lock file while it loads and reads. Mutate holds
 * an exclusive lock through load, edit and whole-file replacement, and writes nothing when its
 * callback fails. RegImportFile sends parsed .reg edits through the same Resolve, Apply and
 * Mutate.
 */
#include "platform/registry/Registry.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>

#include "base/AsciiCase.h"
#include "platform/fileio/LockFile.h"
#include "platform/fileio/ReadWholeFile.h"
#include "platform/fileio/ReplaceFile.h"
#include "platform/journal/ChangeJournal.h"
#include "platform/osinfo/OsInfo.h"
#include "platform/syserror/SysError.h"
#include "platform/sysroot/SysRoot.h"

namespace zr::platform {
namespace {

// Pairs a root handle with its name. The name is both the hive file's base name and the first
// segment of every key path stored in that hive.
struct RootName {
    uint32_t root;
    const char* name;
};
// Five roots are known. Resolve refuses any other handle with kErrInvalidHandle, and RegImportFile
// refuses any other root name.
constexpr RootName kRoots[] = {
    {kHkeyClassesRoot, "HKEY_CLASSES_ROOT"},     {kHkeyCurrentUser, "HKEY_CURRENT_USER"},
    {kHkeyLocalMachine, "HKEY_LOCAL_MACHINE"},   {kHkeyUsers, "HKEY_USERS"},
    {kHkeyCurrentConfig, "HKEY_CURRENT_CONFIG"},
};

// Longest key name accepted per segment; Resolve refuses a longer one with kErrInvalidParameter.
constexpr size_t kMaxKeyName = 255;

// Where a key lives: the hive file's root and the path inside it.
struct Location {
    // The root whose file holds the key. Resolve never leaves HKEY_CLASSES_ROOT here; it replaces
    // it with HKEY_LOCAL_MACHINE.
    uint32_t hive = 0;
    // Key names below the hive's root, without empty segments, after the rewriting for
    // HKEY_CLASSES_ROOT and the view.
    std::vector<std::string> path;
};

// Only AMD64 and IA-64 count as 64-bit. On any other architecture k32 reads and writes the same
// keys as kNative.
bool Is64BitSystem() {
    const uint16_t arch = NativeArchitecture();
    return arch == kArchAmd64 || arch == kArchIa64;
}

// Returns kErrInvalidHandle for an unknown root, kErrInvalidParameter for a bad name, else 0 with
// out filled. Example: HKEY_CLASSES_ROOT with ".txt" gives hive HKEY_LOCAL_MACHINE and path
// {SOFTWARE, Classes, .txt}.
uint32_t Resolve(uint32_t root, std::string_view subKey, RegView view, Location* out) {
    if (RegRootName(root).empty()) return kErrInvalidHandle;
    out->hive = root;
    out->path.clear();
    if (root == kHkeyClassesRoot) {
        out->hive = kHkeyLocalMachine;
        out->path = {"SOFTWARE", "Classes"};
    }
    size_t i = 0;
    // An empty subKey leaves the path at the hive root, or at SOFTWARE\Classes for
    // HKEY_CLASSES_ROOT.
    while (i < subKey.size()) {
        size_t j = subKey.find('\\', i);
        if (j == std::string_view::npos) j = subKey.size();
        const std::string_view name = subKey.substr(i, j - i);
        // A trailing backslash is tolerated; an empty name elsewhere is not.
        if ((name.empty() && j != subKey.size() - 1) || name.size() > kMaxKeyName) {
            return kErrInvalidParameter;
        }
        if (!name.empty()) out->path.emplace_back(name);
        i = j + 1;
    }
    auto& p = out->path;
    // In the 32-bit view on a 64-bit system, "Software\Foo" under HKEY_LOCAL_MACHINE becomes
    // {Software, WOW6432Node, Foo}. A path already under WOW6432Node or Classes is left alone.
    // HKEY_CLASSES_ROOT paths are never rewritten, because this test uses the caller's root, not
    // the mapped hive.
    if (root == kHkeyLocalMachine && view == RegView::k32 && Is64BitSystem() && !p.empty() &&
        EqualsNoCase(p[0], "SOFTWARE") &&
        !(p.size() > 1 && (EqualsNoCase(p[1], "WOW6432Node") || EqualsNoCase(p[1], "Classes")))) {
        p.insert(p.begin() + 1, "WOW6432Node");
    }
    return 0;
}

// Follows path from key, matching names without case. With create, a missing child is appended to
// subkeys and the walk goes into it; without, it returns nullptr at the first missing name. An
// empty path returns key itself.
RegKey* Walk(RegKey* key, const std::vector<std::string>& path, bool create) {
    for (const auto& name : path) {
        RegKey* child = key->Find(name);
        if (child == nullptr) {
            if (!create) return nullptr;
            key->subkeys.push_back(RegKey{name, {}, {}});
            child = &key->subkeys.back();
        }
        key = child;
    }
    return key;
}

std::vector<std::string> SplitPath(std::string_view path) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i <= path.size()) {
        size_t j = path.find('\\', i);
        if (j == std::string_view::npos) j = path.size();
        if (j > i) out.emplace_back(path.substr(i, j - i));
        i = j + 1;
    }
    return out;
}

// Applies one edit whose path lies inside `root` (the root's name removed).
void Apply(RegKey* root, const std::vector<std::string>& path, const RegEdit& e) {
    // Deleting a missing key or value is a silent no-op, and so is deleting at an empty path. Only
    // kCreateKey and kSetValue create missing keys on the way.
    switch (e.kind) {
        case RegEdit::kCreateKey:
            Walk(root, path, true);
            break;
        case RegEdit::kDeleteKey: {
            if (path.empty()) break;
            RegKey* parent = Walk(root, {path.begin(), path.end() - 1}, false);
            if (parent == nullptr) break;
            auto& subs = parent->subkeys;
            // Removes every subkey whose name matches without case, each with its whole subtree.
            subs.erase(
                std::remove_if(subs.begin(), subs.end(),
                               [&](const RegKey& k) { return EqualsNoCase(k.name, path.back()); }),
                subs.end());
            break;
        }
        case RegEdit::kSetValue: {
            RegKey* key = Walk(root, path, true);
            // An existing value keeps its stored name spelling and its position; only its type and
            // data are replaced.
            if (RegValue* v = key->FindValue(e.value.name)) {
                v->type = e.value.type;
                v->data = e.value.data;
            } else {
                key->values.push_back(e.value);
            }
            break;
        }
        case RegEdit::kDeleteValue: {
            RegKey* key = Walk(root, path, false);
            if (key == nullptr) break;
            auto& vs = key->values;
            // Removes every value of the key whose name matches without case.
            vs.erase(std::remove_if(
                         vs.begin(), vs.end(),
                         [&](const RegValue& v) { return EqualsNoCase(v.name, e.value.name); }),
                     vs.end());
            break;
        }
    }
}

// Rebuilds the tree by replaying the hive file's parsed edits. A missing file gives an empty hive
// and 0. An unreadable or unparsable file gives kErrRegBadDb, and so does an edit whose first
// segment is not exactly this root's name (case counts here).
uint32_t LoadHive(uint32_t hive, RegKey* root) {
    *root = RegKey{RegRootName(hive), {}, {}};
    std::string text;
    int err = 0;
    if (!ReadWholeFile(RegHivePath(hive), &text, &err)) return err == ENOENT ? 0 : kErrRegBadDb;
    std::vector<RegEdit> edits;
    std::string error;
    if (!ParseRegText(text, &edits, &error)) return kErrRegBadDb;
    for (const auto& e : edits) {
        std::vector<std::string> path = SplitPath(e.keyPath);
        if (path.empty() || path[0] != root->name) return kErrRegBadDb;
        path.erase(path.begin());
        Apply(root, path, e);
    }
    return 0;
}

// An exclusive (or shared) lock on the hive's lock file for the life of
// the object; the lock file is never replaced, so the lock is stable.
LockFile HiveLock(uint32_t hive, bool exclusive) {
    // Returns a lock that is not held when the system root or its registry folder cannot be had;
    // Read and Mutate turn that into their own errors.
    if (!EnsureSystemRoot()) return {};
    const std::string dir = RootSubPath("registry");
    if (dir.empty()) return {};
    // A folder that cannot be made shows as the lock file that cannot be.
    if (JournalBeforeChange(dir)) (void)mkdir(dir.c_str(), 0700);
    return LockFile::Take(dir + "/" + RegRootName(hive) + ".lock",
                          exclusive ? LockFile::Kind::kExclusive : LockFile::Kind::kShared,
                          LockFile::Wait::kBlock);
}

// Takes a shared lock, loads a fresh tree and runs fn on it. The tree is then dropped, so nothing
// fn changes is saved. A lock not held gives kErrRegBadDb.
uint32_t Read(uint32_t hive, const std::function<uint32_t(RegKey&)>& fn) {
    const LockFile lock = HiveLock(hive, false);
    if (!lock.held()) return kErrRegBadDb;
    RegKey root;
    if (const uint32_t rc = LoadHive(hive, &root); rc != 0) return rc;
    return fn(root);
}

// The exclusive lock covers load, edit and write, so no other writer's change lands between this
// load and this write. A failing fn returns its code with the file untouched. A ReplaceFile result
// short of kDone gives kErrRegCantWrite.
uint32_t Mutate(uint32_t hive, const std::function<uint32_t(RegKey&)>& fn) {
    const LockFile lock = HiveLock(hive, true);
    if (!lock.held()) return kErrRegCantWrite;
    RegKey root;
    if (const uint32_t rc = LoadHive(hive, &root); rc != 0) return rc;
    if (const uint32_t rc = fn(root); rc != 0) return rc;
    // The whole hive is serialised again, not just the edited key.
    const std::string text = WriteRegText(root, root.name);
    const auto r = ReplaceFile(
        RegHivePath(hive), [&text](int fd) { return WriteAllAt(fd, text.data(), text.size(), 0); });
    return r.stage == ReplaceResult::kDone ? 0 : kErrRegCantWrite;
}

}  // namespace

std::string RegRootName(uint32_t root) {
    for (const auto& r : kRoots) {
        if (r.root == root) return r.name;
    }
    return {};
}

// HKEY_CLASSES_ROOT shares HKEY_LOCAL_MACHINE's file.
std::string RegHivePath(uint32_t root) {
    if (root == kHkeyClassesRoot) root = kHkeyLocalMachine;
    return RootSubPath("registry/" + RegRootName(root) + ".reg");
}

// Only reads: a missing key gives kErrFileNotFound, and nothing is created.
uint32_t RegKeyExists(uint32_t root, std::string_view subKey, RegView view) {
    Location at;
    if (const uint32_t rc = Resolve(root, subKey, view, &at); rc != 0) return rc;
    return Read(at.hive,
                [&](RegKey& r) { return Walk(&r, at.path, false) ? 0u : kErrFileNotFound; });
}

// Creates every missing key along the path. An existing key also gives 0, though the hive file is
// still rewritten.
uint32_t RegCreateKeyPath(uint32_t root, std::string_view subKey, RegView view) {
    Location at;
    if (const uint32_t rc = Resolve(root, subKey, view, &at); rc != 0) return rc;
    return Mutate(at.hive, [&](RegKey& r) {
        Walk(&r, at.path, true);
        return 0u;
    });
}

uint32_t RegSetValueData(uint32_t root, std::string_view subKey, std::string_view valueName,
                         uint32_t type, const void* data, size_t length, RegView view) {
    Location at;
    if (const uint32_t rc = Resolve(root, subKey, view, &at); rc != 0) return rc;
    // Checked after Resolve, so a bad path is reported before bad data. A null pointer with length
    // zero stores an empty value.
    if (data == nullptr && length != 0) return kErrInvalidParameter;
    return Mutate(at.hive, [&](RegKey& r) {
        // The key itself must exist. Unlike a .reg import, setting a value never creates keys
        // here.
        RegKey* key = Walk(&r, at.path, false);
        if (key == nullptr) return kErrFileNotFound;
        RegEdit e;
        e.kind = RegEdit::kSetValue;
        e.value.name = std::string(valueName);
        e.value.type = type;
        const auto* bytes = static_cast<const uint8_t*>(data);
        e.value.data.assign(bytes, bytes + length);
        // Apply with an empty path acts on key itself.
        Apply(key, {}, e);
        return 0u;
    });
}

uint32_t RegQueryValueData(uint32_t root, std::string_view subKey, std::string_view valueName,
                           uint32_t* type, std::vector<uint8_t>* data, RegView view) {
    Location at;
    if (const uint32_t rc = Resolve(root, subKey, view, &at); rc != 0) return rc;
    return Read(at.hive, [&](RegKey& r) {
        RegKey* key = Walk(&r, at.path, false);
        // Either output may be null to skip it; data receives the stored bytes.
        RegValue* v = key == nullptr ? nullptr : key->FindValue(valueName);
        if (v == nullptr) return kErrFileNotFound;
        if (type != nullptr) *type = v->type;
        if (data != nullptr) *data = v->data;
        return 0u;
    });
}

uint32_t RegDeleteValueName(uint32_t root, std::string_view subKey, std::string_view valueName,
                            RegView view) {
    Location at;
    if (const uint32_t rc = Resolve(root, subKey, view, &at); rc != 0) return rc;
    return Mutate(at.hive, [&](RegKey& r) {
        RegKey* key = Walk(&r, at.path, false);
        // A missing value is reported from inside fn, so the hive file is not rewritten for it.
        if (key == nullptr || key->FindValue(valueName) == nullptr) return kErrFileNotFound;
        RegEdit e;
        e.kind = RegEdit::kDeleteValue;
        e.value.name = std::string(valueName);
        Apply(key, {}, e);
        return 0u;
    });
}

uint32_t RegDeleteKeyOnly(uint32_t root, std::string_view subKey, RegView view) {
    Location at;
    if (const uint32_t rc = Resolve(root, subKey, view, &at); rc != 0) return rc;
    // The hive root itself is refused. For HKEY_CLASSES_ROOT the path is never empty, because it
    // starts at SOFTWARE\Classes.
    if (at.path.empty()) return kErrAccessDenied;
    return Mutate(at.hive, [&](RegKey& r) {
        RegKey* key = Walk(&r, at.path, false);
        if (key == nullptr) return kErrFileNotFound;
        // Only a key without subkeys is deleted; one with subkeys gives kErrAccessDenied, whatever
        // its values.
        if (!key->subkeys.empty()) return kErrAccessDenied;
        RegEdit e;
        e.kind = RegEdit::kDeleteKey;
        // Applied from the hive root with the full path, so Apply finds the parent and removes the
        // key from its subkeys.
        Apply(&r, at.path, e);
        return 0u;
    });
}

namespace {

// The names of the key's subkeys or of its values.
template <typename Member>
uint32_t ListNames(uint32_t root, std::string_view subKey, RegView view, Member member,
                   std::vector<std::string>* names) {
    // Cleared first, so any failure leaves names empty. Names come in stored order and spelling.
    names->clear();
    Location at;
    if (const uint32_t rc = Resolve(root, subKey, view, &at); rc != 0) return rc;
    return Read(at.hive, [&](RegKey& r) {
        RegKey* key = Walk(&r, at.path, false);
        if (key == nullptr) return kErrFileNotFound;
        // member selects subkeys or values; both element types have a name field.
        for (const auto& item : key->*member) names->push_back(item.name);
        return 0u;
    });
}

}  // namespace

uint32_t RegEnumSubKeys(uint32_t root, std::string_view subKey, std::vector<std::string>* names,
                        RegView view) {
    return ListNames(root, subKey, view, &RegKey::subkeys, names);
}

uint32_t RegEnumValueNames(uint32_t root, std::string_view subKey,
                           std::vector<std::string>* names, RegView view) {
    return ListNames(root, subKey, view, &RegKey::values, names);
}

// A missing file gives kErrFileNotFound and any other read failure kErrAccessDenied. Bytes that do
// not decode or parse give kErrRegBadDb.
uint32_t RegImportFile(const std::string& hostPath, RegView view) {
    std::string bytes;
    int err = 0;
    if (!ReadWholeFile(hostPath, &bytes, &err)) {
        return err == ENOENT ? kErrFileNotFound : kErrAccessDenied;
    }
    std::string text;
    std::vector<RegEdit> edits;
    std::string error;
    if (!RegFileToUtf8(bytes, &text) || !ParseRegText(text, &edits, &error)) return kErrRegBadDb;
    // Every path must name a known root before anything changes.
    std::vector<Location> places;
    // Validation pass: the text before the first backslash must name a root in any case, and the
    // rest must resolve in this view. One bad path refuses the whole file before any hive is
    // touched.
    for (const auto& e : edits) {
        const size_t slash = e.keyPath.find('\\');
        const std::string rootName = e.keyPath.substr(0, slash);
        uint32_t root = 0;
        for (const auto& r : kRoots) {
            if (EqualsNoCase(rootName, r.name)) root = r.root;
        }
        Location at;
        const std::string_view sub = slash == std::string::npos
                                         ? std::string_view()
                                         : std::string_view(e.keyPath).substr(slash + 1);
        if (root == 0 || Resolve(root, sub, view, &at) != 0) return kErrRegBadDb;
        places.push_back(std::move(at));
    }
    // Consecutive edits of one hive are one change of its file.
    for (size_t i = 0; i < edits.size();) {
        size_t end = i + 1;
        while (end < edits.size() && places[end].hive == places[i].hive) ++end;
        const uint32_t rc = Mutate(places[i].hive, [&](RegKey& r) {
            // places[k].path is already relative to the hive root, with the view rewriting done,
            // so Apply starts at the loaded root.
            for (size_t k = i; k < end; ++k) Apply(&r, places[k].path, edits[k]);
            return 0u;
        });
        if (rc != 0) return rc;
        i = end;
    }
    return 0;
}

}  // namespace zr::platform
