/*
 * Runs linear lookups over tables that end with a sentinel row: name tables end with an empty
 * name, and id-value tables with a row whose id and value are both 0xFFFFFFFF. A failed lookup
 * returns null or 0xFFFFFFFF, which is also the result if an exception is caught. It also extracts
 * the USB vendor and product ids from a device name.
 */
#include "ZrLookup.h"
#include "core/ZrGuarded.h"

#include <cstring>
#include <string>

namespace {

constexpr uint32_t kEnd = 0xFFFFFFFFu;

bool IsValueEnd(const ZrIdValue& row) {
    return row.id == kEnd && row.value == kEnd;
}

// Lenient hex of four characters (non-hex characters count as 0).
uint32_t Hex4(const char* p) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
        const char c = p[i];
        uint32_t d = 0;
        if (c >= '0' && c <= '9') d = static_cast<uint32_t>(c - '0');
        // Only lowercase letters count as hex digits here, so the one caller lowercases the name
        // first.
        if (c >= 'a' && c <= 'f') d = static_cast<uint32_t>(c - 'a' + 10);
        v = v << 4 | d;
    }
    return v;
}

}  // namespace

ZR_API const char* ZrFindNameViaId(uint32_t id, const ZrIdName* table) {
    return zr::GuardedOr<const char*>(nullptr, [&]() -> const char* {
        if (table == nullptr) return nullptr;
        for (; table->name[0] != 0; ++table) {
            if (table->id == id) return table->name;
        }
        return nullptr;
    });
}

ZR_API uint32_t ZrFindIdViaName(const char* name, const ZrIdName* table) {
    return zr::GuardedOr<uint32_t>(0xFFFFFFFFu, [&]() -> uint32_t {
        if (name == nullptr || table == nullptr) return kEnd;
        for (; table->name[0] != 0; ++table) {
            // strncmp stops at the field's size, so the strlen check rejects a name of that length
            // or longer whose prefix happens to match.
            if (std::strncmp(table->name, name, sizeof table->name) == 0 &&
                std::strlen(name) < sizeof table->name) {
                return table->id;
            }
        }
        return kEnd;
    });
}

ZR_API uint32_t ZrFindValueViaId(uint32_t id, const ZrIdValue* table) {
    return zr::GuardedOr<uint32_t>(0xFFFFFFFFu, [&]() -> uint32_t {
        if (table == nullptr) return kEnd;
        // Only a row with both fields equal to kEnd ends the table; a row with just one of them is
        // still searched.
        for (; !IsValueEnd(*table); ++table) {
            if (table->id == id) return table->value;
        }
        return kEnd;
    });
}

ZR_API uint32_t ZrFindIdViaValue(uint32_t value, const ZrIdValue* table) {
    return zr::GuardedOr<uint32_t>(0xFFFFFFFFu, [&]() -> uint32_t {
        if (table == nullptr) return kEnd;
        for (; !IsValueEnd(*table); ++table) {
            if (table->value == value) return table->id;
        }
        return kEnd;
    });
}

ZR_API int32_t ZrGetVidPidFromName(const char* deviceName, uint32_t* out) {
    return zr::GuardedOr<int32_t>(0, [&]() -> int32_t {
        // The result is 1 only when both ids are found, and 0 otherwise.
        if (deviceName == nullptr || out == nullptr) return 0;
        // A lower-cased copy of at most 259 characters, as a Windows path.
        std::string name(deviceName, strnlen(deviceName, 259));
        for (char& c : name) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        const size_t vid = name.find("vid_");
        // The match needs four hex characters after "vid_", which means eight characters from
        // where it starts.
        if (vid == std::string::npos || name.size() - vid < 8) return 0;
        const uint32_t vendor = Hex4(name.c_str() + vid + 4);
        *out = vendor;
        const size_t pid = name.find("pid_", vid + 8);
        if (pid == std::string::npos || name.size() - pid < 8) return 0;
        *out = vendor << 16 | Hex4(name.c_str() + pid + 4);
        return 1;
    });
}
