// The software token's state file. A state that parses must write a text
// that parses again and writes the same text.
#include <string>

#include "platform/softtoken/SoftTokenState.h"
#include "tests/fuzz/FuzzCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zr::softtoken::TokenState state;
    std::string error;
    if (!zr::softtoken::ParseState(zr::fuzz::AsText(data, size), &state, &error)) return 0;
    // A state of the first format gets new token keys on its first write:
    // the text is fixed from the second write on.
    const zr::SecureString once = zr::softtoken::SerializeState(state);
    zr::softtoken::TokenState again;
    FUZZ_CHECK(zr::softtoken::ParseState(once, &again, &error));
    const zr::SecureString twice = zr::softtoken::SerializeState(again);
    zr::softtoken::TokenState third;
    FUZZ_CHECK(zr::softtoken::ParseState(twice, &third, &error));
    FUZZ_CHECK(zr::softtoken::SerializeState(third) == twice);
    return 0;
}
