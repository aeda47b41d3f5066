// Name lists and certificate export shared by the operations on the key.
#include <string>
#include <vector>

#include "ZrError.h"
#include "certservice/device/CZrExampleSkf.h"

namespace {

// Asks for the size with a NULL buffer, then fills a buffer of that size.
template <typename Call>
uint32_t FetchList(Call call, std::string* list) {
    // Cleared first, so any failure leaves an empty list.
    list->clear();
    ULONG size = 0;
    // The first call, with a null buffer, only reports the size.
    uint32_t rc = call(nullptr, &size);
    if (rc != SAR_OK) return rc;
    std::string buffer(size, '\0');
    // A size of 0 passes null again rather than the data pointer of an empty string.
    rc = call(buffer.empty() ? nullptr : buffer.data(), &size);
    if (rc != SAR_OK) return rc;
    // The second call may report fewer bytes than the first. The list is trimmed to that count but
    // otherwise kept exactly as returned.
    if (size < buffer.size()) buffer.resize(size);
    *list = std::move(buffer);
    return SAR_OK;
}

}  // namespace

uint32_t CZrExampleSkf::EnumDeviceNames(std::string* list) {
    return FetchList(
        [&](char* out, ULONG* size) {
            return Skf(&SkfFunctionTable::SKF_EnumDev, BOOL{TRUE}, out, size);
        },
        list);
}

uint32_t CZrExampleSkf::EnumApplicationNames(DEVHANDLE device, std::string* list) {
    return FetchList(
        [&](char* out, ULONG* size) {
            return Skf(&SkfFunctionTable::SKF_EnumApplication, device, out, size);
        },
        list);
}

uint32_t CZrExampleSkf::EnumContainerNames(HAPPLICATION application, std::string* list) {
    return FetchList(
        [&](char* out, ULONG* size) {
            return Skf(&SkfFunctionTable::SKF_EnumContainer, application, out, size);
        },
        list);
}

// Uses the same two-call pattern as FetchList. A reported length of 0 returns SAR_OK with der
// empty, and SignOnDevice turns that into ZR_DEV_ERR_CERT_EMPTY.
uint32_t CZrExampleSkf::ExportCertificate(HCONTAINER container, bool signing,
                                          std::vector<uint8_t>* der) {
    der->clear();
    ULONG length = 0;
    uint32_t rc = Skf(&SkfFunctionTable::SKF_ExportCertificate, container,
                      BOOL{signing ? TRUE : FALSE}, static_cast<BYTE*>(nullptr), &length);
    if (rc != SAR_OK) return rc;
    if (length == 0) return SAR_OK;
    std::vector<uint8_t> buffer(length);
    rc = Skf(&SkfFunctionTable::SKF_ExportCertificate, container, BOOL{signing ? TRUE : FALSE},
             buffer.data(), &length);
    if (rc != SAR_OK) return rc;
    // The export may write fewer bytes than it first reported.
    if (length < buffer.size()) buffer.resize(length);
    *der = std::move(buffer);
    return SAR_OK;
}
