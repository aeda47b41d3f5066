// The hostile provider's attempts (HostileAttempts.h) with nothing to stop
// them: run by the tests as a plain child process, against a process of its
// own (a forked copy, whose memory layout it knows).
//   service_hostile_control OUTSIDE_FOLDER INSIDE_FOLDER TCP_PORT UNIX_SOCKET
// Prints the rows.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/certservice/server/HostileAttempts.h"

namespace {

volatile char g_victimByte = 'A';

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s OUTSIDE INSIDE PORT SOCKET\n", argv[0]);
        return 2;
    }
    const pid_t victim = fork();
    if (victim < 0) return 1;
    if (victim == 0) {
        for (;;) pause();
    }
    zr::test::HostileTargets targets;
    targets.process = victim;
    targets.memory = const_cast<char*>(&g_victimByte);
    targets.outside = argv[1];
    targets.inside = argv[2];
    targets.tcpPort = std::atoi(argv[3]);
    targets.unixSocket = argv[4];
    const std::string rows = zr::test::RunHostileAttempts(targets);
    kill(victim, SIGKILL);
    waitpid(victim, nullptr, 0);
    std::fputs(rows.c_str(), stdout);
    return 0;
}
