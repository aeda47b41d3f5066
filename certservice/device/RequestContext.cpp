#include "certservice/device/RequestContext.h"

#include <openssl/crypto.h>

#include <cstring>

#include "certservice/device/RequestTable.h"

namespace zr {

namespace {

struct ClearField {
    bool wipe;
    void operator()(char* text, size_t width, FieldFlow) const {
        if (wipe) {
            OPENSSL_cleanse(text, width);
        } else {
            std::memset(text, 0, width);
        }
    }
    void operator()(int32_t& number, FieldFlow) const { number = 0; }
    void operator()(int64_t& number, FieldFlow) const { number = 0; }
    void operator()(std::string& s, FieldFlow) const {
        // The whole buffer: a text that was shortened, or one short enough
        // to live inside the string object, leaves bytes beyond its size.
        if (wipe) OPENSSL_cleanse(&s[0], s.capacity());
        s.clear();
    }
};

}  // namespace

RequestContext::RequestContext() {
    VisitRequestFields(*this, ClearField{false});
}

RequestContext::~RequestContext() {
    VisitRequestFields(*this, ClearField{true});
    OPENSSL_cleanse(&origin[0], origin.capacity());
}

}  // namespace zr
