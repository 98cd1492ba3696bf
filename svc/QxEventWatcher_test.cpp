// The subscriber list of an event watcher and its dispatch.
#include "svc/QxEventWatcher.h"

#include "testing/Watchdog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

// The sanitizers bring an operator new of their own, which a test program
// cannot replace.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QX_TEST_OWN_OPERATOR_NEW 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define QX_TEST_OWN_OPERATOR_NEW 0
#endif
#endif
#ifndef QX_TEST_OWN_OPERATOR_NEW
#define QX_TEST_OWN_OPERATOR_NEW 1
#endif

// Memory that runs out, and what a call leaves allocated, as operator new
// and delete see them.
namespace allocations {
// Allocations of this many bytes or more fail while it is not 0.
std::atomic<std::size_t> failFrom{0};
// While watching, the blocks this thread allocated and has not freed.
constexpr int kMostWatched = 64;
thread_local bool watching = false;
thread_local void* watched[kMostWatched];
thread_local int watchedCount = 0;
}  // namespace allocations

#if QX_TEST_OWN_OPERATOR_NEW
void* operator new(std::size_t size)
{
    using namespace allocations;
    const std::size_t from = failFrom;
    if (from != 0 && size >= from) throw std::bad_alloc();
    void* block = std::malloc(size != 0 ? size : 1);
    if (!block) throw std::bad_alloc();
    if (watching && watchedCount < kMostWatched) watched[watchedCount++] = block;
    return block;
}
// The pair of the operator new above; g++ takes the free of a block from new
// for a mismatch, which it is not here.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void operator delete(void* block) noexcept
{
    using namespace allocations;
    if (watching) {
        for (int i = 0; i < watchedCount; ++i)
            if (watched[i] == block) watched[i] = watched[--watchedCount];
    }
    std::free(block);
}
void operator delete(void* block, std::size_t) noexcept { operator delete(block); }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#endif

namespace {

// A watcher without threads: the test dispatches itself.
class ManualWatcher : public QxEventWatcher {
public:
    ManualWatcher() { Mutex()->Create(); }
    int GetKind() override { return 0; }
    QxStatus Start() override { return QXAPI_OK; }
    void Stop() override {}
    using QxEventWatcher::Dispatch;
};

// What the callbacks saw: each subscriber's context is its name.
struct Call {
    std::string subscriber;
    int type;
    uint64_t identity;
    bool operator==(const Call& o) const
    {
        return subscriber == o.subscriber && type == o.type && identity == o.identity;
    }
};
std::ostream& operator<<(std::ostream& out, const Call& c)
{
    return out << c.subscriber << ":" << c.type << ":" << c.identity;
}
std::vector<Call> calls;

void Record(int type, XpGlobalEvent* event)
{
    calls.push_back({static_cast<const char*>(event->context), type, event->deviceIdentity});
    // Each callback may scribble on its copy: the next one gets its own
    // context all the same.
    event->context = nullptr;
}

XpGlobalEvent Event(uint64_t identity)
{
    XpGlobalEvent event{};
    event.deviceKind = QXAPI_DEVKIND_SERVICE;
    event.deviceIdentity = identity;
    return event;
}

char kArrivals[] = "arrivals";
char kRemovals[] = "removals";
char kBoth[] = "both";
char kNothing[] = "nothing";
char kSilent[] = "silent";

class QxEventWatcherTest : public ::testing::Test {
protected:
    void SetUp() override { calls.clear(); }
    QxEventSubscriber* Add(int mask, char* name, QxEventCallback callback = Record)
    {
        QxEventSubscriber* subscriber = nullptr;
        EXPECT_EQ(watcher_.AddSubscriber(mask, name, callback, &subscriber), QXAPI_OK);
        return subscriber;
    }
    ManualWatcher watcher_;
};

// The mask is tested bit by bit, in the order of addition, each callback
// with its own context.
TEST_F(QxEventWatcherTest, EachSubscriberGetsTheTypesOfItsMaskWithItsContext)
{
    Add(QXAPI_EVENT_ARRIVAL, kArrivals);
    Add(QXAPI_EVENT_ARRIVAL | QXAPI_EVENT_REMOVAL, kBoth);
    Add(0, kNothing);
    Add(QXAPI_EVENT_REMOVAL, kRemovals);
    Add(3, kSilent, nullptr);
    watcher_.Dispatch(QXAPI_EVENT_ARRIVAL, Event(1));
    watcher_.Dispatch(QXAPI_EVENT_REMOVAL, Event(2));
    watcher_.Dispatch(3, Event(3));  // a type with both bits reaches either
    watcher_.Dispatch(4, Event(4));  // and one with neither, nobody
    const std::vector<Call> expected = {
        {kArrivals, 1, 1}, {kBoth, 1, 1},     {kBoth, 2, 2},     {kRemovals, 2, 2},
        {kArrivals, 3, 3}, {kBoth, 3, 3},     {kRemovals, 3, 3},
    };
    EXPECT_EQ(calls, expected);
}

TEST_F(QxEventWatcherTest, RemovedSubscribersGetNoMoreEvents)
{
    QxEventSubscriber* arrivals = Add(QXAPI_EVENT_ARRIVAL, kArrivals);
    Add(QXAPI_EVENT_ARRIVAL, kBoth);
    EXPECT_EQ(watcher_.RemoveSubscriber(arrivals), QXAPI_OK);
    EXPECT_EQ(watcher_.RemoveSubscriber(arrivals), QXAPI_E_NOT_FOUND);
    EXPECT_EQ(watcher_.RemoveSubscriber(nullptr), QXAPI_E_NOT_FOUND);
    watcher_.Dispatch(QXAPI_EVENT_ARRIVAL, Event(1));
    EXPECT_EQ(calls, (std::vector<Call>{{kBoth, 1, 1}}));

    ManualWatcher other;
    QxEventSubscriber* foreign = nullptr;
    ASSERT_EQ(other.AddSubscriber(1, kBoth, Record, &foreign), QXAPI_OK);
    EXPECT_EQ(watcher_.RemoveSubscriber(foreign), QXAPI_E_NOT_FOUND);
    EXPECT_EQ(watcher_.AddSubscriber(1, kBoth, Record, nullptr), QXAPI_E_INVALID_ARG);
}

// Callbacks that change the list of their own watcher: removals take effect
// at once, also for the rest of the event under way; additions from the
// next event on.
ManualWatcher* changing;
QxEventSubscriber* first;
QxEventSubscriber* second;
char kFirst[] = "first";
char kSecond[] = "second";
char kLate[] = "late";

void RemoveBothAndAdd(int type, XpGlobalEvent* event)
{
    Record(type, event);
    EXPECT_EQ(changing->RemoveSubscriber(first), QXAPI_OK);  // itself
    EXPECT_EQ(changing->RemoveSubscriber(second), QXAPI_OK);
    QxEventSubscriber* late = nullptr;
    EXPECT_EQ(changing->AddSubscriber(3, kLate, Record, &late), QXAPI_OK);
}

TEST_F(QxEventWatcherTest, ACallbackMayChangeTheListOfItsWatcher)
{
    changing = &watcher_;
    first = Add(3, kFirst, RemoveBothAndAdd);
    second = Add(3, kSecond);
    watcher_.Dispatch(QXAPI_EVENT_ARRIVAL, Event(1));
    watcher_.Dispatch(QXAPI_EVENT_REMOVAL, Event(2));
    EXPECT_EQ(calls, (std::vector<Call>{{kFirst, 1, 1}, {kLate, 2, 2}}));
}

TEST(QxEventWatcher, RefusesSubscribersUntilItsMutexIsCreated)
{
    class Uncreated : public QxEventWatcher {
    public:
        int GetKind() override { return 0; }
        QxStatus Start() override { return QXAPI_OK; }
        void Stop() override {}
    } watcher;
    QxEventSubscriber* subscriber = nullptr;
    EXPECT_EQ(watcher.AddSubscriber(1, nullptr, Record, &subscriber), QXAPI_E_NOT_INIT);
    EXPECT_EQ(subscriber, nullptr);
}

// A list that cannot grow when a subscriber is added: the addition fails
// with std::bad_alloc and leaves the watcher as it was, its mutex free for
// the other threads and nothing held that the watcher does not own.
TEST_F(QxEventWatcherTest, AnAdditionThatFindsNoMemoryLeavesTheWatcherAsItWas)
{
    if (!QX_TEST_OWN_OPERATOR_NEW) GTEST_SKIP() << "a sanitizer owns operator new";
    // Past 64 entries the list's next growth asks for more than this; the
    // record itself and the lock ask for far less.
    constexpr std::size_t kGrowthBytes = 65 * sizeof(QxEventSubscriber*);
    constexpr int kMostAdded = 100000;
    int added = 0;
    bool failed = false;
    allocations::failFrom = kGrowthBytes;
    while (!failed && added < kMostAdded) {
        QxEventSubscriber* subscriber = nullptr;
        allocations::watchedCount = 0;
        allocations::watching = true;
        try {
            watcher_.AddSubscriber(QXAPI_EVENT_ARRIVAL, kArrivals, Record, &subscriber);
            ++added;
        } catch (const std::bad_alloc&) {
            failed = true;
        }
        allocations::watching = false;
    }
    allocations::failFrom = 0;
    ASSERT_TRUE(failed) << "the list never grew";
    EXPECT_EQ(allocations::watchedCount, 0) << "the failed addition kept memory";

    // Another thread, as a watcher thread would, finds the mutex free.
    {
        qxtest::Watchdog watchdog("an addition after one that failed", {}, 5000);
        std::thread([this] { Add(QXAPI_EVENT_REMOVAL, kRemovals); }).join();
    }
    watcher_.Dispatch(QXAPI_EVENT_ARRIVAL | QXAPI_EVENT_REMOVAL, Event(1));
    ASSERT_EQ(calls.size(), static_cast<size_t>(added) + 1);
    EXPECT_EQ(calls.back(), (Call{kRemovals, 3, 1}));
}

// The watcher's threads dispatch into one list: their callbacks take turns.
// The first callback waits a while for a second one to begin beside it,
// which the second thread's dispatch, begun meanwhile, must not do.
// A callback has no context of its own to keep this in: it is global, and
// each test that uses it starts it afresh.
struct Overlap {
    void Reset()
    {
        std::lock_guard<std::mutex> lock(mutex);
        inside = 0;
        calls = 0;
        overlapped = false;
    }
    std::mutex mutex;
    std::condition_variable changed;
    int inside = 0;
    int calls = 0;
    bool overlapped = false;
};
Overlap overlap;

void AwaitOverlap(int, XpGlobalEvent*)
{
    std::unique_lock<std::mutex> lock(overlap.mutex);
    overlap.overlapped = overlap.overlapped || overlap.inside > 0;
    ++overlap.inside;
    const bool first = ++overlap.calls == 1;
    overlap.changed.notify_all();
    if (first)
        overlap.changed.wait_for(lock, std::chrono::seconds(1), [] { return overlap.calls > 1; });
    --overlap.inside;
}

TEST_F(QxEventWatcherTest, DispatchesFromTwoThreadsCallOneCallbackAtATime)
{
    overlap.Reset();
    Add(3, kBoth, AwaitOverlap);
    std::thread driver([this] { watcher_.Dispatch(QXAPI_EVENT_ARRIVAL, Event(1)); });
    {
        std::unique_lock<std::mutex> lock(overlap.mutex);
        EXPECT_TRUE(overlap.changed.wait_for(lock, std::chrono::milliseconds(qxtest::kHangMs),
                                             [] { return overlap.calls == 1; }));
    }
    std::thread service([this] { watcher_.Dispatch(QXAPI_EVENT_REMOVAL, Event(2)); });
    driver.join();
    service.join();
    EXPECT_EQ(overlap.calls, 2);
    EXPECT_FALSE(overlap.overlapped);
}

}  // namespace
