// A program for the process and file tests: it sleeps (at most a minute)
// until it is ended.
//   zr_test_sleeper [--hold <host file>] [--deaf 1] [--undumpable 1]
//                   [--ready <host file>]
// --hold keeps the file open without sharing; --deaf ignores the request to
// end (SIGTERM); --undumpable makes it a program that other processes of
// its user cannot look into, which keeps its record in the system root as
// the service does; --ready is created once the program holds what it
// should, so a test knows when to go on.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/confine/ProcessConfinement.h"
#include "platform/process/RootProcesses.h"
#include "platform/winfile/FileLocks.h"

int main(int argc, char** argv) {
    std::string hold;
    std::string ready;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        if (flag == "--hold") {
            hold = argv[i + 1];
        } else if (flag == "--deaf") {
            signal(SIGTERM, SIG_IGN);
        } else if (flag == "--undumpable") {
            std::string why;
            if (!zr::platform::MakeProcessUndumpable() ||
                !zr::platform::KeepRootProcessRecord(&why)) {
                std::fprintf(stderr, "zr_test_sleeper: %s\n", why.c_str());
                return 5;
            }
        } else if (flag == "--ready") {
            ready = argv[i + 1];
        } else {
            return 2;
        }
    }
    if (!hold.empty() && zr::platform::HoldFileOpen(hold) < 0) return 3;
    if (!ready.empty()) {
        FILE* f = std::fopen(ready.c_str(), "w");
        if (f == nullptr) return 4;
        std::fclose(f);
    }
    for (int i = 0; i < 60; ++i) sleep(1);
    return 0;
}
