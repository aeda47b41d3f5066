#include "certservice/device/KeyDevice.h"

#include <cstring>

uint32_t OpenKeyDevice(KeyDevice& device, const char* deviceAuthKey, const char* adminPin) {
    // Every step runs whatever the earlier ones gave; only the last counts.
    device.SetProvider(kProviderLibraryName);
    device.ConnectDevice();
    device.SetCredential(KeyDevice::kDeviceAuthKey, deviceAuthKey,
                         static_cast<int32_t>(std::strlen(deviceAuthKey)));
    return device.SetCredential(KeyDevice::kAdminPin, adminPin,
                                static_cast<int32_t>(std::strlen(adminPin)));
}
