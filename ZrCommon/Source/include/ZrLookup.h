// Id/name and id/value tables supplied by the caller, and device names.
#pragma once

#include "ZrApi.h"

// A row of a name table; the table ends with a row whose name is empty.
struct ZrIdName {
    uint32_t id;
    char name[32];
};
// A row of a value table; the table ends with the row {-1, -1}.
struct ZrIdValue {
    uint32_t id;
    uint32_t value;
};
static_assert(sizeof(ZrIdName) == 36, "name table rows are 36 bytes");
static_assert(sizeof(ZrIdValue) == 8, "value table rows are 8 bytes");

// The name of the first row with that id, or null.
ZR_API const char* ZrFindNameViaId(uint32_t id, const ZrIdName* table);
// The id of the first row whose name equals name (case-sensitive), or -1.
ZR_API uint32_t ZrFindIdViaName(const char* name, const ZrIdName* table);
// The value of the first row with that id, or -1.
ZR_API uint32_t ZrFindValueViaId(uint32_t id, const ZrIdValue* table);
// The id of the first row with that value, or -1.
ZR_API uint32_t ZrFindIdViaValue(uint32_t value, const ZrIdValue* table);

// Reads "vid_XXXX" and "pid_XXXX" (any case) from a device path into
// vendor id * 65536 + product id. 1 when both were found, else 0.
ZR_API int32_t ZrGetVidPidFromName(const char* deviceName, uint32_t* out);
