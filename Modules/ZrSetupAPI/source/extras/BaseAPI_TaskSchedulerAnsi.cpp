// The ANSI entry points of BaseAPI_TaskScheduler.h: each converts its texts and
// calls the UTF-16 function. Nothing in the installers calls them: they are
// built into ZrSetupAPIExtras, which only the tests link.
#include "Modules/ZrSetupAPI/source/BaseAPI_TaskScheduler.h"

#include "Modules/ZrSetupAPI/source/ZrAnsiArg.h"

namespace zr::setup {

uint32_t ZrSetAppTaskSchedulerA(const char* taskName, const char* appPath, const char* parameters,
                                int intervalMinutes, int code, const char* comment) {
    return ZrSetAppTaskScheduler(ZrAnsiArg(taskName).get(), ZrAnsiArg(appPath).get(),
                                 ZrAnsiArg(parameters).get(), intervalMinutes, code,
                                 ZrAnsiArg(comment).get());
}

}  // namespace zr::setup
