// The platform object and its factories.
#include "xp/Xp.h"

#include "testing/PipeTestDirectory.h"
#include "testing/RunProgram.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(Xp, InstanceIsTheSameObjectOnEveryThread)
{
    Xp* const here = Xp::Instance();
    ASSERT_NE(here, nullptr);
    EXPECT_NE(here->Log(), nullptr);
    Xp* there = nullptr;
    std::thread([&] { there = Xp::Instance(); }).join();
    EXPECT_EQ(there, here);
    EXPECT_EQ(Xp::Instance(), here);
}

// Each factory's object, checked through one call that only an object in its
// initial state answers with QXAPI_E_NOT_INIT (or, for the device-event
// source, QXAPI_E_ABORTED, which the probe passes on as that).
TEST(Xp, EveryFactoryMakesANewObjectInItsInitialState)
{
    Xp* xp = Xp::Instance();
    struct Factory {
        const char* name;
        IInterface* (*make)(Xp*);
        QxStatus (*probe)(IInterface*);
    };
    const Factory factories[] = {
        {"NewPipeConnection", [](Xp* x) -> IInterface* { return x->NewPipeConnection(); },
         [](IInterface* o) { return static_cast<IXpPipeConnection*>(o)->Flush(); }},
        {"NewPipeListener", [](Xp* x) -> IInterface* { return x->NewPipeListener(); },
         [](IInterface* o) { return static_cast<IXpPipeListener*>(o)->Abort(); }},
        {"NewThread", [](Xp* x) -> IInterface* { return x->NewThread(); },
         [](IInterface* o) { return static_cast<IXpThread*>(o)->Join(); }},
        {"NewMutex", [](Xp* x) -> IInterface* { return x->NewMutex(); },
         [](IInterface* o) { return static_cast<IXpMutex*>(o)->Lock(); }},
        {"NewEvent", [](Xp* x) -> IInterface* { return x->NewEvent(); },
         [](IInterface* o) { return static_cast<IXpEvent*>(o)->Set(); }},
        // A source never started has no events to wait for.
        {"NewGlobalEvents", [](Xp* x) -> IInterface* { return x->NewGlobalEvents(); },
         [](IInterface* o) {
             int type = 0;
             XpGlobalEvent event;
             const QxStatus waited = static_cast<IXpGlobalEvents*>(o)->WaitEvent(&type, &event);
             return waited == QXAPI_E_ABORTED ? QXAPI_E_NOT_INIT : waited;
         }},
    };
    for (const Factory& factory : factories) {
        SCOPED_TRACE(factory.name);
        std::unique_ptr<IInterface> first(factory.make(xp));
        std::unique_ptr<IInterface> second(factory.make(xp));
        ASSERT_NE(first, nullptr);
        ASSERT_NE(second, nullptr);
        EXPECT_NE(first.get(), second.get());
        EXPECT_EQ(factory.probe(first.get()), QXAPI_E_NOT_INIT);
        EXPECT_EQ(factory.probe(second.get()), QXAPI_E_NOT_INIT);
    }
}

TEST(Xp, MadeObjectsWorkWithoutEachOther)
{
    std::unique_ptr<IXpMutex> mutex(Xp::Instance()->NewMutex());
    std::unique_ptr<IXpEvent> event(Xp::Instance()->NewEvent());
    ASSERT_EQ(mutex->Create(), QXAPI_OK);
    ASSERT_EQ(event->Create(true), QXAPI_OK);
    EXPECT_EQ(mutex->Lock(), QXAPI_OK);
    EXPECT_EQ(mutex->Unlock(), QXAPI_OK);
    EXPECT_EQ(event->Set(), QXAPI_OK);
    EXPECT_EQ(event->WaitTimeout(0), QXAPI_OK);
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// A program whose static objects, in files the linker meets before the
// library's, report whether the platform object exists when they are built
// and when they are destroyed, and in which order Xp makes and deletes its
// log and network object.
TEST(Xp, ExistsBeforeAndAfterEveryStaticObjectThatMayUseIt)
{
    // A folder of its own for the program's output files.
    PipeTestDirectory folder;
    const qxtest::ProgramOutput run = qxtest::RunProgram(QX_STARTUP_PROBE, {}, folder.Directory());
    EXPECT_EQ(run.exitCode, 0) << run.err;
    const std::vector<std::string> expected = {
        "up before Xp",
        "up just after Xp: Xp ready",
        "Xp made the log, then the network object",
        "up at the watcher registry's place: Xp ready",
        "up at the default-property table's place: Xp ready",
        "up without a priority: Xp ready",
        "main",
        "down without a priority: Xp ready",
        "down at the default-property table's place: Xp ready",
        "down at the watcher registry's place: Xp ready",
        "down just after Xp: Xp ready",
        "Xp deleted the log, then the network object",
        "down before Xp",
    };
    EXPECT_EQ(Lines(run.out), expected) << run.out;
}

}  // namespace
