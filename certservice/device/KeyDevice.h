// The key device of the service's worker: the operations that requests
// reach (CZrExampleSkfRequests), not the full CZrExampleSkf of
// zr_device_extras, and its device-open step. The worker process owns one
// and passes it to what uses it; one request at a time does.
#pragma once

#include <cstdint>

#include "certservice/device/CZrExampleSkf/CZrExampleSkfRequests.h"

using KeyDevice = CZrExampleSkfRequests;

// The provider library, loaded by plain name.
inline constexpr char kProviderLibraryName[] = "PrynoxCspV2.dll";

// The device-open step, run before every request the device serves: loads
// the provider unless it is loaded, connects the first device and sets the
// device authentication key and the administrator PIN (from the service's
// settings). Reports the last step's result, so a missing key does not fail
// it: each operation meets that itself.
uint32_t OpenKeyDevice(KeyDevice& device, const char* deviceAuthKey, const char* adminPin);
