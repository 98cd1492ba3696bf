// The subscriber list of an event watcher and its dispatch.
#include "svc/QxEventWatcher.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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

}  // namespace
