// The ANSI entry points of BaseAPI_Process.h: each converts its texts and
// calls the UTF-16 function. Nothing in the installers calls them: they are
// built into ZrSetupAPIExtras, which only the tests link.
#include "Modules/ZrSetupAPI/source/BaseAPI_Process.h"

#include "Modules/ZrSetupAPI/source/ZrAnsiArg.h"
#include "Modules/ZrSetupBase/source/ZrProcessUtil.h"
#include "ZrError.h"

namespace zr::setup {

uint32_t ZrKillProcessByPathA(const char* path) {
    const ZrAnsiArg wide(path);
    if (!wide.ok()) return ZR_ERR_NO_MEMORY;
    return ZrAnsiResult(ZrKillProcessByPath(wide.get()));
}

uint32_t ZrRunProgramA(const char* path, const char* arguments, int hidden, uint32_t waitMs) {
    const ZrAnsiArg widePath(path);
    if (!widePath.ok()) return ZR_ERR_NO_MEMORY;
    const ZrAnsiArg wideArgs(arguments);
    return ZrAnsiResult(ZrRunProgram(widePath.get(), wideArgs.get(), hidden, waitMs));
}

}  // namespace zr::setup
