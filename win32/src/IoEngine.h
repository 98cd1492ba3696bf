#ifndef QX_W32_IOENGINE_H
#define QX_W32_IOENGINE_H

#include <cstdint>
#include <functional>

namespace w32 {

// The I/O thread: one epoll loop that tells the owners of sockets when they
// can go on, and calls timers when they run out. Started by the first
// registration, it runs until the process ends. Handlers run on the I/O
// thread with no lock of the engine held, so they may call back into it; a
// handler may still run once just after its registration has been removed
// and must check that it is still wanted.
class IoEngine {
public:
    using Handler = std::function<void(std::uint64_t token, std::uint32_t events)>;

    // Enters fd, watching for events (EPOLLIN, EPOLLOUT; 0 watches nothing
    // yet); returns the registration's token, never 0. Throws
    // std::system_error when the I/O thread cannot be started.
    static std::uint64_t Add(int fd, std::uint32_t events, Handler handler);
    // Calls handler once, with events 0, when ms have passed; returns the
    // timer's token, never 0. Throws as Add does.
    static std::uint64_t AddTimer(unsigned ms, Handler handler);
    // Changes what fd is watched for.
    static void Watch(std::uint64_t token, std::uint32_t events);
    // Ends the registration or the timer; fd must still be open and is closed
    // by its owner.
    static void Remove(std::uint64_t token);
};

}  // namespace w32

#endif
