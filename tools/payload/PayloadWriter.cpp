/*
 * Packs a host folder into one byte buffer that a reader walks from its end. AddFolder appends
 * each item's bytes in sorted name order. A subfolder's region is its children's bytes followed by
 * its own listing. PutListing describes a folder's entries as offsets from where that folder
 * began, then its base and entry count. BuildPayload writes the root listing with base 0 and
 * closes with a counted trailer.
 */
#include "tools/payload/PayloadWriter.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>

#include "Modules/ZrSetupAPI/source/MemExtractFiles.h"
#include "platform/fileio/ReadWholeFile.h"
#include "platform/text/TextCodec.h"

namespace zr::tools {
namespace {

struct Entry {
    uint64_t start;
    uint64_t size;
    uint8_t flags;
    std::string name;  // ANSI code page
};

// Writes little-endian and keeps only the low four bytes; callers reject buffers above UINT32_MAX
// so no offset or size is cut off.
void PutU32(std::vector<uint8_t>* out, uint64_t v) {
    for (int i = 0; i < 4; ++i) out->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// The length follows the text, so a reader coming from the end meets the length first.
void PutCounted(std::vector<uint8_t>* out, const std::string& text) {
    out->insert(out->end(), text.begin(), text.end());
    PutU32(out, text.size());
}

// The reader meets the entries from the last to the first: written in
// reverse name order, they are read in name order.
void PutListing(std::vector<uint8_t>* out, const std::vector<Entry>& entries, uint64_t base) {
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        PutU32(out, it->start - base);
        PutU32(out, it->size);
        out->push_back(it->flags);
        PutCounted(out, it->name);
    }
    // For a file "a" of 3 bytes then "b" of 5 at a folder's start, the listing holds b (3, 5),
    // then a (0, 3), then the base and a count of 2.
    PutU32(out, base);
    PutU32(out, entries.size());
}

bool AddFolder(const std::string& dir, std::vector<uint8_t>* out, std::vector<Entry>* entries,
               std::string* error) {
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) {
        *error = "cannot read folder " + dir;
        return false;
    }
    std::vector<std::string> names;
    while (const dirent* e = readdir(d)) {
        const std::string n = e->d_name;
        if (n != "." && n != "..") names.push_back(n);
    }
    closedir(d);
    // Sorts by the bytes of the host names, before they are converted.
    std::sort(names.begin(), names.end());
    for (const std::string& n : names) {
        const std::string path = dir + "/" + n;
        Entry entry{out->size(), 0, 0, {}};
        if (!platform::ConvertCodePage(platform::kCodePageUtf8, platform::kCodePageAnsi, n,
                                       &entry.name) ||
            entry.name.size() >= setup::CMemExtractFiles::kMaxNameLength) {
            *error = "name not storable: " + path;
            return false;
        }
        struct stat st {};
        // lstat does not follow links, so a link falls through to the "neither file nor folder"
        // branch.
        if (lstat(path.c_str(), &st) != 0) {
            *error = "cannot read " + path;
            return false;
        }
        if (S_ISDIR(st.st_mode)) {
            std::vector<Entry> children;
            if (!AddFolder(path, out, &children, error)) return false;
            PutListing(out, children, entry.start);
            // A folder's size covers its children's bytes and their listing.
            entry.flags = 0x80;
        } else if (S_ISREG(st.st_mode)) {
            std::string data;
            int err = 0;
            if (!platform::ReadWholeFile(path, &data, &err, SIZE_MAX)) {
                *error = "cannot read " + path;
                return false;
            }
            out->insert(out->end(), data.begin(), data.end());
        } else {
            *error = "neither file nor folder: " + path;
            return false;
        }
        entry.size = out->size() - entry.start;
        // Checked after each item so that no later PutU32 truncates an offset.
        if (out->size() > UINT32_MAX) {
            *error = "payload larger than 4 GiB";
            return false;
        }
        entries->push_back(std::move(entry));
    }
    return true;
}

}  // namespace

bool BuildPayload(const std::string& dir, std::vector<uint8_t>* out, std::string* error) {
    // Offsets are positions in out, so it must start empty.
    out->clear();
    std::vector<Entry> entries;
    if (!AddFolder(dir, out, &entries, error)) return false;
    PutListing(out, entries, 0);
    PutCounted(out, setup::kFileListTrailer);
    if (out->size() > UINT32_MAX) {
        *error = "payload larger than 4 GiB";
        return false;
    }
    return true;
}

}  // namespace zr::tools
