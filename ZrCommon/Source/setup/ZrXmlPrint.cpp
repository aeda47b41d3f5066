// Printing an XML document into a caller's buffer.
#include <cstring>

#include "ZrError.h"
#include "core/ZrGuarded.h"
#include "setup/ZrSetupHelpers.h"
#include "xml/ZrXmlInternal.h"

// Prints the document into a local string, then follows the size convention. A null out only
// reports the text length plus one. A short buffer returns ZR_ERR_BUFFER_TOO_SMALL and leaves
// *inoutLen untouched, unlike ZrStrCopyOut. A fitting buffer receives the text and its terminator.
ZR_API uint32_t ZrXmlPrintToBuffer(ZrXmlNode* document, char* out, uint32_t* inoutLen) {
    return zr::Guarded([&]() -> uint32_t {
        TiXmlDocument* doc = zr::xml::Document(document);
        if (doc == nullptr || inoutLen == nullptr) return ZR_ERR_INVALID_PARAM;
        std::string text;
        try {
            text = zr::xml::Print(*doc);
        } catch (const std::bad_alloc&) {
            return ZR_ERR_NO_MEMORY;
        }
        // This keeps need from wrapping to 0.
        if (text.size() >= UINT32_MAX) return ZR_ERR_BAD_DATA;
        const uint32_t need = static_cast<uint32_t>(text.size()) + 1;
        if (out == nullptr) {
            *inoutLen = need;
            return ZR_OK;
        }
        if (*inoutLen < need) return ZR_ERR_BUFFER_TOO_SMALL;
        std::memcpy(out, text.c_str(), need);
        *inoutLen = need;
        return ZR_OK;
    });
}
