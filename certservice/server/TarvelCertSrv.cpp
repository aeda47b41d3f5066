// The service's entry. It reads no command line, except for the one
// argument with which the service starts its own device worker.
#include <cstring>

#include "certservice/server/ConnectionLoop.h"
#include "certservice/server/DeviceWorker.h"

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], zr::kDeviceWorkerArgument) == 0) {
        return zr::RunDeviceWorker();
    }
    return zr::RunServer();
}
