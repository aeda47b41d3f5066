// XML documents over TinyXML: load from a file or from memory, walk the
// elements, read names, texts and attributes, build a document and save it.
// Documents and elements are handed out as opaque node pointers; names,
// texts and attribute values point into the document and stay valid until
// it is freed or that part of it changes.
#pragma once

#include "ZrApi.h"

typedef struct ZrXmlNode ZrXmlNode;

// One attribute as ZrXmlGetAttributes hands it out.
typedef struct ZrXmlAttrPair {
    const char* name;
    const char* value;
} ZrXmlAttrPair;

// Encoding ids of ZrXmlGetEncoding and ZrXmlCreate.
#define ZR_XML_ENC_UTF8 0
#define ZR_XML_ENC_GBK 1
#define ZR_XML_ENC_GB18030 2
#define ZR_XML_ENC_GB2312 3
#define ZR_XML_ENC_OTHER (-1)

// White-space condensing is one switch for the whole process (on by
// default): runs of blanks in text fold to one blank while parsing.
ZR_API uint32_t ZrXmlSetCondenseWhiteSpace(uint32_t flag);
ZR_API uint32_t ZrXmlGetCondenseWhiteSpace(uint32_t* out);

ZR_API uint32_t ZrXmlLoadFromFile(const char* path, ZrXmlNode** out);
// len 0, or a text whose last byte is zero: parsed up to its zero;
// otherwise exactly len bytes are parsed.
ZR_API uint32_t ZrXmlLoadFromMemory(const char* text, uint32_t len, ZrXmlNode** out);
// The encoding named by the declaration, which must be the document's
// first child (ZR_ERR_BAD_DATA otherwise).
ZR_API uint32_t ZrXmlGetEncoding(ZrXmlNode* node, int32_t* out);
ZR_API uint32_t ZrXmlFree(ZrXmlNode* document);

// Element children in document order, with the output-count convention.
ZR_API uint32_t ZrXmlGetChildren(ZrXmlNode* node, ZrXmlNode** out, uint32_t* inoutCount);
// The first child element of that name, or null (ZR_OK both ways).
ZR_API uint32_t ZrXmlGetSingleChild(ZrXmlNode* node, const char* name, ZrXmlNode** out);
ZR_API uint32_t ZrXmlGetClassName(ZrXmlNode* element, const char** out);
// The text of the element's first child when that is a text node, else null.
ZR_API uint32_t ZrXmlGetText(ZrXmlNode* element, const char** out);
ZR_API uint32_t ZrXmlGetAttributes(ZrXmlNode* element, ZrXmlAttrPair* out, uint32_t* inoutCount);
// Absent: *out null and ZR_ERR_XML_NO_ATTRIBUTE.
ZR_API uint32_t ZrXmlGetAttribute(ZrXmlNode* element, const char* name, const char** out);

// A new document holding a declaration (version "1.0", the encoding of the
// id, an empty standalone value).
ZR_API uint32_t ZrXmlCreate(int32_t encodingId, ZrXmlNode** out);
// A new element (with a text node when text is given) as the parent's last
// child; out may be null.
ZR_API uint32_t ZrXmlAddChild(ZrXmlNode* parent, const char* name, const char* text,
                              ZrXmlNode** out);
// The element's first child takes the text as its value, whatever kind of
// node it is; without children a text node is added.
ZR_API uint32_t ZrXmlSetText(ZrXmlNode* element, const char* text);
ZR_API uint32_t ZrXmlSetAttribute(ZrXmlNode* element, const char* name, const char* value);
// Saves the document (written to a temporary file, then renamed).
ZR_API uint32_t ZrXmlWriteToFile(ZrXmlNode* document, const char* path);
