/*
 * Wraps one epoll instance together with an eventfd that serves as its wake-up. The eventfd is
 * registered with the poller's own address as its tag, so Wait can tell a wake from a caller's
 * descriptor, drain the counter and leave it out of the results. Add and Change share one mapping
 * from interest bits to epoll flags.
 */
#include "platform/net/EventPoller.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace zr::platform {

namespace {

uint32_t EpollEvents(uint32_t interest) {
    uint32_t events = 0;
    // EPOLLRDHUP makes a peer's half-close wake a reader; Wait reports it as readable so the next
    // read sees the end of stream.
    if (interest & EventPoller::kReadable) events |= EPOLLIN | EPOLLRDHUP;
    if (interest & EventPoller::kWritable) events |= EPOLLOUT;
    return events;
}

}  // namespace

EventPoller::EventPoller()
    : poll_(epoll_create1(EPOLL_CLOEXEC)), wake_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (!ok()) return;
    // The wake descriptor's own tag is the poller itself.
    epoll_event e{};
    e.events = EPOLLIN;
    e.data.ptr = this;
    // When the wake cannot be registered, dropping wake_ makes ok() report the poller as unusable.
    if (epoll_ctl(poll_.get(), EPOLL_CTL_ADD, wake_.get(), &e) != 0) wake_.reset();
}

bool EventPoller::Add(int fd, uint32_t interest, void* tag, bool shared) {
    epoll_event e{};
    // A shared descriptor may carry only the plain readiness flags.
    e.events = shared ? (interest & kReadable ? EPOLLIN : 0u) | (interest & kWritable ? EPOLLOUT : 0u) |
                            EPOLLEXCLUSIVE
                      : EpollEvents(interest);
    e.data.ptr = tag;
    return epoll_ctl(poll_.get(), EPOLL_CTL_ADD, fd, &e) == 0;
}

bool EventPoller::Change(int fd, uint32_t interest, void* tag) {
    epoll_event e{};
    e.events = EpollEvents(interest);
    e.data.ptr = tag;
    return epoll_ctl(poll_.get(), EPOLL_CTL_MOD, fd, &e) == 0;
}

void EventPoller::Remove(int fd) {
    epoll_ctl(poll_.get(), EPOLL_CTL_DEL, fd, nullptr);
}

int EventPoller::Wait(Event* events, int maxEvents, int timeoutMs) {
    constexpr int kBatch = 64;
    epoll_event ready[kBatch];
    // At most 64 events are taken per call whatever maxEvents says, so the caller's array needs
    // room for at most 64. A wake uses one of those slots, so the count may be one below what
    // epoll reported.
    const int n = epoll_wait(poll_.get(), ready, maxEvents < kBatch ? maxEvents : kBatch,
                             timeoutMs < 0 ? -1 : timeoutMs);
    int count = 0;
    for (int i = 0; i < n; ++i) {
        if (ready[i].data.ptr == this) {
            uint64_t ticks = 0;
            // The descriptor is non-blocking, so the loop ends at EAGAIN once the counter is
            // drained.
            while (read(wake_.get(), &ticks, sizeof ticks) > 0) {
            }
            continue;
        }
        Event& e = events[count++];
        e.tag = ready[i].data.ptr;
        e.readable = (ready[i].events & (EPOLLIN | EPOLLRDHUP)) != 0;
        e.writable = (ready[i].events & EPOLLOUT) != 0;
        e.hangup = (ready[i].events & (EPOLLHUP | EPOLLERR)) != 0;
    }
    return count;
}

void EventPoller::Wake() {
    const uint64_t one = 1;
    const ssize_t n = write(wake_.get(), &one, sizeof one);
    (void)n;  // a full counter wakes the poller as well
}

}  // namespace zr::platform
