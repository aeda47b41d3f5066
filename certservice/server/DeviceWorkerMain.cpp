// The worker process: owns the key device (and through it the provider
// library), and runs the device-open and dispatch steps of each request the
// service sends.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "certservice/device/KeyDevice.h"
#include "certservice/server/DeviceWorker.h"
#include "certservice/server/RequestAdapters.h"
#include "certservice/server/RequestCodec.h"
#include "certservice/server/ServiceFolder.h"
#include "certservice/server/ServiceLog.h"
#include "certservice/server/WorkerMessages.h"
#include "platform/confine/ProcessConfinement.h"
#include "platform/dynlib/DynamicLibrary.h"
#include "platform/process/ChildProcess.h"
#include "platform/process/MessageChannel.h"
#include "platform/process/StopSignal.h"
#include "platform/sysroot/SysRoot.h"

namespace zr {

namespace {

// The cached log-in as the service is to know it, given the generation it
// knew last.
void PutLoginReport(const KeyDevice& device, uint64_t knownGeneration, SecureBytes* out) {
    if (device.CachedLoginGeneration() == knownGeneration) {
        out->push_back(static_cast<uint8_t>(LoginReport::Unchanged));
        return;
    }
    std::string deviceName;
    SecureString pin;
    if (!device.CachedLogin(&deviceName, &pin)) {
        out->push_back(static_cast<uint8_t>(LoginReport::None));
        return;
    }
    out->push_back(static_cast<uint8_t>(LoginReport::Set));
    PutText(out, deviceName);
    PutText(out, std::string_view(pin.data(), pin.size()));
}

// What a worker may hold: the software token's costliest PIN hash (256 MiB)
// several times over; no key's provider comes near.
constexpr uint64_t kWorkerMemoryLimit = uint64_t{1} << 30;

// The provider's folders: its library's (read) and its state folder (read
// and write). Only the software token has a state folder of its own, the
// folder of its state file (ZR_SOFTTOKEN_STATE, else "softtoken" under the
// system root); a vendor's library keeps its state on the key and writes no
// file.
platform::HelperConfinement ProviderConfinement() {
    platform::HelperConfinement c;
    c.memoryLimitBytes = kWorkerMemoryLimit;
    for (const std::string& library :
         {platform::ResolveDynamicLibrary(kProviderLibraryName),
          platform::ExecutableDirectory() + "/"}) {
        const size_t slash = library.rfind('/');
        if (slash != std::string::npos && slash > 0) c.readable.push_back(library.substr(0, slash));
    }
    const char* state = std::getenv("ZR_SOFTTOKEN_STATE");
    std::error_code ec;
    const std::filesystem::path folder =
        state != nullptr && state[0] != '\0'
            ? std::filesystem::absolute(state, ec).parent_path()
            : std::filesystem::path(platform::SystemRoot()) / "softtoken";
    // Never the root folder itself (a state file named "/token.json").
    if (!ec && folder.has_relative_path()) c.writable.push_back(folder.string());
    return c;
}

}  // namespace

int RunDeviceWorker() {
    // Ctrl-C reaches the whole process group; the service decides when the
    // worker ends (by closing the channel or killing it).
    platform::IgnoreTerminalStop();
    platform::EndWithParent();
    // Before the provider library is loaded: it runs with no more rights
    // than a device needs.
    std::string why;
    if (!platform::ConfineHelperProcess(ProviderConfinement(), &why)) {
        std::fprintf(stderr, "TarvelCertSrv device worker: cannot confine itself: %s\n",
                     why.c_str());
        OpenServiceLog(FindServiceFolder());
        ServiceLogLine("device worker: cannot confine itself: " + why);
        return 1;
    }
    platform::MessageChannel channel(platform::kChildChannelFd);

    SecureBytes message;
    SecureString authKey, adminPin, userPin;
    std::string loginDevice;
    if (channel.Receive(&message, -1) != platform::MessageChannel::Result::Message ||
        message.empty() || message[0] != static_cast<uint8_t>(WorkerMessage::Setup)) {
        return 1;
    }
    ByteReader setup(message.data() + 1, message.size() - 1);
    if (!ReadText(setup, &authKey) || !ReadText(setup, &adminPin) ||
        !ReadText(setup, &loginDevice) || !ReadText(setup, &userPin)) {
        return 1;
    }
    // The log-in of the worker before this one holds here too: its PIN is
    // verified when a request first needs the user, not before (a PIN
    // changed outside the service meanwhile costs no try until then); when
    // the key refuses it, it is forgotten, and the service told.
    // The worker's one key device, for every request it serves; the provider
    // goes with it when the worker ends.
    KeyDevice device;
    device.AdoptCachedLogin(loginDevice, userPin.c_str());
    uint64_t known = device.CachedLoginGeneration();
    SecureBytes ready{static_cast<uint8_t>(WorkerMessage::Ready)};
    PutLoginReport(device, known, &ready);
    if (!channel.Send(ready.data(), ready.size())) return 1;

    const uint8_t taken = static_cast<uint8_t>(WorkerMessage::Taken);
    while (channel.Receive(&message, -1) == platform::MessageChannel::Result::Message) {
        if (message.empty() || message[0] != static_cast<uint8_t>(WorkerMessage::Job)) return 1;
        // Said before anything is done: a worker that ends before this
        // leaves the request to the next one.
        if (!channel.Send(&taken, 1)) return 1;
        auto record = std::make_unique<RequestContext>();
        ByteReader in(message.data() + 1, message.size() - 1);
        if (!DecodeRequestFields(in, FieldFlow::In, *record)) return 1;

        known = device.CachedLoginGeneration();
        const int32_t opened = StatusOf(OpenKeyDevice(device, authKey.c_str(), adminPin.c_str()));
        SecureBytes reply{static_cast<uint8_t>(WorkerMessage::Done)};
        for (int shift = 24; shift >= 0; shift -= 8) {
            reply.push_back(static_cast<uint8_t>(static_cast<uint32_t>(opened) >> shift));
        }
        // After a failed device-open step the service ends this worker.
        if (opened == 0) {
            DispatchRequest(*record, &device);
            // A provider that answered garbage is not trusted with another
            // request: the request fails as with a worker that ended, and
            // this one ends (the service starts a new one).
            if (device.ProviderMisbehaved()) record->status = NET_WORKER_FAILED;
            EncodeRequestFields(*record, FieldFlow::Out, &reply);
            PutLoginReport(device, known, &reply);
        }
        if (!channel.Send(reply.data(), reply.size())) return 1;
        if (device.ProviderMisbehaved()) return 1;
    }
    return 0;
}

}  // namespace zr
