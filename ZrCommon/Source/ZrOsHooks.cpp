// First-start and last-stop work of the operating-system layer.
#include "ZrLibInternal.h"

namespace zr {

void OsLayerStart() {}

void OsLayerStop() {}

}  // namespace zr
