// The ANSI entry points of BaseAPI_File.h: each converts its texts and
// calls the UTF-16 function. Nothing in the installers calls them: they are
// built into ZrSetupAPIExtras, which only the tests link.
#include "Modules/ZrSetupAPI/source/BaseAPI_File.h"

#include "Modules/ZrSetupAPI/source/ZrAnsiArg.h"
#include "ZrError.h"

namespace zr::setup {

int ZrIsDirectoryA(const char* path) {
    const ZrAnsiArg wide(path);
    return ZrIsDirectoryW(wide.get());
}

uint32_t ZrFileGetVersionA(const char* path, ZrVersion* out) {
    const ZrAnsiArg wide(path);
    if (!wide.ok()) return ZR_ERR_NO_MEMORY;
    return ZrAnsiResult(ZrFileGetVersionW(wide.get(), out));
}

uint32_t ZrCreateDirPathA(const char* path) {
    const ZrAnsiArg wide(path);
    if (!wide.ok()) return ZR_ERR_NO_MEMORY;
    return ZrAnsiResult(ZrCreateDirPath(wide.get()));
}

uint32_t ZrFileCopyA(const char* src, const char* dest, int cmpVer, int* rebootOut) {
    const ZrAnsiArg from(src);
    const ZrAnsiArg to(dest);
    if (!from.ok() || !to.ok()) return ZR_ERR_NO_MEMORY;
    return ZrAnsiResult(ZrFileCopy(from.get(), to.get(), cmpVer, rebootOut));
}

uint32_t ZrDirCopyA(const char* srcDir, const char* destDir) {
    const ZrAnsiArg from(srcDir);
    const ZrAnsiArg to(destDir);
    if (!from.ok() || !to.ok()) return ZR_ERR_NO_MEMORY;
    return ZrAnsiResult(ZrDirCopy(from.get(), to.get()));
}

uint32_t ZrFileDeleteA(const char* path, int* rebootOut) {
    const ZrAnsiArg wide(path);
    if (!wide.ok()) return ZR_ERR_NO_MEMORY;
    return ZrAnsiResult(ZrFileDelete(wide.get(), rebootOut));
}

uint32_t ZrDirDeleteA(const char* path, int* rebootOut) {
    const ZrAnsiArg wide(path);
    if (!wide.ok()) return ZR_ERR_NO_MEMORY;
    return ZrAnsiResult(ZrDirDelete(wide.get(), rebootOut));
}

}  // namespace zr::setup
