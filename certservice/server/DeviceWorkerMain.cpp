// The worker process: holds the provider library and the device object, and
// runs the device-open and dispatch steps of each request the service sends.
#include <cstring>
#include <memory>
#include <string>

#include "certservice/device/KeyDevice.h"
#include "certservice/device/RequestAdapters.h"
#include "certservice/server/DeviceWorker.h"
#include "certservice/server/DispatchRequest.h"
#include "certservice/server/RequestCodec.h"
#include "platform/process/ChildProcess.h"
#include "platform/process/MessageChannel.h"
#include "platform/process/StopSignal.h"

namespace zr {

namespace {

bool ReadText(ByteReader& in, SecureString* text) {
    uint32_t n = 0;
    ByteView bytes;
    if (!in.ReadU32Be(&n) || !in.ReadBytes(n, &bytes)) return false;
    text->assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return true;
}

}  // namespace

int RunDeviceWorker() {
    // Ctrl-C reaches the whole process group; the service decides when the
    // worker ends (by closing the channel or killing it).
    platform::IgnoreTerminalStop();
    platform::EndWithParent();
    platform::MessageChannel channel(platform::kChildChannelFd);

    SecureBytes message;
    SecureString authKey, adminPin, userPin;
    if (channel.Receive(&message, -1) != platform::MessageChannel::Result::Message ||
        message.empty() || message[0] != static_cast<uint8_t>(WorkerMessage::Setup)) {
        return 1;
    }
    ByteReader setup(message.data() + 1, message.size() - 1);
    if (!ReadText(setup, &authKey) || !ReadText(setup, &adminPin) || !ReadText(setup, &userPin)) {
        return 1;
    }
    if (!userPin.empty()) {
        g_pKeyDevice->SetCredential(CZrExampleSkf::kUserPin, userPin.c_str(),
                                    static_cast<int32_t>(userPin.size()));
    }
    const uint8_t ready = static_cast<uint8_t>(WorkerMessage::Ready);
    if (!channel.Send(&ready, 1)) return 1;

    while (channel.Receive(&message, -1) == platform::MessageChannel::Result::Message) {
        if (message.empty() || message[0] != static_cast<uint8_t>(WorkerMessage::Job)) return 1;
        auto record = std::make_unique<RequestContext>();
        ByteReader in(message.data() + 1, message.size() - 1);
        if (!DecodeRequestFields(in, FieldFlow::In, *record)) return 1;

        const int32_t opened = OpenKeyDevice(authKey.c_str(), adminPin.c_str());
        SecureBytes reply{static_cast<uint8_t>(WorkerMessage::Done)};
        for (int shift = 24; shift >= 0; shift -= 8) {
            reply.push_back(static_cast<uint8_t>(static_cast<uint32_t>(opened) >> shift));
        }
        // After a failed device-open step the service ends this worker.
        if (opened == 0) {
            DispatchRequest(*record);
            EncodeRequestFields(*record, FieldFlow::Out, &reply);
        }
        if (!channel.Send(reply.data(), reply.size())) return 1;
    }
    return 0;
}

}  // namespace zr
