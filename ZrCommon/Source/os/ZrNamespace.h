// The library's private namespace of named objects and the full names of
// the objects in it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/kobjects/KernelObjects.h"

namespace zr {

inline constexpr char kObjectIdentifier[] = "D1F14A9F-D7A0-4a22-9EE9-19DC2078C280";
inline constexpr char kBoundaryName[] = "BOUNDARY_D1F14A9F-D7A0-4a22-9EE9-19DC2078C280";
inline constexpr char kNamespaceAlias[] = "NAMESPACE_D1F14A9F-D7A0-4a22-9EE9-19DC2078C280";
// Before Vista names went into the global namespace.
inline constexpr char kGlobalPrefix[] = "Global";

inline constexpr char kKindMutex[] = "\\Mutex";
inline constexpr char kKindEvent[] = "\\Event";
inline constexpr char kKindShareMemory[] = "\\SHARE_MEMORY_D1F14A9F-D7A0-4a22-9EE9-19DC2078C280";

// Name buffers, terminating zero included.
inline constexpr size_t kMutexNameSize = 260;
inline constexpr size_t kEventNameSize = 256;
inline constexpr size_t kShareMemoryNameSize = 260;

struct ZrNamespaceRecord {
    bool open = false;
    std::string boundaryName;
    std::string namespaceName;
};

// Makes sure the private namespace of this process exists; copies its
// record when asked. ZR_OK or the system error.
uint32_t ZrNamespaceOpen(ZrNamespaceRecord* copy);
// Closes it; the next ZrNamespaceOpen makes it again. Objects made in it stay.
uint32_t ZrNamespaceClose();
bool NamespaceIsOpen();

struct ObjectName {
    std::shared_ptr<platform::ObjectNamespace> ns;
    std::string local;  // kind + name, in ns
    std::string full;   // prefix + kind + name, as the system would name it
};

// The full name of the object `name` (ANSI code page) of a kind: the
// namespace alias (Vista and later) or "Global", the kind, the name. A name
// that does not fit the kind's buffer is refused (206) rather than cut, so
// two long names never become one object; the namespace's own failure is
// returned as it is.
uint32_t ZrBuildObjectName(const char* name, ObjectName* out, const char* kind, size_t bufferSize);

}  // namespace zr
