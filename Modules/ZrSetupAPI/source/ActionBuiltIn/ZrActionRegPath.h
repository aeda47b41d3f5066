// The "$[path]" placeholder of the registry actions' descriptions:
// Root\SubKey\ValueName (the last separator stays when ValueName is empty).
#pragma once

#include "Modules/ZrSetupBase/source/ZrString.h"

namespace zr::setup {

inline void ZrReplaceRegPath(CZrString* text, const CZrString& root, const CZrString& subKey,
                             const CZrString& valueName) {
    CZrString path(root);
    path += u"\\";
    path += subKey;
    path += u"\\";
    path += valueName;
    text->Replace(u"$[path]", path.Wide());
}

}  // namespace zr::setup
