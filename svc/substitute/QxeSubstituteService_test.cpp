// The substitute device service as a program of its own, driven by the
// library's client from this process and by commands on its standard input.
#include "svc/EventRecorder_test.h"
#include "svc/PipeMessenger.h"
#include "svc/QxGlobalEventWatcher.h"
#include "svc/QxeSvcClient.h"
#include "svc/QxeSvcProtocol.h"
#include "xp/Xp.h"
#include "xp/XpText.h"

#include "testing/EventOutcome.h"
#include "testing/PipeTestDirectory.h"
#include "testing/RunProgram.h"
#include "testing/Watchdog.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <vector>

using namespace qxe;

namespace {

constexpr int kLongMs = 20000;
using Bytes = std::vector<uint8_t>;

uint64_t Fnv1a(const std::string& text)
{
    uint64_t hash = 0xcbf29ce484222325ull;
    for (unsigned char c : text) hash = (hash ^ c) * 0x100000001b3ull;
    return hash;
}

Bytes Request(uint32_t command, size_t size)
{
    Bytes request(size, 0);
    PutU32(request.data(), command);
    return request;
}

// The name of this process's event pipe, as the library makes it.
std::string OwnPipeName() { return kEventPipePrefix + std::to_string(GetCurrentProcessId()); }

// An event pipe that the test serves itself, so as to see what the service
// sends on it, byte for byte; or, when it goes, a client that went without
// unregistering.
class RawEventPipe {
public:
    explicit RawEventPipe(const std::string& name)
        : listener_(Xp::Instance()->NewPipeListener())
    {
        EXPECT_EQ(listener_->Create(name.c_str()), QXAPI_OK);
        accepted_ = std::async(std::launch::async, [this] {
            IXpPipeConnection* connection = nullptr;
            listener_->WaitConnect(&connection);
            return connection;
        });
    }
    // However the test ends, the accept ends too.
    ~RawEventPipe()
    {
        listener_->Abort();
        if (accepted_.valid()) delete accepted_.get();
    }
    RawEventPipe(const RawEventPipe&) = delete;
    RawEventPipe& operator=(const RawEventPipe&) = delete;

    // Whether the service has connected, waiting for it up to kLongMs.
    bool Accepted()
    {
        if (!events_ && accepted_.valid() &&
            accepted_.wait_for(std::chrono::milliseconds(kLongMs)) == std::future_status::ready)
            events_.reset(accepted_.get());
        return events_ != nullptr;
    }
    // The next event message; false when none came or it was no event.
    bool NextEvent(int32_t* type, uint64_t* id)
    {
        void* body = nullptr;
        int length = 0;
        if (!Accepted() || !PipeMessenger::ReceiveOn(*events_, &body, &length, kLongMs))
            return false;
        const auto* bytes = static_cast<const uint8_t*>(body);
        const bool event = length == kEventBodyBytes && GetU32(bytes) == 0;
        *id = event ? GetU64(bytes + 8) : 0;
        *type = event ? GetI32(bytes + 16) : 0;
        std::free(body);
        return event;
    }

private:
    std::unique_ptr<IXpPipeListener> listener_;
    std::future<IXpPipeConnection*> accepted_;
    std::unique_ptr<IXpPipeConnection> events_;
};

class SubstituteService : public ::testing::Test {
protected:
    void TearDown() override
    {
        for (auto& client : clients_) client->Disconnect();
        if (service_) {
            service_->Write("quit\n");
            EXPECT_EQ(service_->Wait(kLongMs), 0);
        }
    }

    // Starts the service with args; each test starts at most one.
    void Start(const std::vector<std::string>& args = {})
    {
        service_ = std::make_unique<qxtest::ChildProgram>(QX_SUBSTITUTE_SERVICE, args,
                                                          directory_.Directory());
        ASSERT_TRUE(service_->Started());
    }

    // A client connected to the service, which may still be starting.
    QxeSvcClient& Connected(QxStatus want = QXAPI_OK)
    {
        clients_.push_back(std::make_unique<QxeSvcClient>());
        QxeSvcClient& client = *clients_.back();
        QxStatus connected = QXAPI_E_NO_SERVICE;
        for (DWORD start = GetTickCount();
             connected == QXAPI_E_NO_SERVICE && GetTickCount() - start < DWORD(kLongMs); Sleep(5))
            connected = client.Connect();
        EXPECT_EQ(connected, want) << service_->Output();
        return client;
    }

    // One raw exchange; the reply's bytes (empty when the exchange failed).
    static Bytes Exchange(QxeSvcClient& client, const Bytes& request)
    {
        void* reply = nullptr;
        int length = 0;
        if (!client.Transact(request.data(), static_cast<int>(request.size()), &reply, &length))
            return Bytes();
        Bytes bytes(static_cast<uint8_t*>(reply), static_cast<uint8_t*>(reply) + length);
        std::free(reply);
        return bytes;
    }

    // Command 3 for the pipe name with mask, on client's request connection:
    // the service's status.
    static QxStatus RegisterPipe(QxeSvcClient& client, const std::string& name, uint32_t mask)
    {
        Bytes request = Request(kRegisterEventPipe, size_t(kRequestBytes[kRegisterEventPipe]));
        wchar_t wide[kEventPipeNameUnits];
        EXPECT_EQ(XpNarrowToWide(wide, name.c_str(), kEventPipeNameUnits), QXAPI_OK);
        PutUtf16(&request[4], kEventPipeNameUnits, wide);
        PutU32(&request[132], mask);
        const Bytes reply = Exchange(client, request);
        return reply.size() == 8 ? GetU32(&reply[kStatusOffset]) : QXAPI_E_FAILED;
    }

    // The client's next event; a hang fails the test.
    static qxtest::EventOutcome NextEvent(QxeSvcClient& client)
    {
        qxtest::Watchdog watchdog("WaitEvent", [&] { client.StopEvents(); });
        qxtest::EventOutcome seen{QXAPI_OK, 0, 0, 0};
        XpGlobalEvent event{};
        seen.status = client.WaitEvent(&seen.type, &event);
        seen.kind = event.deviceKind;
        seen.identity = event.deviceIdentity;
        return seen;
    }

    // Waits up to kLongMs for the program to have written text; whether it
    // has.
    static bool AwaitOutput(const qxtest::ChildProgram& program, const std::string& text)
    {
        for (DWORD start = GetTickCount(); program.Output().find(text) == std::string::npos;
             Sleep(5)) {
            if (GetTickCount() - start > DWORD(kLongMs)) return false;
        }
        return true;
    }

    // Takes count events from client, which must be the arrivals of the
    // devices first, first + 1 and so on. A hang is the caller's to bound.
    static ::testing::AssertionResult TakeArrivals(QxeSvcClient& client, uint64_t first,
                                                   int count)
    {
        for (uint64_t id = first; id < first + uint64_t(count); ++id) {
            int type = 0;
            XpGlobalEvent event{};
            const QxStatus status = client.WaitEvent(&type, &event);
            if (status != QXAPI_OK || type != QXAPI_EVENT_ARRIVAL || event.deviceIdentity != id)
                return ::testing::AssertionFailure()
                       << "waiting for the arrival of " << id << ": " << QxStatusName(status)
                       << ", type " << type << ", device " << event.deviceIdentity;
        }
        return ::testing::AssertionSuccess();
    }

    // Has the service report the arrivals of the devices first to first +
    // count - 1, in that order.
    bool PlugAll(int first, int count)
    {
        std::string plugs;
        for (int id = first; id < first + count; ++id) plugs += "plug " + std::to_string(id) + "\n";
        return service_->Write(plugs);
    }

    // A client process of its own (svc_event_client_peer with args), once it
    // has enabled its events; its event pipe's name in *pipe. The service
    // answers already.
    std::unique_ptr<qxtest::ChildProgram> StartPeer(const std::string& args, std::string* pipe)
    {
        auto peer = std::make_unique<qxtest::ChildProgram>(
            QX_EVENT_CLIENT_PEER, std::vector<std::string>{args}, directory_.Directory());
        EXPECT_TRUE(peer->Started());
        EXPECT_TRUE(AwaitOutput(*peer, "enabled")) << peer->Output();
        const std::string output = peer->Output();
        const size_t at = output.find("pipe ");
        const size_t end = output.find_first_of("\r\n", at);
        if (at != std::string::npos && end != std::string::npos)
            *pipe = output.substr(at + 5, end - at - 5);
        return peer;
    }

    PipeTestDirectory directory_;
    std::unique_ptr<qxtest::ChildProgram> service_;
    std::vector<std::unique_ptr<QxeSvcClient>> clients_;
};

TEST_F(SubstituteService, AnswersEveryRequestWithItsCommandsReplySize)
{
    Start();
    QxeSvcClient& client = Connected();
    for (uint32_t command = 0; command < kCommandCount; ++command) {
        SCOPED_TRACE(command);
        const Bytes reply = Exchange(client, Request(command, size_t(kRequestBytes[command])));
        ASSERT_EQ(reply.size(), size_t(kReplyBytes[command]));
        // Command 3 with no name is refused; every other answers plainly.
        EXPECT_EQ(GetU32(&reply[kStatusOffset]),
                  command == kRegisterEventPipe ? QXAPI_E_INVALID_ARG : QXAPI_OK);
    }
    struct Odd { const char* name; Bytes request; size_t replyBytes; QxStatus status; };
    const Odd odd[] = {
        {"request one byte long", Request(1, 73), 24, QXAPI_E_INVALID_SIZE},
        {"request one byte short", Request(9, 31), 268, QXAPI_E_INVALID_SIZE},
        {"unknown command", Request(11, 8), 8, QXAPI_E_NOT_SUPPORTED},
        {"no command", Bytes{1, 0}, 8, QXAPI_E_NOT_SUPPORTED},
    };
    for (const Odd& o : odd) {
        SCOPED_TRACE(o.name);
        const Bytes reply = Exchange(client, o.request);
        ASSERT_EQ(reply.size(), o.replyBytes);
        EXPECT_EQ(GetU32(&reply[kStatusOffset]), o.status);
    }
}

TEST_F(SubstituteService, GivesBackWhatItWasGiven)
{
    Start();
    QxeSvcClient& client = Connected();
    uint64_t id = 0;
    int out1 = 0, out2 = 0;
    ASSERT_EQ(client.Command1("dev", 1, 20, 300, 4, &id, &out1, &out2), QXAPI_OK);
    EXPECT_EQ(id, Fnv1a("dev"));
    EXPECT_EQ(out1, 321);
    EXPECT_EQ(out2, 4);

    const int param = 2;
    EXPECT_EQ(client.Command5(id, 3, 40), QXAPI_OK);
    EXPECT_EQ(client.Command4(&param, id, 3, &out1, &out2), QXAPI_OK);
    EXPECT_EQ(out1, 42);
    EXPECT_EQ(out2, 1);
    EXPECT_EQ(client.Command6(id, 3, 3, 7), QXAPI_OK);
    EXPECT_EQ(client.Command4(&param, id, 3, &out1, &out2), QXAPI_OK);
    EXPECT_EQ(out1, 9);
    EXPECT_EQ(out2, 3);

    const uint8_t blob[5] = {1, 2, 3, 4, 5};
    uint8_t data[256] = {};
    int length = 0;
    EXPECT_EQ(client.Command10(id, 6, false, "blob", blob, 3), QXAPI_OK);
    EXPECT_EQ(client.Command10(id, 6, true, "blob", blob + 3, 2), QXAPI_OK);
    EXPECT_EQ(client.Command9(id, 6, "blob", data, &length), QXAPI_OK);
    EXPECT_EQ(Bytes(data, data + length), Bytes(blob, blob + 5));

    EXPECT_EQ(client.Command8(id), QXAPI_OK);
    EXPECT_EQ(client.Command9(id, 6, "blob", data, &length), QXAPI_OK);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(client.Command4(&param, id, 3, &out1, &out2), QXAPI_OK);
    EXPECT_EQ(out2, 0);

    char text[100] = {};
    length = sizeof(text);
    EXPECT_EQ(client.Command7(1, 2, 3, "n", 4, text, &length, &out1), QXAPI_OK);
    EXPECT_STREQ(text, "n 1 2 3 #4");
    EXPECT_EQ(out1, length);
    char text2[100] = {};
    EXPECT_EQ(client.Command2(text, text2), QXAPI_OK);
    EXPECT_STREQ(text, "Substitute device service");
    EXPECT_STREQ(text2, "2.2.3.0");
}

// Numbers at the ends of 32 bits, as a client may send them: the service's
// sums wrap in 32 bits as the numbers do on the wire, and a mode far out of
// range is refused.
TEST_F(SubstituteService, SumsOfNumbersAtTheEndsOf32BitsWrap)
{
    Start();
    QxeSvcClient& client = Connected();
    constexpr int kMax = INT32_MAX;
    uint64_t id = 0;
    int out1 = 0, out2 = 0;
    // The largest index goes as the smallest number, which less one is the
    // largest again.
    ASSERT_EQ(client.Command1("edge", kMax, 1, 0, kMax, &id, &out1, &out2), QXAPI_OK);
    EXPECT_EQ(out1, INT32_MIN);
    EXPECT_EQ(out2, kMax);

    const int param = 1;
    EXPECT_EQ(client.Command5(id, kMax, kMax), QXAPI_OK);
    EXPECT_EQ(client.Command4(&param, id, kMax, &out1, &out2), QXAPI_OK);
    EXPECT_EQ(out1, INT32_MIN);
    EXPECT_EQ(out2, 1);

    for (const int32_t mode : {kMax, INT32_MIN, -1, 3}) {
        SCOPED_TRACE(mode);
        Bytes request = Request(6, size_t(kRequestBytes[6]));
        PutU64(&request[8], id);
        PutI32(&request[24], mode);
        const Bytes reply = Exchange(client, request);
        ASSERT_EQ(reply.size(), size_t(kReplyBytes[6]));
        EXPECT_EQ(GetU32(&reply[kStatusOffset]), QXAPI_E_NOT_SUPPORTED);
    }

    char text[100] = {};
    int length = sizeof(text);
    EXPECT_EQ(client.Command7(0, 0, 0, "n", kMax, text, &length, &out1), QXAPI_OK);
    EXPECT_STREQ(text, "n 0 0 0 #2147483647");
}

TEST_F(SubstituteService, ReportsTheVersionGivenOnItsCommandLine)
{
    Start({"--version", "3.1.0.9"});
    QxeSvcClient& client = Connected();
    int version[4] = {};
    EXPECT_EQ(client.GetVersion(&version[0], &version[1], &version[2], &version[3]), QXAPI_OK);
    EXPECT_EQ(std::vector<int>(version, version + 4), (std::vector<int>{3, 1, 0, 9}));
}

TEST_F(SubstituteService, AnOlderVersionIsRefusedByTheClient)
{
    Start({"--version", "2.2.2"});
    Connected(QXAPI_E_SERVICE_VERSION);
}

// Two clients, each used by several threads at once, each thread with
// requests of its own.
TEST_F(SubstituteService, ServesSeveralClientsAndThreadsAtOnce)
{
    Start();
    QxeSvcClient* clients[2] = {&Connected(), &Connected()};
    constexpr int kThreadsPerClient = 3;
    constexpr int kRequests = 40;
    std::vector<std::future<int>> threads;
    for (int t = 0; t < 2 * kThreadsPerClient; ++t) {
        QxeSvcClient* client = clients[t % 2];
        threads.push_back(std::async(std::launch::async, [client, t] {
            int wrong = 0;
            const std::string name = "thread" + std::to_string(t);
            for (int i = 0; i < kRequests; ++i) {
                uint64_t id = 0;
                int out1 = 0, out2 = 0;
                if (client->Command1(name.c_str(), t, i, 0, i, &id, &out1, &out2) != QXAPI_OK ||
                    id != Fnv1a(name) || out1 != t + i || out2 != i)
                    ++wrong;
            }
            return wrong;
        }));
    }
    for (auto& thread : threads) {
        ASSERT_EQ(thread.wait_for(std::chrono::milliseconds(3 * kLongMs)), std::future_status::ready);
        EXPECT_EQ(thread.get(), 0);
    }
}

// The service's half of the event pipe: it connects to the pipe a client
// registers, sends the events the mask asks for, and lets go at mask 0.
TEST_F(SubstituteService, SendsDeviceEventsToARegisteredEventPipe)
{
    Start();
    QxeSvcClient& client = Connected();
    RawEventPipe pipe(OwnPipeName());
    ASSERT_EQ(RegisterPipe(client, OwnPipeName(), 1), QXAPI_OK);
    ASSERT_TRUE(pipe.Accepted());

    int32_t type = 0;
    uint64_t id = 0;
    // Mask 1: arrivals only, so the removal of 77 never comes.
    ASSERT_TRUE(service_->Write("plug 77\nunplug 77\nplug 0xFFFFFFFFFFFFFFFF\n"));
    ASSERT_TRUE(pipe.NextEvent(&type, &id));
    EXPECT_EQ(type, 1);
    EXPECT_EQ(id, 77u);
    ASSERT_TRUE(pipe.NextEvent(&type, &id));
    EXPECT_EQ(type, 1);
    EXPECT_EQ(id, ~0ull);

    // A new mask for the same pipe: the connection stays.
    ASSERT_EQ(RegisterPipe(client, OwnPipeName(), 2), QXAPI_OK);
    ASSERT_TRUE(service_->Write("plug 78\nunplug 78\n"));
    ASSERT_TRUE(pipe.NextEvent(&type, &id));
    EXPECT_EQ(type, 2);
    EXPECT_EQ(id, 78u);

    // Mask 0: the service hangs up.
    ASSERT_EQ(RegisterPipe(client, OwnPipeName(), 0), QXAPI_OK);
    EXPECT_FALSE(pipe.NextEvent(&type, &id));
}

// A client that ended without unregistering (killed, or the service out of
// its reach) leaves its registration behind; a later process of the same
// number registers the same name, and the service connects to its pipe. So
// too when a process closed its pipe and its unregistration was lost: its
// next registration, on the same request connection, is connected.
TEST_F(SubstituteService, ARegistrationLeftBehindGivesWayToTheNextProcessOfItsNumber)
{
    Start();
    for (const bool sameConnection : {false, true}) {
        SCOPED_TRACE(sameConnection ? "the same request connection" : "another one");
        QxeSvcClient& client = Connected();
        QxeSvcClient& gone = sameConnection ? client : Connected();
        {
            RawEventPipe pipe(OwnPipeName());
            ASSERT_EQ(RegisterPipe(gone, OwnPipeName(), 3), QXAPI_OK);
            ASSERT_TRUE(pipe.Accepted());
        }
        ASSERT_EQ(client.EnableEvents(3), QXAPI_OK) << service_->Output();
        ASSERT_TRUE(service_->Write("plug 5\n"));
        EXPECT_EQ(NextEvent(client), qxtest::Arrival(QXAPI_DEVKIND_SERVICE, 5));
        client.StopEvents();
    }
}

// After a failed exchange the client opens its request pipe again, so its
// next registration comes on another connection than the first. It is still
// the process whose pipe the service holds: the new mask is taken at once,
// on the same event connection.
TEST_F(SubstituteService, ANewMaskOnAReopenedRequestPipeIsTaken)
{
    Start();
    QxeSvcClient& client = Connected();
    ASSERT_EQ(client.EnableEvents(3), QXAPI_OK) << service_->Output();
    // The request pipe closed under the client: its next exchange fails and
    // opens the pipe again.
    client.Close();
    int version[4] = {};
    ASSERT_EQ(client.GetVersion(&version[0], &version[1], &version[2], &version[3]),
              QXAPI_E_FAILED);
    ASSERT_EQ(client.GetVersion(&version[0], &version[1], &version[2], &version[3]), QXAPI_OK);
    ASSERT_EQ(client.EnableEvents(QXAPI_EVENT_ARRIVAL), QXAPI_OK) << service_->Output();
    ASSERT_TRUE(service_->Write("unplug 5\nplug 6\n"));
    EXPECT_EQ(NextEvent(client), qxtest::Arrival(QXAPI_DEVKIND_SERVICE, 6));
}

// A client that never reads its events fills its pipe: the service drops it
// once it has taken nothing for some seconds, and meanwhile goes on with its
// events for the others, its requests and its input. The dropped client's
// pipe is closed then, not when a later event finds the client dropped: no
// event comes after the drop, and the client, reading again, takes what came
// and then finds its pipe broken.
TEST_F(SubstituteService, AClientThatDoesNotReadIsDroppedAndTheOthersGoOn)
{
    Start();
    QxeSvcClient& client = Connected();
    std::string held;
    const auto holder = StartPeer("hold", &held);
    ASSERT_EQ(client.EnableEvents(QXAPI_EVENT_ARRIVAL), QXAPI_OK) << service_->Output();
    // Far more than a pipe holds, in batches that this client's pipe holds
    // whole: however slowly this test reads, it is never the one dropped.
    constexpr int kBatches = 20;
    constexpr int kBatchEvents = 50;
    {
        // No rescue: stopping the events asks the service, which may be the
        // one stuck; the watchdog then ends the test program.
        qxtest::Watchdog watchdog("the events", {}, 3 * qxtest::kHangMs);
        for (int batch = 0; batch < kBatches; ++batch) {
            ASSERT_TRUE(PlugAll(batch * kBatchEvents, kBatchEvents));
            ASSERT_TRUE(TakeArrivals(client, uint64_t(batch * kBatchEvents), kBatchEvents))
                << "batch " << batch;
        }
    }
    EXPECT_TRUE(AwaitOutput(*service_, "event pipe " + held + " dropped")) << service_->Output();
    holder->CloseInput();
    EXPECT_EQ(holder->Wait(kLongMs), 0) << holder->Output();
    // Were the pipe left open, the client's reads would end in a wait without
    // end, or in a time-out within the message that the drop cut.
    EXPECT_NE(holder->Output().find(" events, then QXAPI_E_FAILED"), std::string::npos)
        << holder->Output();
    // Registrations are answered, and "quit" is read.
    EXPECT_EQ(client.EnableEvents(3), QXAPI_OK);
    ASSERT_TRUE(service_->Write("quit\n"));
    EXPECT_EQ(service_->Wait(5000), 0);
    service_.reset();
}

// A client busy for a second now and then, as a watcher's subscriber may
// be: the events wait for it, and it gets every one of a burst far larger
// than its pipe holds.
TEST_F(SubstituteService, AClientThatPausesGetsEveryEventOfABurst)
{
    Start();
    QxeSvcClient& client = Connected();
    ASSERT_EQ(client.EnableEvents(QXAPI_EVENT_ARRIVAL), QXAPI_OK) << service_->Output();
    constexpr int kBurst = 3000;
    constexpr int kPauses = 2;
    qxtest::Watchdog watchdog("the events", [&] { client.StopEvents(); }, 3 * qxtest::kHangMs);
    ASSERT_TRUE(PlugAll(0, kBurst));
    // Each pause begins with the pipe full and the service still sending.
    for (int part = 0; part < kPauses; ++part) {
        Sleep(1000);
        const int first = part * kBurst / kPauses;
        ASSERT_TRUE(TakeArrivals(client, uint64_t(first), kBurst / kPauses))
            << service_->Output();
    }
    EXPECT_EQ(service_->Output().find("dropped"), std::string::npos) << service_->Output();
}

// A pipe's name carries its process's number, and is no secret: only that
// process may register, change or unregister it.
TEST_F(SubstituteService, OnlyTheProcessThatAPipeNameCarriesMayRegisterIt)
{
    Start();
    QxeSvcClient& other = Connected();
    std::string victim;
    const auto peer = StartPeer("2", &victim);
    for (uint32_t mask : {0u, 2u, 3u}) {
        SCOPED_TRACE(mask);
        EXPECT_EQ(RegisterPipe(other, victim, mask), QXAPI_E_INVALID_ARG);
    }
    // Nor another spelling of its own number.
    const std::string padded = kEventPipePrefix + ("0" + std::to_string(GetCurrentProcessId()));
    EXPECT_EQ(RegisterPipe(other, padded, 3), QXAPI_E_INVALID_ARG);
    // The victim still gets both kinds of event.
    ASSERT_TRUE(service_->Write("plug 7\nunplug 8\n"));
    EXPECT_EQ(peer->Wait(kLongMs), 0) << peer->Output();
    EXPECT_NE(peer->Output().find("event 1 3 7"), std::string::npos) << peer->Output();
    EXPECT_NE(peer->Output().find("event 2 3 8"), std::string::npos) << peer->Output();
}

// The library's own side of the event pipe against the service: events come
// as the mask asks, as device kind 3, until the client stops them.
TEST_F(SubstituteService, SendsTheClientTheEventsOfItsMask)
{
    Start();
    QxeSvcClient& client = Connected();
    ASSERT_EQ(client.EnableEvents(3), QXAPI_OK) << service_->Output();
    auto next = [&] { return NextEvent(client); };
    ASSERT_TRUE(service_->Write("plug 77\nunplug 0x10\n"));
    EXPECT_EQ(next(), qxtest::Arrival(QXAPI_DEVKIND_SERVICE, 77));
    EXPECT_EQ(next(), qxtest::Removal(QXAPI_DEVKIND_SERVICE, 16));
    // Arrivals only from here on, on the same pipe.
    ASSERT_EQ(client.EnableEvents(QXAPI_EVENT_ARRIVAL), QXAPI_OK);
    ASSERT_TRUE(service_->Write("unplug 5\nplug 6\n"));
    EXPECT_EQ(next(), qxtest::Arrival(QXAPI_DEVKIND_SERVICE, 6));
    client.StopEvents();
    EXPECT_NE(service_->Output().find("event pipe " + OwnPipeName() + ", mask 0: QXAPI_OK"),
              std::string::npos)
        << service_->Output();
}

// The process's global watcher with the service: its service thread connects
// and enables events, and each subscriber gets those of its mask with its
// own context.
TEST_F(SubstituteService, TheGlobalWatcherHandsItsEventsToSubscribers)
{
    Start();
    Connected();  // the service is up
    QxGlobalEventWatcher watcher;
    ASSERT_EQ(watcher.Mutex()->Create(), QXAPI_OK);
    static char arrivals[] = "arrivals", removals[] = "removals";
    SubscribeRecorder(watcher, QXAPI_EVENT_ARRIVAL, arrivals);
    SubscribeRecorder(watcher, QXAPI_EVENT_REMOVAL, removals);
    EventRecorder::Instance().Rest();
    ASSERT_EQ(watcher.Start(), QXAPI_OK);
    const std::string registered = "event pipe QxapiQxeSvc_EvPipe_" +
                                   std::to_string(GetCurrentProcessId()) + ", mask 3: QXAPI_OK";
    ASSERT_TRUE(AwaitOutput(*service_, registered)) << service_->Output();
    ASSERT_TRUE(service_->Write("plug 1\nunplug 2\n"));
    const int32_t kind = QXAPI_DEVKIND_SERVICE;
    EXPECT_EQ(EventRecorder::Instance().Take(2),
              (std::vector<SeenEvent>{{arrivals, 1, kind, 1}, {removals, 2, kind, 2}}));
    StopWatcher(watcher);
    EXPECT_TRUE(EventRecorder::Instance().Rest().empty());
}

TEST_F(SubstituteService, OpensNoPipeButAnEventPipe)
{
    Start();
    QxeSvcClient& client = Connected();
    Bytes request = Request(kRegisterEventPipe, size_t(kRequestBytes[kRegisterEventPipe]));
    PutUtf16(&request[4], kEventPipeNameUnits, L"QxeRecvPipe");
    PutU32(&request[132], 3);
    const Bytes reply = Exchange(client, request);
    ASSERT_EQ(reply.size(), 8u);
    EXPECT_EQ(GetU32(&reply[kStatusOffset]), QXAPI_E_INVALID_ARG);
}

TEST_F(SubstituteService, EndsAtTheEndOfItsInput)
{
    Start();
    Connected();
    service_->CloseInput();
    EXPECT_EQ(service_->Wait(kLongMs), 0);
    EXPECT_NE(service_->Output().find("stopped"), std::string::npos) << service_->Output();
    service_.reset();
}

TEST_F(SubstituteService, ASecondServiceOnThePipeRefusesToStart)
{
    Start();
    Connected();
    // Its own folder for its output; the same pipes.
    const std::string folder = directory_.Directory() + "/second";
    std::filesystem::create_directory(folder);
    const qxtest::ProgramOutput second = qxtest::RunProgram(QX_SUBSTITUTE_SERVICE, {}, folder);
    EXPECT_EQ(second.exitCode, 1) << second.err;
}

// A device id beyond 64 bits is no id: nothing is sent for it.
TEST_F(SubstituteService, RefusesADeviceIdBeyond64Bits)
{
    Start();
    ASSERT_TRUE(service_->Write("plug 18446744073709551616\nunplug 0x10000000000000000\n"
                                "plug 18446744073709551615\nquit\n"));
    EXPECT_EQ(service_->Wait(kLongMs), 0);
    const std::string output = service_->Output();
    EXPECT_EQ(output.find("removal"), std::string::npos) << output;
    const size_t arrival = output.find("arrival ");
    ASSERT_NE(arrival, std::string::npos) << output;
    EXPECT_EQ(output.compare(arrival, 40, "arrival 18446744073709551615: sent to 0 "), 0)
        << output;
    EXPECT_EQ(output.find("arrival ", arrival + 1), std::string::npos) << output;
    service_.reset();
}

TEST(SubstituteServiceCommandLine, RefusesWhatItDoesNotKnow)
{
    PipeTestDirectory directory;
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--version"}, {"--version", "2.x"}, {"--version", "2.2"},
          {"--version", "2.2.3x"}, {"--version", "2.2.3."}, {"--version", "2.2.3.0.1"},
          {"--version", "2.2.4294967299"}, {"--verbose"}}) {
        const qxtest::ProgramOutput run =
            qxtest::RunProgram(QX_SUBSTITUTE_SERVICE, args, directory.Directory());
        EXPECT_EQ(run.exitCode, 2) << args.back();
        EXPECT_NE(run.err.find("usage:"), std::string::npos);
    }
}

}  // namespace
