// The node pointers of ZrXml.h are TinyXML nodes; these turn one into the
// other and check the kind a function needs.
#pragma once

#include <tinyxml.h>

#include <string>

#include "ZrXml.h"

namespace zr::xml {

inline TiXmlNode* Node(ZrXmlNode* n) {
    return reinterpret_cast<TiXmlNode*>(n);
}
inline ZrXmlNode* Handle(TiXmlNode* n) {
    return reinterpret_cast<ZrXmlNode*>(n);
}
inline TiXmlElement* Element(ZrXmlNode* n) {
    return n == nullptr ? nullptr : Node(n)->ToElement();
}
inline TiXmlDocument* Document(ZrXmlNode* n) {
    return n == nullptr ? nullptr : Node(n)->ToDocument();
}

// The document printed with four blanks per level and a line feed after
// each line, as TinyXML's printer does by default.
std::string Print(const TiXmlDocument& doc);

}  // namespace zr::xml
