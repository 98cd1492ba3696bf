#include "IoEngine.h"

#include "UniqueFd.h"

#include <sys/epoll.h>

#include <cerrno>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>

namespace w32 {

namespace {

struct Registration {
    int fd;
    std::uint32_t events;  // what epoll watches for; 0 while the fd is out of epoll
    IoEngine::Handler handler;
};

// Made on first use and never destroyed: sockets are closed by objects that
// end after main has returned.
struct Engine {
    std::mutex mutex;
    UniqueFd epoll;
    bool running = false;
    std::uint64_t nextToken = 1;
    std::unordered_map<std::uint64_t, Registration> registrations;
};

Engine& TheEngine()
{
    static Engine* engine = new Engine;
    return *engine;
}

// A socket that is watched for nothing is taken out of epoll, since epoll
// reports a hang-up even when nothing is asked for.
void Apply(Engine& engine, std::uint64_t token, Registration& entry, std::uint32_t events)
{
    if (events == entry.events) return;
    epoll_event change{};
    change.events = events;
    change.data.u64 = token;
    const int op = entry.events == 0 ? EPOLL_CTL_ADD : events == 0 ? EPOLL_CTL_DEL : EPOLL_CTL_MOD;
    if (epoll_ctl(engine.epoll.Get(), op, entry.fd, &change) == 0) entry.events = events;
}

void Run(Engine& engine)
{
    epoll_event ready[64];
    for (;;) {
        const int count = epoll_wait(engine.epoll.Get(), ready, 64, -1);
        for (int i = 0; i < count; ++i) {
            const std::uint64_t token = ready[i].data.u64;
            IoEngine::Handler handler;
            {
                std::lock_guard<std::mutex> guard(engine.mutex);
                auto it = engine.registrations.find(token);
                if (it == engine.registrations.end()) continue;
                handler = it->second.handler;
            }
            handler(token, ready[i].events);
        }
    }
}

void StartLocked(Engine& engine)
{
    if (engine.running) return;
    if (!engine.epoll.Valid()) {
        engine.epoll.Reset(epoll_create1(EPOLL_CLOEXEC));
        if (!engine.epoll.Valid()) throw std::system_error(errno, std::generic_category());
    }
    std::thread(Run, std::ref(engine)).detach();
    engine.running = true;
}

}  // namespace

std::uint64_t IoEngine::Add(int fd, std::uint32_t events, Handler handler)
{
    Engine& engine = TheEngine();
    std::lock_guard<std::mutex> guard(engine.mutex);
    StartLocked(engine);
    const std::uint64_t token = engine.nextToken++;
    Registration& entry =
        engine.registrations.emplace(token, Registration{fd, 0, std::move(handler)}).first->second;
    Apply(engine, token, entry, events);
    return token;
}

void IoEngine::Watch(std::uint64_t token, std::uint32_t events)
{
    Engine& engine = TheEngine();
    std::lock_guard<std::mutex> guard(engine.mutex);
    auto it = engine.registrations.find(token);
    if (it != engine.registrations.end()) Apply(engine, token, it->second, events);
}

void IoEngine::Remove(std::uint64_t token)
{
    Engine& engine = TheEngine();
    std::lock_guard<std::mutex> guard(engine.mutex);
    auto it = engine.registrations.find(token);
    if (it == engine.registrations.end()) return;
    Apply(engine, token, it->second, 0);
    engine.registrations.erase(it);
}

}  // namespace w32
