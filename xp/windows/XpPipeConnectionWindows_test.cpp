// Pipe connections and listeners within one process, through the Win32 API.
#include "xp/windows/XpPipeTestPair.h"

#include "testing/Watchdog.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

TEST_F(XpPipeTest, OpenChecksTheNameLengthAndRefusesASecondOpen)
{
    ASSERT_EQ(client_.Init(), QXAPI_OK);
    EXPECT_EQ(client_.Open(std::string(250, 'n').c_str()), QXAPI_E_NOT_FOUND);
    EXPECT_EQ(client_.Open(std::string(251, 'n').c_str()), QXAPI_E_BUF_TOO_SMALL);
    ConnectPair();
    EXPECT_EQ(client_.Open(name_.c_str()), QXAPI_E_EXISTS);
}

TEST_F(XpPipeTest, APipeThatDoesNotExistIsNotFoundWithoutWaiting)
{
    ASSERT_EQ(client_.Init(), QXAPI_OK);
    const DWORD start = GetTickCount();
    EXPECT_EQ(client_.Open(name_.c_str()), QXAPI_E_NOT_FOUND);
    EXPECT_LT(GetTickCount() - start, 900u);
}

TEST_F(XpPipeTest, APipeWhoseInstancesStayBusyIsNotFoundAfterOneWait)
{
    ConnectPair();
    XpPipeConnectionWindows second;
    ASSERT_EQ(second.Init(), QXAPI_OK);
    const DWORD start = GetTickCount();
    EXPECT_EQ(second.Open(name_.c_str()), QXAPI_E_NOT_FOUND);
    EXPECT_GE(GetTickCount() - start, 900u);
}

// The only instance is busy; the server listens anew while Open runs, and
// Open gets through whether that comes before its first attempt or during
// the wait that follows a busy one. Nothing on the platform tells that
// another thread's client has begun to wait, so the order is the threads'
// own here; on the stand-in, whose wait hook tells it, XpPipeDuringTest
// makes sure that the client waits first.
TEST_F(XpPipeTest, AClientOfABusyPipeGetsThroughOnceTheServerListensAnew)
{
    ConnectPair();
    XpPipeConnectionWindows second;
    ASSERT_EQ(second.Init(), QXAPI_OK);
    QxStatus opened = QXAPI_E_FAILED;
    qxtest::TestThread client("a client's open of a busy pipe",
                              [&] { opened = second.Open(name_.c_str()); });
    IXpPipeConnection* next = nullptr;
    QxStatus waited = QXAPI_E_FAILED;
    qxtest::TestThread accept(
        "the listener's wait for the second client", [&] { waited = listener_.WaitConnect(&next); },
        [this] { listener_.Abort(); });
    client.Join();
    accept.Join();
    std::unique_ptr<IXpPipeConnection> nextEnd(next);
    EXPECT_EQ(opened, QXAPI_OK);
    EXPECT_EQ(waited, QXAPI_OK);
}

TEST_F(XpPipeTest, MessagesCrossInBothDirections)
{
    ConnectPair();
    char buffer[8] = {};
    ASSERT_EQ(client_.Write("ping", 4, kLongMs), QXAPI_OK);
    {
        qxtest::Watchdog watchdog("a server read without time-out", [this] { server_->Abort(); });
        ASSERT_EQ(server_->Read(buffer, 4, -1), QXAPI_OK);
    }
    EXPECT_EQ(std::string(buffer, 4), "ping");
    ASSERT_EQ(server_->Write("pong!", 5, kLongMs), QXAPI_OK);
    ASSERT_EQ(client_.Read(buffer, 5, kLongMs), QXAPI_OK);
    EXPECT_EQ(std::string(buffer, 5), "pong!");
}

TEST_F(XpPipeTest, AReadWithTimeOutZeroTakesOnlyWhatIsThere)
{
    ConnectPair();
    char buffer[4] = {};
    for (IXpPipeConnection* end : {static_cast<IXpPipeConnection*>(&client_), server_.get()}) {
        const DWORD start = GetTickCount();
        EXPECT_EQ(end->Read(buffer, 1, 0), QXAPI_E_TIMEOUT);
        EXPECT_LT(GetTickCount() - start, 900u);
    }
    ASSERT_EQ(server_->Write("x", 1, kLongMs), QXAPI_OK);
    ASSERT_EQ(client_.Read(buffer, 1, kLongMs), QXAPI_OK);  // wait for it to arrive
    ASSERT_EQ(server_->Write("y", 1, kLongMs), QXAPI_OK);
    QxStatus status = QXAPI_E_TIMEOUT;
    for (DWORD start = GetTickCount();
         status == QXAPI_E_TIMEOUT && GetTickCount() - start < DWORD(kLongMs); Sleep(1))
        status = client_.Read(buffer, 1, 0);
    EXPECT_EQ(status, QXAPI_OK);
    EXPECT_EQ(buffer[0], 'y');
}

// A read with a time-out counts the time down while it polls: it ends when
// the time is up, on either end.
TEST_F(XpPipeTest, AReadWithATimeOutAndNoDataEndsWhenTheTimeIsUp)
{
    ConnectPair();
    for (IXpPipeConnection* end : {static_cast<IXpPipeConnection*>(&client_), server_.get()}) {
        char byte = 0;
        QxStatus read = QXAPI_OK;
        qxtest::TestThread reader(
            "a read with a time-out of 200 ms", [&] { read = end->Read(&byte, 1, 200); },
            [end] { end->Abort(); });
        reader.Join();
        EXPECT_EQ(read, QXAPI_E_TIMEOUT);
    }
}

// A server write whose message cannot go out, as the client reads nothing,
// ends with the time-out's own status. Where cancelling a write that has
// begun to go out completes it (the stand-in does), the next one waits.
TEST_F(XpPipeTest, AServerWriteThatCannotGoOutTimesOut)
{
    ConnectPair();
    const std::vector<char> big(8 << 20, 'w');
    QxStatus written = QXAPI_OK;
    for (int attempt = 0; attempt < 3 && written == QXAPI_OK; ++attempt)
        written = server_->Write(big.data(), static_cast<int>(big.size()), 50);
    EXPECT_EQ(written, QXAPI_E_TIMEOUT);
}

TEST_F(XpPipeTest, AnAbortRefusesTransfersUntilResetOrInit)
{
    ConnectPair();
    char buffer[4] = {};
    EXPECT_EQ(client_.Abort(), QXAPI_OK);
    EXPECT_EQ(client_.Read(buffer, 1, kLongMs), QXAPI_E_ABORTED);
    EXPECT_EQ(client_.Read(buffer, 1, 0), QXAPI_E_ABORTED);
    EXPECT_EQ(client_.Write("x", 1, 0), QXAPI_E_ABORTED);
    EXPECT_EQ(client_.ResetAbort(), QXAPI_OK);
    EXPECT_EQ(client_.Write("x", 1, kLongMs), QXAPI_OK);
    EXPECT_EQ(client_.Abort(), QXAPI_OK);
    EXPECT_EQ(client_.Write("x", 1, 0), QXAPI_E_ABORTED);
    EXPECT_EQ(client_.Init(), QXAPI_OK);
    EXPECT_EQ(client_.Write("y", 1, kLongMs), QXAPI_OK);
}

TEST_F(XpPipeTest, AServerReadsAMessageThatCameBeforeTheReadInParts)
{
    ConnectPair();
    char buffer[8] = {};
    ASSERT_EQ(client_.Write("abcdef", 6, kLongMs), QXAPI_OK);
    ASSERT_EQ(server_->Read(buffer, 2, kLongMs), QXAPI_OK);
    EXPECT_EQ(std::string(buffer, 2), "ab");
    ASSERT_EQ(server_->Read(buffer, 4, kLongMs), QXAPI_OK);
    EXPECT_EQ(std::string(buffer, 4), "cdef");
}

TEST_F(XpPipeTest, AShortTransferIsAnIoFailure)
{
    ConnectPair();
    char buffer[16] = {};
    ASSERT_EQ(client_.Write("abcdef", 6, kLongMs), QXAPI_OK);
    EXPECT_EQ(server_->Read(buffer, 10, kLongMs), QXAPI_E_IO_FAILED);
    ASSERT_EQ(server_->Write("abc", 3, kLongMs), QXAPI_OK);
    EXPECT_EQ(client_.Read(buffer, 10, kLongMs), QXAPI_E_IO_FAILED);
}

TEST_F(XpPipeTest, FlushDropsWhatWaitsOnEitherEnd)
{
    ConnectPair();
    char buffer[4] = {};
    EXPECT_EQ(server_->Flush(), QXAPI_OK);
    EXPECT_EQ(client_.Flush(), QXAPI_OK);

    // A server end is overlapped, so its flush reads with its record; the
    // rest of a message read in part is dropped in pieces.
    ASSERT_EQ(client_.Write(std::string(251, 'a').c_str(), 251, kLongMs), QXAPI_OK);
    ASSERT_EQ(server_->Read(buffer, 1, kLongMs), QXAPI_OK);
    EXPECT_EQ(server_->Flush(), QXAPI_OK);
    EXPECT_EQ(server_->Read(buffer, 1, 0), QXAPI_E_TIMEOUT);

    ASSERT_EQ(server_->Write("xyz", 3, kLongMs), QXAPI_OK);
    ASSERT_EQ(client_.Read(buffer, 1, kLongMs), QXAPI_OK);
    EXPECT_EQ(client_.Flush(), QXAPI_OK);
    EXPECT_EQ(client_.Read(buffer, 1, 0), QXAPI_E_TIMEOUT);
}

TEST_F(XpPipeTest, AClosedOrUninitialisedConnectionRefusesTransfers)
{
    char buffer[4] = {};
    EXPECT_EQ(client_.Read(buffer, 1, 0), QXAPI_E_NOT_INIT);
    EXPECT_EQ(client_.Write("x", 1, 0), QXAPI_E_NOT_INIT);
    EXPECT_EQ(client_.Flush(), QXAPI_E_NOT_INIT);
    EXPECT_EQ(client_.ResetAbort(), QXAPI_E_NOT_INIT);
    EXPECT_EQ(client_.Abort(), QXAPI_OK);

    ConnectPair();
    client_.Close();
    EXPECT_EQ(client_.Read(buffer, 1, 0), QXAPI_E_NOT_INIT);
    EXPECT_EQ(client_.Write("x", 1, 0), QXAPI_E_NOT_INIT);
    EXPECT_EQ(client_.Flush(), QXAPI_E_NOT_INIT);
    client_.Close();
}

TEST_F(XpPipeTest, ClosingTheServerEndBreaksTheClientsPipe)
{
    ConnectPair();
    char buffer[8] = {};
    server_->Close();
    EXPECT_EQ(client_.Read(buffer, 1, kLongMs), QXAPI_E_FAILED);
    {
        qxtest::Watchdog watchdog("a client read without time-out of a broken pipe");
        EXPECT_EQ(client_.Read(buffer, 1, -1), QXAPI_E_FAILED);
    }
    // Reopened after the listener hands out the next connection.
    IXpPipeConnection* next = nullptr;
    QxStatus waited = QXAPI_E_FAILED;
    qxtest::TestThread accept(
        "the listener's wait for a client", [&] { waited = listener_.WaitConnect(&next); },
        [this] { listener_.Abort(); });
    client_.Close();
    AwaitPipe();
    EXPECT_EQ(client_.Open(name_.c_str()), QXAPI_OK);
    accept.Join();
    ASSERT_EQ(waited, QXAPI_OK);
    std::unique_ptr<IXpPipeConnection> owned(next);
    ASSERT_EQ(client_.Write("again", 5, kLongMs), QXAPI_OK);
    ASSERT_EQ(owned->Read(buffer, 5, kLongMs), QXAPI_OK);
    EXPECT_EQ(std::string(buffer, 5), "again");
}

TEST_F(XpPipeTest, ListenerCreateChecksTheNameAndRefusesASecondCreate)
{
    XpPipeListenerWindows fresh;
    IXpPipeConnection* conn = nullptr;
    EXPECT_EQ(fresh.WaitConnect(&conn), QXAPI_E_NOT_INIT);
    EXPECT_EQ(fresh.Abort(), QXAPI_E_NOT_INIT);
    EXPECT_EQ(fresh.Create(std::string(91, 'l').c_str()), QXAPI_E_BUF_TOO_SMALL);
    EXPECT_EQ(fresh.CreateForAllUsers(std::string(91, 'l').c_str()), QXAPI_E_BUF_TOO_SMALL);
    EXPECT_EQ(fresh.Create(std::string(90, 'l').c_str()), QXAPI_OK);
    EXPECT_EQ(fresh.Create(name_.c_str()), QXAPI_E_EXISTS);
    EXPECT_EQ(fresh.CreateForAllUsers(name_.c_str()), QXAPI_E_EXISTS);
}

// A client trusts a server run as its own user. (The pipe is made for all
// users: under Wine a pipe of the default security reports no owner, and
// its server cannot be vouched for.) Servers of other users: the stand-in's
// tests, as root.
TEST_F(XpPipeTest, AClientTrustsAServerOfItsOwnUser)
{
    XpPipeConnectionWindows closed;
    EXPECT_EQ(closed.CheckServerUser(), QXAPI_E_NOT_INIT);
    ConnectPair(true);
    EXPECT_EQ(client_.CheckServerUser(), QXAPI_OK);
    EXPECT_EQ(server_->CheckServerUser(), QXAPI_E_NOT_SUPPORTED);
    // The pipe is still as it was.
    ASSERT_EQ(server_->Write("after", 5, kLongMs), QXAPI_OK);
    char buffer[5] = {};
    ASSERT_EQ(client_.Read(buffer, 5, kLongMs), QXAPI_OK);
    EXPECT_EQ(std::string(buffer, 5), "after");
}

// A server end tells which process opened the client end.
TEST_F(XpPipeTest, AServerEndTellsItsClientsProcess)
{
    XpPipeConnectionWindows closed;
    uint32_t process = 0;
    EXPECT_EQ(closed.GetClientProcessId(&process), QXAPI_E_NOT_INIT);
    ConnectPair(true);
    EXPECT_EQ(client_.GetClientProcessId(&process), QXAPI_E_NOT_SUPPORTED);
    ASSERT_EQ(server_->GetClientProcessId(&process), QXAPI_OK);
    EXPECT_EQ(process, GetCurrentProcessId());
}

TEST_F(XpPipeTest, AnAbortEndsAWaitingConnectOrElseTheNextOne)
{
    ASSERT_EQ(listener_.Create(name_.c_str()), QXAPI_OK);
    IXpPipeConnection* conn = nullptr;
    EXPECT_EQ(listener_.Abort(), QXAPI_OK);
    {
        qxtest::Watchdog watchdog("a wait for a client after an abort",
                                  [this] { listener_.Abort(); });
        EXPECT_EQ(listener_.WaitConnect(&conn), QXAPI_E_ABORTED);
    }
    EXPECT_EQ(conn, nullptr);

    QxStatus waited = QXAPI_OK;
    qxtest::TestThread accept(
        "the listener's wait for a client", [&] { waited = listener_.WaitConnect(&conn); },
        [this] { listener_.Abort(); });
    AwaitPipe();
    EXPECT_EQ(listener_.Abort(), QXAPI_OK);
    accept.Join();
    EXPECT_EQ(waited, QXAPI_E_ABORTED);
    EXPECT_EQ(conn, nullptr);

    // No instance is left behind: the pipe is gone.
    ASSERT_EQ(client_.Init(), QXAPI_OK);
    EXPECT_EQ(client_.Open(name_.c_str()), QXAPI_E_NOT_FOUND);
}

}  // namespace
