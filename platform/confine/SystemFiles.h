// The machine's own files that a confined helper (ProcessConfinement.h)
// reads, in its private view and under its file rules alike.
#pragma once

namespace zr::platform {

// Programs, libraries and the data they ship (locales, character sets,
// OpenSSL's modules): read, and libraries loaded from them.
inline constexpr const char* kSystemFolders[] = {"/usr",    "/lib", "/lib64", "/lib32",
                                                 "/libx32", "/bin", "/sbin"};

// The system's settings (the loader's cache, OpenSSL's, time zones, PC/SC
// and udev rules), of which the helper reads what every user may read
// (WorldReadable.h).
inline constexpr char kSystemSettings[] = "/etc";

// What libusb, hidapi and libudev read to list and describe devices: the
// kernel's device tree and classes, the device numbers' links, and udev's
// database. Every user reads them.
inline constexpr const char* kDeviceInformation[] = {"/sys/bus", "/sys/class", "/sys/dev",
                                                     "/sys/devices", "/run/udev"};

}  // namespace zr::platform
