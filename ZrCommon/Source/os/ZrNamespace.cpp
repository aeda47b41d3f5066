/*
 * Keeps the process's shared object namespaces and builds the names that mutexes, events and other
 * named objects take inside them. The private namespace opens on first need and can be closed and
 * opened again. The global one opens once and stays. g_mutex guards both pointers.
 */
#include "os/ZrNamespace.h"

#include <cstring>
#include <mutex>

#include "ZrError.h"
#include "ZrOs.h"
#include "os/ZrPathInternal.h"
#include "platform/syserror/SysError.h"

namespace zr {
namespace {

// Serialises set-up and tear-down between the threads of the process.
std::mutex g_mutex;
std::shared_ptr<platform::ObjectNamespace> g_private;
std::shared_ptr<platform::ObjectNamespace> g_global;

// Called with g_mutex held.
uint32_t OpenPrivateLocked() {
    if (g_private) return ZR_OK;
    return platform::ObjectNamespace::Open(kNamespaceAlias, &g_private);
}

}  // namespace

uint32_t ZrNamespaceOpen(ZrNamespaceRecord* copy) {
    std::lock_guard<std::mutex> lock(g_mutex);
    const uint32_t rc = OpenPrivateLocked();
    if (rc == ZR_OK && copy != nullptr) {
        copy->open = true;
        copy->boundaryName = kBoundaryName;
        copy->namespaceName = kNamespaceAlias;
    }
    return rc;
}

uint32_t ZrNamespaceClose() {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_private) return platform::kErrFileNotFound;
    // Each ObjectName built earlier holds its own shared_ptr, so its namespace outlives this
    // reset.
    g_private.reset();
    return ZR_OK;
}

bool NamespaceIsOpen() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_private != nullptr;
}

uint32_t ZrBuildObjectName(const char* name, ObjectName* out, const char* kind, size_t bufferSize) {
    const bool vistaOrLater = ZrOsGetVersion() >= ZR_OS_VISTA;
    const char* prefix = vistaOrLater ? kNamespaceAlias : kGlobalPrefix;
    const std::string local = std::string(kind) + name;
    // The length is checked before conversion and must leave room for the terminator. With the
    // "Global" prefix and a mutex, the 6-character prefix plus the 6-character kind plus the name
    // must stay under 260, so names up to 247 characters fit.
    if (std::strlen(prefix) + local.size() >= bufferSize) return platform::kErrFilenameTooLong;
    std::string utf8;
    if (!ToHostName(local, &utf8)) return platform::kErrInvalidName;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (vistaOrLater) {
            if (const uint32_t rc = OpenPrivateLocked(); rc != ZR_OK) return rc;
            out->ns = g_private;
        } else {
            // The global namespace is opened once and never reset, because ZrNamespaceClose only
            // drops g_private.
            if (!g_global) {
                const uint32_t rc = platform::ObjectNamespace::Open(kGlobalPrefix, &g_global);
                if (rc != ZR_OK) return rc;
            }
            out->ns = g_global;
        }
    }
    out->local = std::move(utf8);
    out->full = prefix + local;
    return ZR_OK;
}

}  // namespace zr
