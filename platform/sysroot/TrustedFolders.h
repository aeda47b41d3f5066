// Folders that no other user can have made or can change. An installer run
// by root writes as root wherever a path leads; if another user could have
// made a folder on the way, or may write to one, that user decides where
// the writes land. So every folder from "/" to the system root and below
// it must be owned by root or by the running user, and no other user may
// write to it unless the sticky bit keeps them to their own entries. Above
// the system root a symbolic link is followed only when root or the
// running user made it; below the root no link is followed at all (the
// root holds none of ours). The walk goes one folder at a time, each
// opened relative to the last (O_NOFOLLOW) and checked through its own
// descriptor, so that no name can be swapped between the check and the
// next step.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/UniqueFd.h"

namespace zr::platform {

// True: the checks run. A build of the setup engine made only for the
// tests that show what the checks stop defines it to return false (this
// definition is weak); no program of the product does.
bool PathTrustChecksOn();

// Why this thread's last walk (any of the calls below, MapRootPath and the
// root's own paths) refused its path, naming the folder or link ("<host
// path> is a symbolic link"); empty when it refused nothing.
std::string LastPathRefusal();
void ClearPathRefusal();

// The system root (SystemRoot()) walked from "/": *canonical receives its
// path without links, *fd an O_PATH descriptor of it. With create, missing
// folders are made once every existing one has passed (the root itself
// 0700, those above it 0755). 0; kErrPathNotFound when no root is known or
// it is missing; kErrAccessDenied when a folder or link on the way is
// refused (LastPathRefusal says why); another Windows error when a step
// fails.
uint32_t OpenTrustedRoot(bool create, std::string* canonical, UniqueFd* fd);

// Walks names below the folder dirFd, whose host path is dirPath: each
// existing one is matched in its own spelling (the exact name first, else
// the first that equals it without regard to ASCII case, from
// firstAnyCase on) and checked. A folder on the way, the last name
// included, must pass; a link on the way is refused, a link as the last
// name is left as it is (callers never follow it). *out receives the host
// path: the matched names, then the missing ones as given. 0, or
// kErrAccessDenied with the refusal noted.
uint32_t WalkBelow(int dirFd, const std::string& dirPath, const std::vector<std::string>& names,
                   size_t firstAnyCase, std::string* out);

// Whether the host path names a folder that exists, is no link, and passes
// with every folder on its way (the system root's own included). 0;
// kErrPathNotFound when it is missing, kErrAccessDenied with the refusal
// noted.
uint32_t CheckTrustedFolder(const std::string& hostPath);

// For a program that writes the machine with rights other users lack (an
// installer run by root), before it writes anything: the system root is
// walked (made when missing) and from then on named by its path without
// links (ZR_SYSROOT is set to it, for the programs it starts too).
// *usedDefault tells whether ZR_SYSROOT was unset. 0, or the Windows error
// with *why naming the folder and what is wrong with it.
uint32_t SettleSystemRoot(std::string* canonical, bool* usedDefault, std::string* why);

// The folder at a Windows path below the root, made where it is missing
// (0755) and checked as CheckTrustedFolder checks it. *host receives its
// host path. 0, or the Windows error with *why naming the folder and what
// is wrong with it.
uint32_t MakeTrustedFolder(const std::string& winPath, std::string* host, std::string* why);

}  // namespace zr::platform
