// The process's watcher registry, as a program that names it finds it: built
// before main. Its order among the other static objects, and what it deletes
// at exit, are the start-up probe's business (tool/).
#include "svc/QxWatcherRegistry.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

TEST(QxWatcherRegistry, IsBuiltBeforeMainWithItsGlobalWatcherReadyForSubscribers)
{
    QxWatcherRegistry* registry = QxWatcherRegistry::Instance();
    ASSERT_NE(registry, nullptr);
    QxWatcherRegistry* there = nullptr;
    std::thread([&] { there = QxWatcherRegistry::Instance(); }).join();
    EXPECT_EQ(there, registry);
    EXPECT_NE(registry->Mutex(), nullptr);

    QxGlobalEventWatcher* watcher = registry->GlobalWatcher();
    EXPECT_EQ(watcher->GetKind(), 2);
    // Its mutex was created with the registry: subscribers are taken.
    QxEventSubscriber* subscriber = nullptr;
    ASSERT_EQ(watcher->AddSubscriber(3, nullptr, nullptr, &subscriber), QXAPI_OK);
    EXPECT_EQ(watcher->RemoveSubscriber(subscriber), QXAPI_OK);
}

}  // namespace
