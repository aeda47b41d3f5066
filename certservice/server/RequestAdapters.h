// One plain function per request between the service and the one device
// object g_pKeyDevice: each takes its request's block of the record, converts
// them where the device operation wants another form, calls one or two
// operations and turns their outputs into record fields. The result is the
// request's status: 0, 256 or 258 for the input checks, otherwise the
// device operation's own code. The adapters keep no state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "certservice/server/RequestContext.h"

namespace zr {

// The version text that GetVersion reports.
inline constexpr char kServiceVersion[] = "1.0.1.8";
// The provider library, loaded by plain name.
inline constexpr char kProviderLibraryName[] = "PrynoxCspV2.dll";

// Loads the provider unless it is loaded, connects the first device and
// sets the device authentication key and the administrator PIN (from the
// service's settings). Reports the last step's result, so a missing key does
// not fail it: each operation meets that itself.
int32_t OpenKeyDevice(const char* deviceAuthKey, const char* adminPin);

// The adapter of each request (Requests.h): Handle<Name>(<Name>Block&).
#define ZR_REQUEST_ADAPTER(Name, answer, device, block, fields) \
    int32_t Handle##Name(Name##Block&);
ZR_REQUESTS(ZR_REQUEST_ADAPTER)
#undef ZR_REQUEST_ADAPTER

// Two lowercase hexadecimal digits per byte, high half first; no terminator.
void BytesToHex(const uint8_t* bytes, char* out, size_t count);

}  // namespace zr
