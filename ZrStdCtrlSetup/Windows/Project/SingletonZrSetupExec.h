// The dialog program's one setup engine, reached from its start and from
// the hook that runs when the display is lost. Made on first use; Release
// destroys it (its destructor cleans up once more), which the program's
// start does on every way out, so that this never happens among the static
// destructors at exit, after objects the clean-up uses may be gone. A
// program that ends by exit() without Release leaves it as it is.
#pragma once

#include "Modules/ZrSetupAPI/source/ZrSetupExec.h"

namespace zr::setup {

class SingletonZrSetupExec {
public:
    static CZrSetupExec* GetInstance();
    // The next GetInstance makes a new engine.
    static void Release();
};

}  // namespace zr::setup
