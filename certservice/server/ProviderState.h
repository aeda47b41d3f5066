// Where the software token (the demo provider, ZR_SOFTTOKEN_STATE) keeps
// its state for the service's device worker, which may write there and
// nowhere beside: always a folder of its own, named "softtoken", which the
// service makes (its user's alone) where it is missing. A state file named
// anywhere else, in a folder that holds other files (~/.config/token.json,
// /tmp/token.json, the service's folder with its settings and TLS key, as
// ./run.sh once kept runtime/token.json), is moved with its lock file into
// the folder "softtoken" beside it on the service's first start, and found
// there from then on. Never into a folder that holds the service's folder.
#pragma once

#include <string>

namespace zr {

inline constexpr char kTokenStateVariable[] = "ZR_SOFTTOKEN_STATE";
// The software token's own default below the system root.
inline constexpr char kTokenStateDefault[] = "softtoken/state.json";
// The name of the state's folder of its own.
inline constexpr char kTokenStateFolder[] = "softtoken";

struct ProviderStatePlace {
    std::string file;   // the state file the worker uses (an absolute path)
    std::string moved;  // what was moved where, for the log; empty if nothing
    std::string error;  // why there is no place; empty when there is
};

// The state file of ZR_SOFTTOKEN_STATE (else the token's default under the
// system root), in a folder of its own, made where it is missing; a file
// found where the variable names it, elsewhere, moved there. `serviceFolder`:
// the service's folder, which the state's folder never holds.
ProviderStatePlace PlaceProviderState(const std::string& serviceFolder);

}  // namespace zr
