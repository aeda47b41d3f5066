// What of a folder every user of the machine may read. A confined helper
// (ProcessConfinement.h) sees /etc only so: a secret of the system that only
// its owner reads (/etc/shadow, private keys) stays out of its reach even
// when root runs it, which without capabilities still reads root's own
// files.
#pragma once

#include <string>
#include <vector>

namespace zr::platform {

// The entries at or below `root` that not every user may read, sorted: a
// file without read rights for others, a folder without read or search
// rights for others (not looked into). Symbolic links are not followed (one
// reaches only what is granted where it points); folders deeper than 16
// levels count as not readable. Looked for once in a process (and in the
// processes it makes as copies of itself), for the last root asked: a
// helper's view and its file rules hide the same entries.
const std::vector<std::string>& NotWorldReadable(const std::string& root);

// Whether `inner` is `outer` or lies below it (paths as given, without
// "." or ".." or a final "/").
bool PathWithin(const std::string& inner, const std::string& outer);

// Whether `path` is one of `hidden` (sorted) or lies below one.
bool IsHidden(const std::vector<std::string>& hidden, const std::string& path);
// Whether one of `hidden` (sorted) lies below `path`.
bool HidesBelow(const std::vector<std::string>& hidden, const std::string& path);

}  // namespace zr::platform
