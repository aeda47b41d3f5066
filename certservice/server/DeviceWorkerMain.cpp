// The worker process: owns the key device (and through it the provider
// library), and runs the device-open and dispatch steps of each request the
// service sends.
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "certservice/device/KeyDevice.h"
#include "certservice/server/DeviceWorker.h"
#include "certservice/server/ProviderState.h"
#include "certservice/server/RequestAdapters.h"
#include "certservice/server/RequestCodec.h"
#include "certservice/server/ServiceFolder.h"
#include "certservice/server/WorkerMessages.h"
#include "platform/confine/PrivateView.h"
#include "platform/confine/ProcessConfinement.h"
#include "platform/confine/WorldReadable.h"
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

std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos || slash == 0 ? std::string() : path.substr(0, slash);
}

// The shared libraries in `folder` (names ending in ".so" or holding
// ".so."), each by its path.
void AddLibraries(const std::string& folder, std::vector<std::string>* paths) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        const size_t so = name.find(".so");
        if (so == std::string::npos || (so + 3 != name.size() && name[so + 3] != '.')) continue;
        if (entry.is_regular_file(ec)) paths->push_back(entry.path().string());
    }
}

// What the worker reaches: read-only, the libraries beside the program,
// and the provider's files: its library's folder where that is a folder of
// its own, else (beside the program, or in the service's folder) only the
// libraries there, never the service's settings, keys and log (an
// installed service's folder holds the program); read-write, the provider's state
// folder, the folder of the software token's state file
// (ZR_SOFTTOKEN_STATE, which the service sets: ProviderState.h). A vendor's
// library keeps its state on the key and writes no file.
platform::HelperConfinement ProviderConfinement(const std::string& pcscSocket) {
    platform::HelperConfinement c;
    c.memoryLimitBytes = kWorkerMemoryLimit;
    c.unixSocket = pcscSocket;
    const std::string programFolder = platform::ExecutableDirectory();
    AddLibraries(programFolder, &c.readable);
    const std::string providerFolder =
        FolderOf(platform::ResolveDynamicLibrary(kProviderLibraryName));
    const std::string serviceFolder = FindServiceFolder();
    if (!providerFolder.empty() && providerFolder != programFolder) {
        if (platform::PathWithin(programFolder, providerFolder) ||
            platform::PathWithin(serviceFolder, providerFolder)) {
            AddLibraries(providerFolder, &c.readable);
        } else {
            c.readable.push_back(providerFolder);
        }
    }
    const char* state = std::getenv(kTokenStateVariable);
    std::error_code ec;
    const std::filesystem::path folder =
        state != nullptr && state[0] != '\0'
            ? std::filesystem::absolute(state, ec).parent_path()
            : (std::filesystem::path(platform::SystemRoot()) / kTokenStateDefault).parent_path();
    // Never the root folder itself (a state file named "/token.json").
    if (!ec && folder.has_relative_path()) c.writable.push_back(folder.string());
    return c;
}

// Tells the service why the worker cannot go on (the service logs it).
int Fail(const std::string& why) {
    SecureBytes failed{static_cast<uint8_t>(WorkerMessage::Failed)};
    failed.insert(failed.end(), why.begin(), why.end());
    (void)platform::MessageChannel(platform::kChildChannelFd).Send(failed.data(), failed.size());
    return 1;
}

}  // namespace

int RunDeviceWorker(const std::vector<std::string>& arguments) {
    // It holds nothing of the service's but its channel: the service closed
    // every other descriptor as it started it. One more (what the service's
    // own starter left it open: a file, a pipe of a shell) would be the
    // provider's to read and write.
    if (const std::vector<int> held = platform::DescriptorsAbove(platform::kChildChannelFd);
        !held.empty()) {
        std::string numbers;
        for (const int fd : held) numbers += " " + std::to_string(fd);
        return Fail("it was handed descriptors beyond its channel:" + numbers);
    }
    // Ctrl-C reaches the whole process group; the service decides when the
    // worker ends (by closing the channel or killing it).
    platform::IgnoreTerminalStop();
    platform::EndWithParent();
    std::string pcscSocket;
    bool privateViewGiven = false;
    for (size_t i = 0; i < arguments.size(); ++i) {
        if (arguments[i] == kPcscSocketArgument && i + 1 < arguments.size()) {
            pcscSocket = arguments[++i];
        } else if (arguments[i] == kPrivateViewArgument) {
            privateViewGiven = true;
        } else {
            return Fail("unknown argument " + arguments[i]);
        }
    }
    // Before the provider library is loaded: it runs with no more rights
    // than a device needs. First its private view, where the kernel allows
    // it: the worker goes on there as a new process, the first of its
    // namespaces, and this one stays outside only to wait for it.
    platform::HelperConfinement confinement = ProviderConfinement(pcscSocket);
    std::string why;
    switch (platform::EnterPrivateView(confinement, &why)) {
        case platform::PrivateViewResult::Failed:
            return Fail(why);
        case platform::PrivateViewResult::Unavailable:
            // Without a view only where the service said so when it started.
            if (privateViewGiven) {
                return Fail(
                    "the kernel refused the private view it gave at start "
                    "(a limit of namespaces reached?)");
            }
            break;
        case platform::PrivateViewResult::Entered:
            // Its /dev/shm is its own there, for the named shared memory and
            // semaphores of a vendor's library; without the view /dev/shm is
            // the machine's, with every one of the user's, and stays shut.
            confinement.writable.push_back(platform::kPrivateSharedMemory);
            break;
    }
    if (!platform::ConfineHelperProcess(confinement, &why)) return Fail(why);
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
