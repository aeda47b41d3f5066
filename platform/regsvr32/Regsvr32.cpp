// zr-regsvr32: the stand-in for regsvr32.exe as a program of its own
// (platform/dynlib/Regsvr32Tool.h).
#include "platform/dynlib/Regsvr32Tool.h"

int main(int argc, char** argv) {
    return zr::platform::Regsvr32Main(argc, argv);
}
