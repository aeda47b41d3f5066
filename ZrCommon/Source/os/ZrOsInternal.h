// The mappings behind ZrOsGetVersion and ZrOsGetLanguage, for tests.
#pragma once

#include <cstdint>

#include "platform/osinfo/OsInfo.h"

namespace zr {

uint32_t OsVersionCode(const platform::WindowsVersion& version);
uint32_t LanguageFromLangId(uint16_t langId);
uint32_t Is64BitArchitecture(uint16_t arch);

}  // namespace zr
