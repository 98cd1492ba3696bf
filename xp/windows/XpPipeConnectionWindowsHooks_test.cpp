// Pipe transfers that another thread ends while they wait, and an open that
// waits for a busy pipe: the stand-in tells the test when the thread has begun
// to wait, so the abort, the data or the free instance always comes during
// the wait, never before it. And a server end on an older system, whose
// missing calls only the stand-in can take away.
#include "xp/windows/XpEventWindows.h"
#include "xp/windows/XpPipeTestPair.h"

#include "testing/Watchdog.h"

#include <w32sim/faults.h>
#include <w32sim/system.h>
#include <w32sim/w32sim.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

class XpPipeDuringTest : public XpPipeTest {
protected:
    XpPipeDuringTest()
    {
        waiting_.Create(true);
        w32sim::SetWaitHook([this](DWORD) {
            if (std::this_thread::get_id() == watched_.load()) waiting_.Set();
        });
    }
    ~XpPipeDuringTest() override { w32sim::SetWaitHook(nullptr); }

    // Runs transfer on a thread of its own and returns once that thread has
    // begun to wait: the transfer has started and waits for its end.
    void StartTransfer(IXpPipeConnection* end, std::function<void()> transfer)
    {
        transfer_ = std::make_unique<qxtest::TestThread>(
            "a transfer", [this, transfer] {
                watched_ = std::this_thread::get_id();
                transfer();
            },
            [end] { end->Abort(); });
        ASSERT_EQ(waiting_.WaitTimeout(qxtest::kHangMs), QXAPI_OK) << "the transfer did not wait";
    }
    void JoinTransfer() { transfer_->Join(); }

    XpEventWindows waiting_;
    std::atomic<std::thread::id> watched_{};
    std::unique_ptr<qxtest::TestThread> transfer_;
};

TEST_F(XpPipeDuringTest, AnAbortEndsAPollingClientRead)
{
    ConnectPair();
    char byte = 0;
    QxStatus read = QXAPI_OK;
    StartTransfer(&client_, [&] { read = client_.Read(&byte, 1, kLongMs); });
    EXPECT_EQ(client_.Abort(), QXAPI_OK);
    JoinTransfer();
    EXPECT_EQ(read, QXAPI_E_ABORTED);
}

TEST_F(XpPipeDuringTest, AnAbortOfAServerReadWithoutTimeOutFailsItAndCancelsIt)
{
    ConnectPair();
    char buffer[4] = {};
    QxStatus read = QXAPI_OK;
    StartTransfer(server_.get(), [&] { read = server_->Read(buffer, 1, -1); });
    EXPECT_EQ(server_->Abort(), QXAPI_OK);
    JoinTransfer();
    EXPECT_EQ(read, QXAPI_E_FAILED);

    // The cancelled read took nothing: what comes next is all there.
    ASSERT_EQ(server_->ResetAbort(), QXAPI_OK);
    ASSERT_EQ(client_.Write("z", 1, kLongMs), QXAPI_OK);
    ASSERT_EQ(server_->Read(buffer, 1, kLongMs), QXAPI_OK);
    EXPECT_EQ(buffer[0], 'z');
}

TEST_F(XpPipeDuringTest, AServerReadsAMessageThatCameDuringTheReadInParts)
{
    ConnectPair();
    char buffer[8] = {};
    QxStatus read = QXAPI_E_FAILED;
    StartTransfer(server_.get(), [&] { read = server_->Read(buffer, 2, -1); });
    ASSERT_EQ(client_.Write("ghijkl", 6, kLongMs), QXAPI_OK);
    JoinTransfer();
    EXPECT_EQ(read, QXAPI_OK);
    EXPECT_EQ(std::string(buffer, 2), "gh");
    ASSERT_EQ(server_->Read(buffer, 4, kLongMs), QXAPI_OK);
    EXPECT_EQ(std::string(buffer, 4), "ijkl");
}

// Open finds the only instance busy and waits; the server listens anew only
// once the client is seen waiting, so the wait is followed by another
// attempt, not by giving up.
TEST_F(XpPipeDuringTest, AClientThatFindsThePipeBusyGetsThroughAfterAWait)
{
    ConnectPair();
    XpPipeConnectionWindows second;
    ASSERT_EQ(second.Init(), QXAPI_OK);
    QxStatus opened = QXAPI_E_FAILED;
    StartTransfer(&second, [&] { opened = second.Open(name_.c_str()); });
    IXpPipeConnection* next = nullptr;
    QxStatus waited = QXAPI_E_FAILED;
    qxtest::TestThread accept(
        "the listener's wait for the second client", [&] { waited = listener_.WaitConnect(&next); },
        [this] { listener_.Abort(); });
    JoinTransfer();
    accept.Join();
    std::unique_ptr<IXpPipeConnection> nextEnd(next);
    EXPECT_EQ(opened, QXAPI_OK);
    EXPECT_EQ(waited, QXAPI_OK);
}

// A write queued behind a message that the client does not read waits; an
// abort fails it and takes it back.
TEST_F(XpPipeDuringTest, AnAbortOfAServerWriteThatWaitsFailsIt)
{
    ConnectPair();
    const std::vector<char> big(8 << 20, 'w');
    // Given up once it waits; having begun to go out, it is finished anyway.
    ASSERT_EQ(server_->Write(big.data(), static_cast<int>(big.size()), 0), QXAPI_OK);
    QxStatus written = QXAPI_OK;
    StartTransfer(server_.get(), [&] { written = server_->Write("x", 1, -1); });
    EXPECT_EQ(server_->Abort(), QXAPI_OK);
    JoinTransfer();
    EXPECT_EQ(written, QXAPI_E_FAILED);
}

// Before Windows Vista the system has no call that tells a server its
// client's process: the server end says so instead of failing to start.
TEST_F(XpPipeTest, AServerEndOfAnOlderSystemCannotTellItsClientsProcess)
{
    ConnectPair(true);
    w32sim::SetExportAvailable("KERNEL32.DLL", "GetNamedPipeClientProcessId", false);
    uint32_t process = 0;
    const QxStatus hidden = server_->GetClientProcessId(&process);
    w32sim::SetExportAvailable("KERNEL32.DLL", "GetNamedPipeClientProcessId", true);
    EXPECT_EQ(hidden, QXAPI_E_NOT_SUPPORTED);
    EXPECT_EQ(w32sim::ModuleLoadCount("KERNEL32.DLL"), 0);
    EXPECT_EQ(server_->GetClientProcessId(&process), QXAPI_OK);
}

// A read with a time-out polls, measuring the time by a tick count that wraps
// a second into the read: the read still waits its whole time.
TEST_F(XpPipeTest, AReadAcrossTheTickCountsWrapWaitsItsWholeTime)
{
    ConnectPair();
    w32sim::AdvanceTickCount(0u - GetTickCount() - 1000u);
    char byte = 0;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(client_.Read(&byte, 1, 3000), QXAPI_E_TIMEOUT);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500));
}

// The events that Init, a listener's Create and the server end that
// WaitConnect hands out each make: when making one fails, the call reports
// it, holds nothing it made, and works once events can be made again.
class XpPipeFaultTest : public XpPipeTest {
protected:
    ~XpPipeFaultTest() override { w32sim::ClearFailures(); }

    // Makes the event creation after skip others fail.
    static void FailEvent(int skip)
    {
        w32sim::FailCall(w32sim::Call::kCreateEvent, ERROR_NO_SYSTEM_RESOURCES, 1, skip);
    }
    // Has listener_ wait for a client while client opens the pipe; returns
    // what the wait returned.
    QxStatus Accept(XpPipeConnectionWindows& client, IXpPipeConnection** conn)
    {
        QxStatus waited = QXAPI_OK;
        qxtest::TestThread accept(
            "the listener's wait for a client", [&] { waited = listener_.WaitConnect(conn); },
            [this] { listener_.Abort(); });
        AwaitPipe();
        EXPECT_EQ(client.Open(name_.c_str()), QXAPI_OK);
        accept.Join();
        return waited;
    }
};

TEST_F(XpPipeFaultTest, InitFailsCleanlyWhenAnEventCannotBeMade)
{
    for (int skip : {0, 1}) {
        SCOPED_TRACE(skip == 0 ? "the transfer event" : "the abort event");
        XpPipeConnectionWindows conn;
        const std::size_t before = w32sim::OpenHandleCount();
        FailEvent(skip);
        EXPECT_EQ(conn.Init(), QXAPI_E_FAILED);
        EXPECT_EQ(w32sim::OpenHandleCount(), before);
        w32sim::ClearFailures();
        EXPECT_EQ(conn.Init(), QXAPI_OK);
    }
}

TEST_F(XpPipeFaultTest, ListenerCreateFailsCleanlyWhenAnEventCannotBeMade)
{
    for (int skip : {0, 1}) {
        SCOPED_TRACE(skip == 0 ? "the stop event" : "the connect event");
        XpPipeListenerWindows listener;
        const std::size_t before = w32sim::OpenHandleCount();
        FailEvent(skip);
        EXPECT_EQ(listener.Create(name_.c_str()), QXAPI_E_FAILED);
        EXPECT_EQ(w32sim::OpenHandleCount(), before);
        IXpPipeConnection* conn = nullptr;
        EXPECT_EQ(listener.WaitConnect(&conn), QXAPI_E_NOT_INIT);
        EXPECT_EQ(listener.Abort(), QXAPI_E_NOT_INIT);
        w32sim::ClearFailures();
        EXPECT_EQ(listener.Create(name_.c_str()), QXAPI_OK);
    }
}

// The server end fails its Init: WaitConnect reports it, hands out nothing
// and leaves no instance behind (its client finds the pipe broken), and the
// listener serves the next client.
TEST_F(XpPipeFaultTest, WaitConnectFailsCleanlyWhenTheServerEndsEventCannotBeMade)
{
    ASSERT_EQ(listener_.Create(name_.c_str()), QXAPI_OK);
    for (int skip : {0, 1}) {
        SCOPED_TRACE(skip == 0 ? "the transfer event" : "the abort event");
        XpPipeConnectionWindows client;
        ASSERT_EQ(client.Init(), QXAPI_OK);
        const std::size_t before = w32sim::OpenHandleCount();
        FailEvent(skip);
        IXpPipeConnection* conn = nullptr;
        EXPECT_EQ(Accept(client, &conn), QXAPI_E_FAILED);
        EXPECT_EQ(conn, nullptr);
        char byte = 0;
        EXPECT_EQ(client.Read(&byte, 1, kLongMs), QXAPI_E_FAILED);
        client.Close();
        EXPECT_EQ(w32sim::OpenHandleCount(), before);
    }
    w32sim::ClearFailures();
    ASSERT_EQ(client_.Init(), QXAPI_OK);
    IXpPipeConnection* conn = nullptr;
    ASSERT_EQ(Accept(client_, &conn), QXAPI_OK);
    std::unique_ptr<IXpPipeConnection> server(conn);
    ASSERT_EQ(client_.Write("ok", 2, kLongMs), QXAPI_OK);
    char buffer[2] = {};
    ASSERT_EQ(server->Read(buffer, 2, kLongMs), QXAPI_OK);
    EXPECT_EQ(std::string(buffer, 2), "ok");
}

}  // namespace
