// The ANSI entry points of BaseAPI_Shortcut.h: each converts its texts and
// calls the UTF-16 function. Nothing in the installers calls them: they are
// built into ZrSetupAPIExtras, which only the tests link.
#include "Modules/ZrSetupAPI/source/BaseAPI_Shortcut.h"

#include "Modules/ZrSetupAPI/source/ZrAnsiArg.h"

namespace zr::setup {

uint32_t ZrCreateShortcutExA(const char* rootDir, const char* subDir, const char* fileName,
                             const char* target, const char* icon, int iconIndex,
                             const char* arguments) {
    return ZrCreateShortcutExW(ZrAnsiArg(rootDir).get(), ZrAnsiArg(subDir).get(),
                               ZrAnsiArg(fileName).get(), ZrAnsiArg(target).get(),
                               ZrAnsiArg(icon).get(), iconIndex, ZrAnsiArg(arguments).get());
}

uint32_t ZrCreateShortcutA(int csidl, const char* subDir, const char* fileName, const char* target,
                           const char* icon, int iconIndex, const char* arguments) {
    return ZrCreateShortcutW(csidl, ZrAnsiArg(subDir).get(), ZrAnsiArg(fileName).get(),
                             ZrAnsiArg(target).get(), ZrAnsiArg(icon).get(), iconIndex,
                             ZrAnsiArg(arguments).get());
}

}  // namespace zr::setup
