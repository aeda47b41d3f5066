// Runs a test program in network and mount namespaces of its own
// (PrivateNamespaces.h), so that the services it starts on port 12000 run
// side by side with other tests' and with anything else on the machine.
// So do the display servers it starts: a server's socket in a network of
// its own is found there, but it also takes a file in /tmp/.X11-unix
// (whose name the server of another network may take too, and remove when
// it ends), so the test gets an empty /tmp/.X11-unix of its own.
//   zr_private_network PROGRAM [ARGS...]
// Where the kernel refuses the namespaces the test is skipped (exit 77), or
// fails under CI (CI=true), whose machine allows them.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/support/PrivateNamespaces.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s PROGRAM [ARGS...]\n", argv[0]);
        return 2;
    }
    std::string why;
    if (!zr::test::EnterPrivateNamespaces(&why)) {
        const char* ci = std::getenv("CI");
        const bool inCi = ci != nullptr && std::strcmp(ci, "true") == 0;
        std::printf("%s: no network namespace of our own: %s\n", inCi ? "FAILED" : "SKIP",
                    why.c_str());
        return inCi ? 1 : 77;
    }
    if (access("/tmp/.X11-unix", F_OK) == 0 &&
        !zr::test::HideFolder("/tmp/.X11-unix", &why, "1777")) {
        std::printf("FAILED: %s\n", why.c_str());
        return 1;
    }
    execv(argv[1], argv + 1);
    std::perror(argv[1]);
    return 127;
}
