// The service's entry. It reads no command line, except for the one
// argument with which the service starts its own device worker.
#include <cstring>

#include "certservice/server/ConnectionLoop.h"
#include "certservice/server/DeviceWorker.h"
#include "platform/confine/ProcessConfinement.h"
#include "platform/memory/FreedMemory.h"

int main(int argc, char** argv) {
    // Before anything else, in the service and its worker alike (exec makes
    // a process dumpable again): no other process of the user, the worker's
    // provider included, attaches to it or opens its memory.
    if (!zr::platform::MakeProcessUndumpable()) return 1;
    if (argc == 2 && std::strcmp(argv[1], zr::kDeviceWorkerArgument) == 0) {
        return zr::RunDeviceWorker();
    }
    // So that what a burst of connections took goes back to the system.
    zr::platform::RestartWithoutThreadCaches(argv);
    return zr::RunServer();
}
