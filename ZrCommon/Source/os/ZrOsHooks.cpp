// First-start and last-stop work of the operating-system layer.
#include "ZrOs.h"
#include "core/ZrFlavour.h"
#include "core/ZrLibInternal.h"
#include "log/ZrLogInternal.h"
#include "os/ZrNamespace.h"

namespace zr {

void OsLayerStart() {
    // Start-up reports nothing; a namespace that cannot be made now is
    // tried again, and its failure reported, by the first named object.
    if (ZrOsGetVersion() >= ZR_OS_VISTA) ZrNamespaceOpen(nullptr);
    if constexpr (flavour::kLogEnabled) ZrLogInit();
}

void OsLayerStop() {
    if constexpr (flavour::kLogEnabled) ZrLogRelease();
    ZrNamespaceClose();
}

}  // namespace zr
