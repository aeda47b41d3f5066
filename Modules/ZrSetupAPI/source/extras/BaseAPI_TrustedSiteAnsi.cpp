// The ANSI entry points of BaseAPI_TrustedSite.h: each converts its texts and
// calls the UTF-16 function. Nothing in the installers calls them: they are
// built into ZrSetupAPIExtras, which only the tests link.
#include "Modules/ZrSetupAPI/source/BaseAPI_TrustedSite.h"

#include "Modules/ZrSetupAPI/source/ZrAnsiArg.h"

namespace zr::setup {

uint32_t ZrAddTrustedSiteA(const char* url) {
    return ZrAddTrustedSite(ZrAnsiArg(url).get());
}

uint32_t ZrDelTrustedSiteA(const char* url) {
    return ZrDelTrustedSite(ZrAnsiArg(url).get());
}

}  // namespace zr::setup
