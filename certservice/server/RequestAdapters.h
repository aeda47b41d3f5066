// The dispatch step and the adapters it runs: one plain function per
// request between the service's record and the key device. Each takes its
// request's block, converts its fields where the device operation wants
// another form, calls one or two operations of the device it is given and
// turns their outputs into block fields. The result is the request's
// status: 0, 256 or 258 for the input checks, otherwise the device
// operation's own code (StatusOf). The adapters keep no state.
#pragma once

#include <cstddef>
#include <cstdint>

#include "certservice/device/KeyDevice.h"
#include "certservice/server/RequestContext.h"

namespace zr {

// The dispatch step: runs the adapter of the request the record carries and
// keeps its result as the record's status. In the device worker, after the
// device-open step; in the service itself, with no device, for a request
// that needs none (a request that needs the device gets REQ_NO_DEVICE
// without one).
void DispatchRequest(RequestContext& record, KeyDevice* device);

// The version text that GetVersion reports.
inline constexpr char kServiceVersion[] = "1.0.1.8";

// The one place where the device's results become request statuses: the
// device's code itself (its own, the provider's or the common library's),
// which the answer's status line shows.
int32_t StatusOf(uint32_t deviceResult);
// A log-in's: a PIN refused for good (locked, or wrong with no try left) is
// REQ_PIN_LOCK.
int32_t LoginStatusOf(uint32_t deviceResult, int32_t triesLeft);

// The adapter of each request (Requests.h): Handle<Name>(KeyDevice&,
// <Name>Block&) for a request that needs the device, Handle<Name>(<Name>Block&)
// for one that does not.
#define ZR_ADAPTER_Device(Name) int32_t Handle##Name(KeyDevice&, Name##Block&);
#define ZR_ADAPTER_NoDevice(Name) int32_t Handle##Name(Name##Block&);
#define ZR_REQUEST_ADAPTER(Name, answer, device, block, fields) ZR_ADAPTER_##device(Name)
ZR_REQUESTS(ZR_REQUEST_ADAPTER)
#undef ZR_REQUEST_ADAPTER
#undef ZR_ADAPTER_NoDevice
#undef ZR_ADAPTER_Device

// Two lowercase hexadecimal digits per byte, high half first; no terminator.
void BytesToHex(const uint8_t* bytes, char* out, size_t count);

}  // namespace zr
