// The token's object store: one JSON file, read whole and written whole.
// A write goes to a temporary file beside it, is flushed to disk and then
// renamed over the old file, so an interrupted write leaves the old state;
// read-modify-write runs under an exclusive lock on a companion lock file,
// so the control tool and a running provider do not lose each other's
// changes. The files are readable by their owner only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/softtoken/SoftTokenState.h"

namespace zr::softtoken {

// ZR_SOFTTOKEN_STATE; otherwise softtoken/state.json under the system root
// (platform::SystemRoot).
std::string DefaultStatePath();

class StateStore {
public:
    explicit StateStore(std::string path) : path_(std::move(path)) {}

    const std::string& Path() const { return path_; }

    // A missing file is a state without devices. False when the file cannot
    // be read or is not a valid state; *error says why.
    bool Load(TokenState* out, std::string* error) const;

    // Runs `change` on the current state under the lock and writes the state
    // back when it sets *changed (also when it fails: a PIN counter must be
    // kept). Returns the change's result, SAR_FILEERR when the state cannot
    // be read, SAR_WRITEFILEERR when it cannot be written. *after receives
    // the state as it now stands (when given and the state was read).
    using Change = std::function<uint32_t(TokenState& state, bool* changed)>;
    uint32_t Update(const Change& change, TokenState* after, std::string* error) const;

private:
    bool Save(const TokenState& state, std::string* error) const;

    std::string path_;
};

namespace testing {
// Called once in the middle of writing the temporary file, with the bytes
// written so far; lets a test kill the process mid-write.
void SetWriteInterruptForTesting(std::function<void(size_t written)> hook);
}  // namespace testing

}  // namespace zr::softtoken
