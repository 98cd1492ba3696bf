#include "IoEngine.h"

#include "UniqueFd.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace w32 {

namespace {

using Clock = std::chrono::steady_clock;

// The epoll entry that only wakes the loop to look at its timers again; no
// registration has this token.
constexpr std::uint64_t kWakeToken = 0;

struct Registration {
    int fd;                // -1 for a timer
    std::uint32_t events;  // what epoll watches for; 0 while the fd is out of epoll
    Clock::time_point deadline;  // a timer's
    IoEngine::Handler handler;
};

// Made on first use and never destroyed: sockets are closed by objects that
// end after main has returned.
struct Engine {
    std::mutex mutex;
    UniqueFd epoll;
    UniqueFd wake;  // an eventfd in epoll, written when a timer is added
    bool running = false;
    std::uint64_t nextToken = 1;
    std::unordered_map<std::uint64_t, Registration> registrations;
    std::set<std::pair<Clock::time_point, std::uint64_t>> timers;  // by deadline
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
    if (events == entry.events || entry.fd < 0) return;
    epoll_event change{};
    change.events = events;
    change.data.u64 = token;
    const int op = entry.events == 0 ? EPOLL_CTL_ADD : events == 0 ? EPOLL_CTL_DEL : EPOLL_CTL_MOD;
    if (epoll_ctl(engine.epoll.Get(), op, entry.fd, &change) == 0) entry.events = events;
}

// Milliseconds until the next timer runs out, rounded up; -1 without timers.
int NextTimeout(Engine& engine)
{
    std::lock_guard<std::mutex> guard(engine.mutex);
    if (engine.timers.empty()) return -1;
    const auto left = engine.timers.begin()->first - Clock::now();
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return ms <= 0 ? 0 : static_cast<int>(std::min<long long>(ms, 60000));
}

void RunDueTimers(Engine& engine)
{
    std::vector<std::pair<std::uint64_t, IoEngine::Handler>> due;
    {
        std::lock_guard<std::mutex> guard(engine.mutex);
        const Clock::time_point now = Clock::now();
        while (!engine.timers.empty() && engine.timers.begin()->first <= now) {
            const std::uint64_t token = engine.timers.begin()->second;
            engine.timers.erase(engine.timers.begin());
            auto it = engine.registrations.find(token);
            if (it == engine.registrations.end()) continue;
            due.emplace_back(token, std::move(it->second.handler));
            engine.registrations.erase(it);
        }
    }
    for (auto& timer : due) timer.second(timer.first, 0);
}

void Run(Engine& engine)
{
    epoll_event ready[64];
    for (;;) {
        const int count = epoll_wait(engine.epoll.Get(), ready, 64, NextTimeout(engine));
        for (int i = 0; i < count; ++i) {
            const std::uint64_t token = ready[i].data.u64;
            if (token == kWakeToken) {
                std::uint64_t ignored;
                while (read(engine.wake.Get(), &ignored, sizeof(ignored)) < 0 && errno == EINTR) {
                }
                continue;
            }
            IoEngine::Handler handler;
            {
                std::lock_guard<std::mutex> guard(engine.mutex);
                auto it = engine.registrations.find(token);
                if (it == engine.registrations.end()) continue;
                handler = it->second.handler;
            }
            handler(token, ready[i].events);
        }
        RunDueTimers(engine);
    }
}

void StartLocked(Engine& engine)
{
    if (engine.running) return;
    if (!engine.epoll.Valid()) {
        engine.epoll.Reset(epoll_create1(EPOLL_CLOEXEC));
        if (!engine.epoll.Valid()) throw std::system_error(errno, std::generic_category());
    }
    if (!engine.wake.Valid()) {
        UniqueFd wake(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
        epoll_event watch{};
        watch.events = EPOLLIN;
        watch.data.u64 = kWakeToken;
        if (!wake.Valid() || epoll_ctl(engine.epoll.Get(), EPOLL_CTL_ADD, wake.Get(), &watch) != 0)
            throw std::system_error(errno, std::generic_category());
        engine.wake = std::move(wake);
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
        engine.registrations.emplace(token, Registration{fd, 0, {}, std::move(handler)})
            .first->second;
    Apply(engine, token, entry, events);
    return token;
}

std::uint64_t IoEngine::AddTimer(unsigned ms, Handler handler)
{
    Engine& engine = TheEngine();
    std::lock_guard<std::mutex> guard(engine.mutex);
    StartLocked(engine);
    const std::uint64_t token = engine.nextToken++;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(ms);
    engine.registrations.emplace(token, Registration{-1, 0, deadline, std::move(handler)});
    try {
        engine.timers.emplace(deadline, token);
    } catch (...) {
        engine.registrations.erase(token);
        throw;
    }
    // The loop may sleep towards a later deadline: have it look again.
    const std::uint64_t one = 1;
    while (write(engine.wake.Get(), &one, sizeof(one)) < 0 && errno == EINTR) {
    }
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
    if (it->second.fd < 0) engine.timers.erase({it->second.deadline, token});
    Apply(engine, token, it->second, 0);
    engine.registrations.erase(it);
}

}  // namespace w32
