/*
 * Turns paths written by callers into host paths, and host file names back into the caller's text.
 * Narrow text goes from the ANSI code page to UTF-8, UTF-16 goes to UTF-8, and HostPath then
 * passes the UTF-8 through MapRootPath. HostPath fails on a null path before any string is built,
 * and also when either step refuses.
 */
#include "os/ZrPathInternal.h"

#include "platform/sysroot/SysRoot.h"
#include "platform/text/TextCodec.h"

namespace zr {

bool ToHostName(const std::string& text, std::string* out) {
    return platform::ConvertCodePage(platform::kCodePageAnsi, platform::kCodePageUtf8, text, out);
}

bool ToHostName(const std::u16string& text, std::string* out) {
    return platform::FromUtf16(platform::kCodePageUtf8, text, out);
}

bool FromHostName(const std::string& name, std::string* out) {
    return platform::ConvertCodePage(platform::kCodePageUtf8, platform::kCodePageAnsi, name, out);
}

bool FromHostName(const std::string& name, std::u16string* out) {
    return platform::ToUtf16(platform::kCodePageUtf8, name, out);
}

bool HostPath(const char* path, std::string* out) {
    std::string utf8;
    return path != nullptr && ToHostName(std::string(path), &utf8) &&
           platform::MapRootPath(utf8, out);
}

bool HostPath(const char16_t* path, std::string* out) {
    std::string utf8;
    return path != nullptr && ToHostName(std::u16string(path), &utf8) &&
           platform::MapRootPath(utf8, out);
}

}  // namespace zr
