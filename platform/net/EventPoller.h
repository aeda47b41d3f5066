// Waiting on many sockets at once from one thread (epoll): each registered
// descriptor carries a tag of the caller's, and a wait returns the tags of
// the ready ones. Another thread may wake a waiting poller.
#pragma once

#include <cstdint>

#include "base/UniqueFd.h"

namespace zr::platform {

class EventPoller {
public:
    // What a descriptor is watched for.
    enum Interest : uint32_t {
        kNone = 0,
        kReadable = 1,
        kWritable = 2,
    };
    struct Event {
        void* tag = nullptr;
        bool readable = false;
        bool writable = false;
        bool hangup = false;  // closed or failed: the next read or write says how
    };

    EventPoller();
    EventPoller(const EventPoller&) = delete;
    EventPoller& operator=(const EventPoller&) = delete;

    // False when the poller could not be made.
    bool ok() const { return poll_.valid() && wake_.valid(); }

    // `shared`: several pollers watch the descriptor (a listening socket)
    // and each readiness wakes only one of them.
    bool Add(int fd, uint32_t interest, void* tag, bool shared = false);
    bool Change(int fd, uint32_t interest, void* tag);
    void Remove(int fd);

    // Waits at most timeoutMs (-1: no limit) for ready descriptors or a
    // Wake; the number of events written (0 after a time-out, a wake or a
    // signal).
    int Wait(Event* events, int maxEvents, int timeoutMs);
    // Ends the current or next Wait of this poller; any thread may call it.
    void Wake();

private:
    UniqueFd poll_;
    UniqueFd wake_;
};

}  // namespace zr::platform
