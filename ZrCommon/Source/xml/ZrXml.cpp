// The flat XML interface over TinyXML's document model.

#include <new>
#include <string>
#include <string_view>

#include "ZrError.h"
#include "ZrXml.h"
#include "base/AsciiCase.h"
#include "core/ZrGuarded.h"
#include "os/ZrPathInternal.h"
#include "platform/fileio/ReadWholeFile.h"
#include "platform/fileio/ReplaceFile.h"
#include "xml/ZrXmlInternal.h"

namespace zr::xml {
namespace {

struct EncodingName {
    int32_t id;
    const char* read;     // compared without regard to case
    const char* written;  // what ZrXmlCreate declares
};

// GB18030 is read in any case but written in capitals; the other names are written as they are
// read.
constexpr EncodingName kEncodings[] = {
    {ZR_XML_ENC_UTF8, "utf-8", "utf-8"},
    {ZR_XML_ENC_GBK, "gbk", "gbk"},
    {ZR_XML_ENC_GB18030, "gb18030", "GB18030"},
    {ZR_XML_ENC_GB2312, "gb2312", "gb2312"},
};

// An element or a document: the nodes that hold elements.
bool IsContainer(ZrXmlNode* n) {
    // Only these nodes can hold child elements, so the child and add functions accept either and
    // refuse text, comments and declarations.
    return Element(n) != nullptr || Document(n) != nullptr;
}

// TinyXML steps over a UTF-8 character by the length its first byte
// announces, without looking at the bytes it steps over, so a character cut
// off at the end of the text would take it past the terminator. The text is
// parsed from a copy with room of zero bytes behind it, where every step
// ends.
constexpr size_t kParsePadding = 8;

// Returns a new document that the caller owns and frees with ZrXmlFree; on a parse error or failed
// allocation the document is deleted and out is left untouched.
uint32_t Parse(std::string_view text, ZrXmlNode** out) {
    TiXmlDocument* doc = new (std::nothrow) TiXmlDocument();
    if (doc == nullptr) return ZR_ERR_NO_MEMORY;
    try {
        std::string padded;
        // Reserving first makes the copy and the padding a single allocation, and the appended
        // zero bytes follow the text's own terminator.
        padded.reserve(text.size() + kParsePadding);
        padded.assign(text);
        padded.append(kParsePadding, '\0');
        // Parsing stops at the first zero byte, so a text with an embedded zero is parsed only up
        // to it.
        doc->Parse(padded.c_str());
    } catch (const std::bad_alloc&) {
        delete doc;
        return ZR_ERR_NO_MEMORY;
    }
    if (doc->Error()) {
        delete doc;
        return ZR_ERR_XML_LOAD;
    }
    *out = Handle(doc);
    return ZR_OK;
}

}  // namespace

// The printer's buffer is copied out with its recorded size before the printer goes out of scope.
std::string Print(const TiXmlDocument& doc) {
    TiXmlPrinter printer;
    printer.SetIndent("    ");
    printer.SetLineBreak("\n");
    doc.Accept(&printer);
    return std::string(printer.CStr(), printer.Size());
}

}  // namespace zr::xml

using namespace zr::xml;

ZR_API uint32_t ZrXmlSetCondenseWhiteSpace(uint32_t flag) {
    return zr::Guarded([&]() -> uint32_t {
        // A global TinyXML setting that applies to every later parse; only the value 1 turns it
        // on, and any other value turns it off.
        TiXmlBase::SetCondenseWhiteSpace(flag == 1);
        return ZR_OK;
    });
}

ZR_API uint32_t ZrXmlGetCondenseWhiteSpace(uint32_t* out) {
    return zr::Guarded([&]() -> uint32_t {
        if (out == nullptr) return ZR_ERR_INVALID_PARAM;
        *out = TiXmlBase::IsWhiteSpaceCondensed() ? 1 : 0;
        return ZR_OK;
    });
}

ZR_API uint32_t ZrXmlLoadFromFile(const char* path, ZrXmlNode** out) {
    return zr::Guarded([&]() -> uint32_t {
        // out is cleared first, so every failure leaves the caller a null handle.
        if (path == nullptr || out == nullptr) return ZR_ERR_INVALID_PARAM;
        *out = nullptr;
        std::string host;
        // A path that cannot be made a host path and a file that cannot be read both report
        // ZR_ERR_XML_LOAD; only a failed allocation of the text is ZR_ERR_NO_MEMORY.
        if (!zr::HostPath(path, &host)) return ZR_ERR_XML_LOAD;
        std::string text;
        int err = 0;
        try {
            if (!zr::platform::ReadWholeFile(host, &text, &err)) return ZR_ERR_XML_LOAD;
        } catch (const std::bad_alloc&) {
            return ZR_ERR_NO_MEMORY;
        }
        return Parse(text, out);
    });
}

ZR_API uint32_t ZrXmlLoadFromMemory(const char* text, uint32_t len, ZrXmlNode** out) {
    return zr::Guarded([&]() -> uint32_t {
        if (text == nullptr || out == nullptr) return ZR_ERR_INVALID_PARAM;
        *out = nullptr;
        // A length of 0 names a text that ends at its terminator.
        return Parse(len == 0 ? std::string_view(text) : std::string_view(text, len), out);
    });
}

ZR_API uint32_t ZrXmlGetEncoding(ZrXmlNode* node, int32_t* out) {
    return zr::Guarded([&]() -> uint32_t {
        if (node == nullptr || out == nullptr) return ZR_ERR_INVALID_PARAM;
        // Any node of a document can be asked; the declaration must be the document's first child,
        // and one missing or with an empty encoding gives ZR_ERR_BAD_DATA.
        TiXmlDocument* doc = Node(node)->GetDocument();
        if (doc == nullptr) return ZR_ERR_INVALID_PARAM;
        const TiXmlNode* first = doc->FirstChild();
        const TiXmlDeclaration* decl = first == nullptr ? nullptr : first->ToDeclaration();
        if (decl == nullptr || decl->Encoding() == nullptr || *decl->Encoding() == 0) {
            return ZR_ERR_BAD_DATA;
        }
        *out = ZR_XML_ENC_OTHER;
        // Names outside the table give ZR_XML_ENC_OTHER; the match ignores case, so "UTF-8" reads
        // as ZR_XML_ENC_UTF8.
        for (const auto& e : kEncodings) {
            if (zr::EqualsNoCase(decl->Encoding(), e.read)) *out = e.id;
        }
        return ZR_OK;
    });
}

ZR_API uint32_t ZrXmlFree(ZrXmlNode* document) {
    return zr::Guarded([&]() -> uint32_t {
        // Only a document handle is accepted; freeing it frees every node in it, so element
        // handles taken from it must not be used afterwards.
        TiXmlDocument* doc = Document(document);
        if (doc == nullptr) return ZR_ERR_INVALID_PARAM;
        delete doc;
        return ZR_OK;
    });
}

ZR_API uint32_t ZrXmlGetChildren(ZrXmlNode* node, ZrXmlNode** out, uint32_t* inoutCount) {
    return zr::Guarded([&]() -> uint32_t {
        if (!IsContainer(node) || inoutCount == nullptr) return ZR_ERR_INVALID_PARAM;
        // Only element children are counted; text, comments and other nodes are skipped.
        uint32_t count = 0;
        for (TiXmlElement* e = Node(node)->FirstChildElement(); e != nullptr;
             e = e->NextSiblingElement()) {
            ++count;
        }
        // A null out reports the count; a buffer with fewer slots than the count returns
        // ZR_ERR_BUFFER_TOO_SMALL without writing the count back, so the size must come from a
        // first call.
        if (out == nullptr) {
            *inoutCount = count;
            return ZR_OK;
        }
        if (*inoutCount < count) return ZR_ERR_BUFFER_TOO_SMALL;
        uint32_t i = 0;
        for (TiXmlElement* e = Node(node)->FirstChildElement(); e != nullptr;
             e = e->NextSiblingElement()) {
            out[i++] = Handle(e);
        }
        *inoutCount = count;
        return ZR_OK;
    });
}

// Gives the first child element with that name; when there is none it still returns ZR_OK, with a
// null handle in out.
ZR_API uint32_t ZrXmlGetSingleChild(ZrXmlNode* node, const char* name, ZrXmlNode** out) {
    return zr::Guarded([&]() -> uint32_t {
        if (!IsContainer(node) || name == nullptr || out == nullptr) return ZR_ERR_INVALID_PARAM;
        *out = Handle(Node(node)->FirstChildElement(name));
        return ZR_OK;
    });
}

// The returned names and texts point into the document rather than into copies, and live only as
// long as it does.
ZR_API uint32_t ZrXmlGetClassName(ZrXmlNode* element, const char** out) {
    return zr::Guarded([&]() -> uint32_t {
        TiXmlElement* e = Element(element);
        if (e == nullptr || out == nullptr) return ZR_ERR_INVALID_PARAM;
        *out = e->Value();
        return ZR_OK;
    });
}

ZR_API uint32_t ZrXmlGetText(ZrXmlNode* element, const char** out) {
    return zr::Guarded([&]() -> uint32_t {
        TiXmlElement* e = Element(element);
        if (e == nullptr || out == nullptr) return ZR_ERR_INVALID_PARAM;
        *out = e->GetText();
        return ZR_OK;
    });
}

ZR_API uint32_t ZrXmlGetAttributes(ZrXmlNode* element, ZrXmlAttrPair* out, uint32_t* inoutCount) {
    return zr::Guarded([&]() -> uint32_t {
        TiXmlElement* e = Element(element);
        if (e == nullptr || inoutCount == nullptr) return ZR_ERR_INVALID_PARAM;
        uint32_t count = 0;
        for (const TiXmlAttribute* a = e->FirstAttribute(); a != nullptr; a = a->Next()) ++count;
        if (out == nullptr) {
            *inoutCount = count;
            return ZR_OK;
        }
        if (*inoutCount < count) return ZR_ERR_BUFFER_TOO_SMALL;
        uint32_t i = 0;
        for (const TiXmlAttribute* a = e->FirstAttribute(); a != nullptr; a = a->Next()) {
            // Pairs come in the element's attribute order, each pointing at the name and value the
            // element holds.
            out[i++] = ZrXmlAttrPair{a->Name(), a->Value()};
        }
        *inoutCount = count;
        return ZR_OK;
    });
}

ZR_API uint32_t ZrXmlGetAttribute(ZrXmlNode* element, const char* name, const char** out) {
    return zr::Guarded([&]() -> uint32_t {
        TiXmlElement* e = Element(element);
        if (e == nullptr || name == nullptr || out == nullptr) return ZR_ERR_INVALID_PARAM;
        *out = e->Attribute(name);
        // A missing attribute is reported as an error code, with out set to null.
        return *out == nullptr ? ZR_ERR_XML_NO_ATTRIBUTE : ZR_OK;
    });
}

ZR_API uint32_t ZrXmlCreate(int32_t encodingId, ZrXmlNode** out) {
    return zr::Guarded([&]() -> uint32_t {
        if (out == nullptr) return ZR_ERR_INVALID_PARAM;
        // The id must be one in the table; the new document starts with a version 1.0 declaration
        // naming that encoding and no standalone value.
        const char* name = nullptr;
        for (const auto& e : kEncodings) {
            if (e.id == encodingId) name = e.written;
        }
        if (name == nullptr) return ZR_ERR_INVALID_PARAM;
        try {
            auto* doc = new TiXmlDocument();
            doc->LinkEndChild(new TiXmlDeclaration("1.0", name, ""));
            *out = Handle(doc);
        } catch (const std::bad_alloc&) {
            return ZR_ERR_NO_MEMORY;
        }
        return ZR_OK;
    });
}

ZR_API uint32_t ZrXmlAddChild(ZrXmlNode* parent, const char* name, const char* text,
                              ZrXmlNode** out) {
    return zr::Guarded([&]() -> uint32_t {
        // A text, if given, becomes the new element's single child; the element goes after
        // parent's existing children, and parent owns it from then on.
        if (!IsContainer(parent) || name == nullptr) return ZR_ERR_INVALID_PARAM;
        try {
            auto* e = new TiXmlElement(name);
            if (text != nullptr) e->LinkEndChild(new TiXmlText(text));
            Node(parent)->LinkEndChild(e);
            if (out != nullptr) *out = Handle(e);
        } catch (const std::bad_alloc&) {
            return ZR_ERR_NO_MEMORY;
        }
        return ZR_OK;
    });
}

ZR_API uint32_t ZrXmlSetText(ZrXmlNode* element, const char* text) {
    return zr::Guarded([&]() -> uint32_t {
        TiXmlElement* e = Element(element);
        if (e == nullptr || text == nullptr) return ZR_ERR_INVALID_PARAM;
        try {
            // The first child, of whatever kind, takes the new value; only an element with no
            // children gets a new text node.
            if (TiXmlNode* first = e->FirstChild(); first != nullptr) {
                first->SetValue(text);
            } else {
                e->LinkEndChild(new TiXmlText(text));
            }
        } catch (const std::bad_alloc&) {
            return ZR_ERR_NO_MEMORY;
        }
        return ZR_OK;
    });
}

ZR_API uint32_t ZrXmlSetAttribute(ZrXmlNode* element, const char* name, const char* value) {
    return zr::Guarded([&]() -> uint32_t {
        TiXmlElement* e = Element(element);
        if (e == nullptr || name == nullptr || value == nullptr) return ZR_ERR_INVALID_PARAM;
        try {
            // Sets a new attribute or replaces the value of one with the same name.
            e->SetAttribute(name, value);
        } catch (const std::bad_alloc&) {
            return ZR_ERR_NO_MEMORY;
        }
        return ZR_OK;
    });
}

ZR_API uint32_t ZrXmlWriteToFile(ZrXmlNode* document, const char* path) {
    return zr::Guarded([&]() -> uint32_t {
        TiXmlDocument* doc = Document(document);
        if (doc == nullptr || path == nullptr) return ZR_ERR_INVALID_PARAM;
        std::string host;
        if (!zr::HostPath(path, &host)) return ZR_ERR_FAILED;
        std::string text;
        try {
            // The whole document is printed before the file is touched, so a failed allocation
            // leaves the file as it was.
            text = Print(*doc);
        } catch (const std::bad_alloc&) {
            return ZR_ERR_NO_MEMORY;
        }
        // ReplaceFile hands the callback a descriptor and the text is written from offset 0;
        // anything short of stage kDone is reported as ZR_ERR_FAILED.
        const auto r = zr::platform::ReplaceFile(host, [&text](int fd) {
            return zr::platform::WriteAllAt(fd, text.data(), text.size(), 0);
        });
        return r.stage == zr::platform::ReplaceResult::kDone ? ZR_OK : ZR_ERR_FAILED;
    });
}
