#ifndef QX_SVC_EVENTRECORDER_TEST_H
#define QX_SVC_EVENTRECORDER_TEST_H

// What the subscribers of a watcher in a test were called with, from
// whichever thread. Each subscriber's context is its name.
#include "svc/QxEventWatcher.h"
#include "xp/XpGlobalEvent.h"

#include "testing/Watchdog.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

struct SeenEvent {
    std::string subscriber;
    int type;
    int32_t kind;
    uint64_t identity;
    bool operator==(const SeenEvent& o) const
    {
        return subscriber == o.subscriber && type == o.type && kind == o.kind &&
               identity == o.identity;
    }
};

inline std::ostream& operator<<(std::ostream& out, const SeenEvent& e)
{
    return out << "{" << e.subscriber << ", type " << e.type << ", kind " << e.kind
               << ", identity " << e.identity << "}";
}

class EventRecorder {
public:
    // The one recorder of the test program.
    static EventRecorder& Instance()
    {
        static EventRecorder recorder;
        return recorder;
    }

    // The callback to subscribe with.
    static void Callback(int type, XpGlobalEvent* event)
    {
        EXPECT_EQ(event->reserved1, 0);
        EXPECT_EQ(event->reserved2, 0);
        Instance().Add({static_cast<const char*>(event->context), type, event->deviceKind,
                        event->deviceIdentity});
    }

    // The first count calls not yet taken, once they have come (20 s at
    // most; fewer when they did not).
    std::vector<SeenEvent> Take(size_t count)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(lock, std::chrono::milliseconds(qxtest::kHangMs),
                          [&] { return seen_.size() >= count; });
        const size_t taken = std::min(count, seen_.size());
        std::vector<SeenEvent> first(seen_.begin(), seen_.begin() + taken);
        seen_.erase(seen_.begin(), seen_.begin() + taken);
        return first;
    }

    // Every call not yet taken, now.
    std::vector<SeenEvent> Rest()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<SeenEvent> rest;
        rest.swap(seen_);
        return rest;
    }

private:
    void Add(const SeenEvent& event)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        seen_.push_back(event);
        changed_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<SeenEvent> seen_;
};

// Subscribes the recorder to watcher with mask, under name.
inline void SubscribeRecorder(QxEventWatcher& watcher, int mask, char* name)
{
    QxEventSubscriber* subscriber = nullptr;
    ASSERT_EQ(watcher.AddSubscriber(mask, name, EventRecorder::Callback, &subscriber), QXAPI_OK);
}

// Stops watcher, failing the test should that hang.
inline void StopWatcher(QxEventWatcher& watcher)
{
    qxtest::Watchdog watchdog("the watcher's Stop");
    watcher.Stop();
}

#endif
