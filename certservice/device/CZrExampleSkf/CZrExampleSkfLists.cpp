// Name lists, containers and certificate export shared by the operations
// on the key.
#include <string>
#include <vector>

#include "ZrError.h"
#include "certservice/device/AskSizeThenCall.h"
#include "certservice/device/CZrExampleSkf/CZrExampleSkfRequests.h"
#include "certservice/device/SkfNameList.h"

using zr::device::AskProviderSizeThenCall;

// Asks the provider for the size of the device name list, then fetches it into list; TRUE asks for
// devices present.
uint32_t CZrExampleSkfRequests::EnumDeviceNames(std::string* list) {
    return AskProviderSizeThenCall(
        *this,
        [&](char* out, ULONG* size) {
            return Skf(&SkfFunctionTable::SKF_EnumDev, BOOL{TRUE}, out, size);
        },
        list);
}

// The same two-step fetch for the application names of an open device.
uint32_t CZrExampleSkfRequests::EnumApplicationNames(DEVHANDLE device, std::string* list) {
    return AskProviderSizeThenCall(
        *this,
        [&](char* out, ULONG* size) {
            return Skf(&SkfFunctionTable::SKF_EnumApplication, device, out, size);
        },
        list);
}

// The same two-step fetch for the container names of an open application.
uint32_t CZrExampleSkfRequests::EnumContainerNames(HAPPLICATION application, std::string* list) {
    return AskProviderSizeThenCall(
        *this,
        [&](char* out, ULONG* size) {
            return Skf(&SkfFunctionTable::SKF_EnumContainer, application, out, size);
        },
        list);
}

// signing selects the signing certificate (TRUE) or the encryption certificate (FALSE); der
// receives the bytes.
uint32_t CZrExampleSkfRequests::ExportCertificate(HCONTAINER container, bool signing,
                                                  std::vector<uint8_t>* der) {
    return AskProviderSizeThenCall(
        *this,
        [&](BYTE* out, ULONG* length) {
            return Skf(&SkfFunctionTable::SKF_ExportCertificate, container,
                       BOOL{signing ? TRUE : FALSE}, out, length);
        },
        der);
}

// *empty starts false, so any failure below leaves the container counted as not empty.
uint32_t CZrExampleSkfRequests::IsEmptyContainer(HCONTAINER container, bool* empty) {
    *empty = false;
    ULONG length = 0;
    uint32_t rc = Skf(&SkfFunctionTable::SKF_ExportCertificate, container, BOOL{FALSE},
                      static_cast<BYTE*>(nullptr), &length);
    // A non-empty encryption certificate settles it without more calls.
    if (rc == SAR_OK && length != 0) return SAR_OK;
    ULONG type = CONTAINER_TYPE_EMPTY;
    rc = Skf(&SkfFunctionTable::SKF_GetContainerType, container, &type);
    if (rc != SAR_OK) return rc;
    length = 0;
    rc = Skf(&SkfFunctionTable::SKF_ExportCertificate, container, BOOL{TRUE},
             static_cast<BYTE*>(nullptr), &length);
    *empty = type == CONTAINER_TYPE_EMPTY && (rc != SAR_OK || length == 0);
    return SAR_OK;
}

// Connects to the first listed device; with no device listed an empty name is passed to the
// provider.
uint32_t CZrExampleSkfRequests::ConnectFirstListedDevice(ConnectedDevice* device) {
    std::string list;
    const uint32_t rc = EnumDeviceNames(&list);
    if (rc != SAR_OK) return rc;
    const std::vector<std::string> names = zr::SplitNameList(list, std::string::npos, 1);
    std::string first = names.empty() ? std::string() : names.front();
    // Goes through the ConnectDev overload of Skf, so the name is recorded as the connected
    // device.
    return Skf(&SkfFunctionTable::SKF_ConnectDev, first.data(), device->Out());
}

uint32_t CZrExampleSkfRequests::OpenFirstListedApplication(DEVHANDLE device,
                                                           OpenedApplication* application) {
    std::string list;
    const uint32_t rc = EnumApplicationNames(device, &list);
    if (rc != SAR_OK) return rc;
    const std::vector<std::string> names = zr::SplitNameList(list, std::string::npos, 1);
    std::string first = names.empty() ? std::string() : names.front();
    // The first listed application is opened, whatever its name, unlike OpenKeyApplication.
    return Skf(&SkfFunctionTable::SKF_OpenApplication, device, first.data(), application->Out());
}

// The name is taken by value so its data() can serve as the provider's writable string.
uint32_t CZrExampleSkfRequests::OpenContainerNamed(HAPPLICATION application, std::string name,
                                                   OpenedContainer* container) {
    return Skf(&SkfFunctionTable::SKF_OpenContainer, application, name.data(), container->Out());
}

uint32_t CZrExampleSkfRequests::ListContainers(HAPPLICATION application,
                                               std::vector<std::string>* names) {
    std::string list;
    const uint32_t rc = EnumContainerNames(application, &list);
    *names = rc == SAR_OK ? zr::SplitNameList(list) : std::vector<std::string>();
    return rc;
}
