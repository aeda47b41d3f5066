// zr-regedit: the stand-in for regedit.exe as a program of its own
// (platform/registry/RegeditTool.h).
#include "platform/registry/RegeditTool.h"

int main(int argc, char** argv) {
    return zr::platform::RegeditMain(argc, argv);
}
