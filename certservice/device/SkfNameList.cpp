#include "certservice/device/SkfNameList.h"

namespace zr {

std::vector<std::string> SplitNameList(std::string_view list, size_t maxChars, size_t maxNames) {
    std::vector<std::string> names;
    if (maxChars < list.size()) list = list.substr(0, maxChars);
    size_t start = 0;
    while (start < list.size() && names.size() < maxNames) {
        const size_t end = list.find('\0', start);
        // A name cut off by the end of the window is not a name.
        if (end == std::string_view::npos || end == start) break;
        names.emplace_back(list.substr(start, end - start));
        start = end + 1;
    }
    return names;
}

}  // namespace zr
