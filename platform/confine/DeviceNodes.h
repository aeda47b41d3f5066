// The device nodes a confined helper (ProcessConfinement.h) may open: the
// few that every process takes for granted, and a token's own (USB and
// hidraw). Both the helper's private view and its file rules grant these
// and no others: never a terminal, a disk or the console.
#pragma once

#include <string>
#include <vector>

namespace zr::platform {

struct DeviceNode {
    const char* path;
    const char* why;
};

inline constexpr DeviceNode kEveryProcessNodes[] = {
    {"/dev/null", "output thrown away, empty input (the C library, libusb's logging)"},
    {"/dev/zero", "zeroed memory mapped from it (older allocators)"},
    {"/dev/random", "randomness where getrandom is missing (OpenSSL, libraries of vendors)"},
    {"/dev/urandom", "randomness where getrandom is missing (OpenSSL, libraries of vendors)"},
};

// The token's device nodes as they are now: the USB folders (/dev/bus/usb,
// and /dev/usb of the hiddev nodes), below which a key plugged in later
// appears too, and each hidraw node (/dev/hidrawN), which a key plugged in
// later adds beside the others.
std::vector<std::string> TokenDeviceNodes();

// Every USB and hidraw node now present, sorted. A helper started before
// this changed has not seen the change (a new hidraw node, and libusb's
// hot-plug events, which reach no network namespace but the first).
std::vector<std::string> TokenDeviceSnapshot();

}  // namespace zr::platform
