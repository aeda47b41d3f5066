// The size query of the provider's interface, which the common library's
// encoders share: a call made once without a buffer to learn the length,
// then again with a buffer of that length. The lengths the callee claims
// are held here, in one place: the first to the caller's bound before
// anything is allocated, the second to the room given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include "platform/skf/Skf.h"

namespace zr::device {

// A bound on what the common library encodes for us (requests, keys, a
// PFX's certificate).
inline constexpr size_t kMaxEncodingLength = 64 * 1024;

// Which step an error came from.
enum class SizedCallStep {
    kAsk,    // the call without a buffer failed
    kBound,  // a claimed length beyond the bound or the room
    kCall,   // the call with the buffer failed
};

// `call(buffer, &length)` with a null buffer, then with one of the length
// it claimed; `out` (a byte vector or string) gets what the second call
// wrote. A claimed length of 0 ends it there, with `out` empty. `fits(length,
// room)` holds each claim to its room (SAR_INDATALENERR when it does not).
// On failure `out` is empty and `failed`, when given, says where it failed.
template <typename Buffer, typename Call, typename Fits>
uint32_t AskSizeThenCall(Call&& call, size_t maxLength, Buffer* out, SizedCallStep* failed,
                         Fits&& fits) {
    out->clear();
    auto fail = [failed](SizedCallStep step, uint32_t rc) {
        if (failed != nullptr) *failed = step;
        return rc;
    };
    ULONG length = 0;
    uint32_t rc = call(nullptr, &length);
    if (rc != SAR_OK) return fail(SizedCallStep::kAsk, rc);
    if (!fits(length, maxLength)) return fail(SizedCallStep::kBound, SAR_INDATALENERR);
    if (length == 0) return SAR_OK;
    Buffer buffer(length, 0);
    rc = call(buffer.data(), &length);
    if (rc != SAR_OK) return fail(SizedCallStep::kCall, rc);
    if (!fits(length, buffer.size())) return fail(SizedCallStep::kBound, SAR_INDATALENERR);
    buffer.resize(length);
    *out = std::move(buffer);
    return SAR_OK;
}

// The same with the plain comparison (the common library's encoders).
template <typename Buffer, typename Call>
uint32_t AskSizeThenCall(Call&& call, size_t maxLength, Buffer* out,
                         SizedCallStep* failed = nullptr) {
    return AskSizeThenCall(std::forward<Call>(call), maxLength, out, failed,
                           [](ULONG length, size_t room) { return length <= room; });
}

// The provider's size query on a device object: the claims are held by the
// device, which notes a provider that answers garbage (so that the process
// holding it is replaced), to the device's bound on any answer.
template <typename Device, typename Buffer, typename Call>
uint32_t AskProviderSizeThenCall(const Device& device, Call&& call, Buffer* out,
                                 SizedCallStep* failed = nullptr) {
    return AskSizeThenCall(
        std::forward<Call>(call), Device::kMaxProviderAnswer, out, failed,
        [&device](ULONG length, size_t room) { return device.ProviderLengthFits(length, room); });
}

}  // namespace zr::device
