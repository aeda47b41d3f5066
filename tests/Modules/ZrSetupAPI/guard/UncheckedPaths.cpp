// The setup engine without the path checks that keep a root-run installer
// to folders no other user can change and to the payload it checked
// (platform/sysroot/TrustedFolders.h): built only for the tests, which run
// each attack through it to show that what the checks refuse is real.
#include "platform/sysroot/TrustedFolders.h"

namespace zr::platform {

bool PathTrustChecksOn() {
    return false;
}

}  // namespace zr::platform
