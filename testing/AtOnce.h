#ifndef QX_TESTING_ATONCE_H
#define QX_TESTING_ATONCE_H

// Calls that should meet inside one object: each runs on a thread of its
// own, all let go at one moment. Header only, for test programs.
#include <atomic>
#include <functional>
#include <thread>
#include <vector>

namespace qxtest {

// Runs every call at once, each on its own thread, and returns once all have
// returned.
inline void RunAtOnce(const std::vector<std::function<void()>>& calls)
{
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    threads.reserve(calls.size());
    for (const auto& call : calls)
        threads.emplace_back([&go, &call] {
            while (!go) std::this_thread::yield();
            call();
        });
    go = true;
    for (std::thread& thread : threads) thread.join();
}

}  // namespace qxtest

#endif
