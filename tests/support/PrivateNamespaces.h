// A test process of its own network and mount namespaces (inside a user
// namespace, so no privilege is needed): its port 12000 is its own, side by
// side with other tests, and it can hide folders from the programs it
// starts. Call EnterPrivateNamespaces first thing in main, while the
// process has one thread. Run by root, the namespace also holds the user
// and group 65534 ("nobody"), for steps that must run as another user.
#pragma once

#include <string>

namespace zr::test {

// False with the reason when the kernel refuses.
bool EnterPrivateNamespaces(std::string* why);

// Lays an empty folder over `path` for this process and its children, as
// if the folder had been renamed away. Needs EnterPrivateNamespaces.
bool HideFolder(const std::string& path, std::string* why);

}  // namespace zr::test
