// A test process of its own network and mount namespaces (inside a user
// namespace, so no privilege is needed): its port 12000 is its own, side by
// side with other tests, so is its /dev/shm, and it can hide folders from
// the programs it starts. Call EnterPrivateNamespaces first thing in main,
// while the process has one thread. Other users' ids are mapped too (run by
// root, all of them, 65534 "nobody" among them), for steps that must run as
// another user.
#pragma once

#include <sys/types.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/support/TestSupport.h"

namespace zr::test {

// Set in the environment of a test that zr_private_network runs as the
// second process of a PID namespace of its own, whose first process is
// that of zr_private_network (EndOrphans).
inline constexpr char kPidNamespaceVariable[] = "ZR_TEST_PID_NAMESPACE";

// The parent of every process that has not ended (zombies left out), by
// process id.
std::map<pid_t, pid_t> ProcessParents();

// Ends, by its process id, every process of the test's PID namespace that
// lost its parent (whose parent is now the namespace's first process): what
// a program the test started left behind. Their "pid command" lines, empty
// when there were none, or outside such a namespace.
std::vector<std::string> EndOrphans();

// False with the reason when the kernel refuses. Every user and group id
// keeps its meaning inside: run as root, the whole range is mapped as it is;
// otherwise the caller's own id and, where newuidmap and newgidmap may map
// them (/etc/subuid, /etc/subgid), its subordinate ids; else only its own.
bool EnterPrivateNamespaces(std::string* why);

// Lays an empty folder (of `mode`) over `path` for this process and its
// children, as if the folder had been renamed away. Needs
// EnterPrivateNamespaces.
bool HideFolder(const std::string& path, std::string* why, const char* mode = "0755");

// A user of this namespace other than the caller, which really exists
// outside it (so the kernel, and every check that asks it, sees another
// user): nobody (65534) where it is mapped, else the first other id mapped.
// False where there is none the caller may become, with one line that says
// why and how to give the tests one; a test then skips with that line, or
// fails with it under CI (ZR_SKIP_UNLESS_CI).
struct OtherUser {
    uid_t uid = 0;
    gid_t gid = 0;
};
bool FindOtherUser(OtherUser* user, std::string* why);

// Runs `step` in a child process as `user` (no supplementary groups) and
// gives what it returned as `out`, exit code 0. When the switch of user
// fails the step never runs: exit code 2 and the reason in `err`.
CommandResult RunAsUser(const OtherUser& user, const std::function<std::string()>& step);

// The command words that run a program out of reach of the caller's
// processes: in a PID namespace of its own with a /proc of its own (and a
// user namespace of its own, for a caller that is not root), where the
// processes outside have no id. False with why where the kernel refuses.
bool OutOfReachCommand(std::vector<std::string>* words, std::string* why);

// Copies files of the build (programs, libraries) into `folder` for a step
// that runs them as another user, who may not reach the build itself (a
// clone in a home folder that only its owner enters). Each copy keeps its
// name and mode, so a program still finds the libraries copied beside it;
// `folder` is opened to every user. False with the reason when a copy fails
// or a folder on the way to `folder` is closed to other users.
bool CopyForOtherUser(const std::vector<std::string>& files, const std::string& folder,
                      std::string* why);

}  // namespace zr::test
