// The promise the device layer relies on: every text field of the request
// record ends with a NUL inside its field, whatever filled it.
#pragma once

#include <cstring>

#include "certservice/server/RequestTable.h"

namespace zr::fuzz {

struct TextTerminatedCheck {
    bool* ok;
    void operator()(char* text, size_t width, FieldFlow) const {
        if (std::memchr(text, 0, width) == nullptr) *ok = false;
    }
    template <typename T>
    void operator()(T&, FieldFlow) const {}
};

inline bool RecordTextsTerminated(RequestContext& record) {
    bool ok = true;
    VisitRequestFields(record, TextTerminatedCheck{&ok});
    return ok;
}

}  // namespace zr::fuzz
