// Where the software token (the demo provider, ZR_SOFTTOKEN_STATE) keeps
// its state for the service's device worker, which may write there: always
// a folder of its own, never the service's folder (its settings, TLS key
// and the files beside them) nor one that holds it. A state file found in
// such a folder (./run.sh once kept runtime/token.json beside the
// settings) is moved, with its lock file, into the folder "softtoken"
// below it on the service's first start, and found there from then on.
#pragma once

#include <string>

namespace zr {

inline constexpr char kTokenStateVariable[] = "ZR_SOFTTOKEN_STATE";
// The software token's own default below the system root.
inline constexpr char kTokenStateDefault[] = "softtoken/state.json";
// The folder a state file is moved into.
inline constexpr char kTokenStateFolder[] = "softtoken";

struct ProviderStatePlace {
    std::string file;   // the state file the worker uses (an absolute path)
    std::string moved;  // what was moved where, for the log; empty if nothing
    std::string error;  // why there is no place; empty when there is
};

// The state file of ZR_SOFTTOKEN_STATE (else the token's default under the
// system root), moved out of `serviceFolder` or a folder above it.
ProviderStatePlace PlaceProviderState(const std::string& serviceFolder);

}  // namespace zr
