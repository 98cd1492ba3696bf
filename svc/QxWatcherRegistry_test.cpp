// The process's watcher registry, as a program that names it finds it: built
// before main. Its order among the other static objects, and what it deletes
// at exit, are the start-up probe's business (tool/).
#include "svc/QxWatcherRegistry.h"

#include "svc/ScriptedService_test.h"

#include "testing/PipeTestDirectory.h"
#include "testing/RunProgram.h"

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

// A process that returns from main with the watcher started while the
// service never answers: the registry's destruction stops the watcher, and
// the process ends within about a second.
TEST(QxWatcherRegistry, LetsTheProcessEndWhileTheServiceNeverAnswers)
{
    PipeTestDirectory directory;
    ScriptedService service;
    service.SetScript([](const Bytes&) { return ScriptedService::Silent(); });
    qxtest::ChildProgram program(QX_WATCHER_EXIT_PEER, {}, directory.Directory());
    ASSERT_TRUE(program.Started());
    // Its service thread waits for the version reply.
    ASSERT_TRUE(service.AwaitRequests(1));
    program.CloseInput();
    // Generous: a loaded machine may be slow to end a process.
    EXPECT_EQ(program.Wait(10000), 0) << program.Output();
}

}  // namespace
