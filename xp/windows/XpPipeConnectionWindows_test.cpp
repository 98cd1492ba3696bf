// Pipe connections and listeners within one process, through the Win32 API.
#include "xp/windows/XpPipeConnectionWindows.h"
#include "xp/windows/XpPipeListenerWindows.h"

#include "testing/PipeTestDirectory.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>

namespace {

constexpr int kLongMs = 20000;

class XpPipeTest : public ::testing::Test {
protected:
    // Waits until the listener's instance exists, so that Open does not
    // find the pipe missing.
    void AwaitPipe()
    {
        const std::string path = PipeTestDirectory::PathOf(name_);
        for (DWORD start = GetTickCount(); GetTickCount() - start < DWORD(kLongMs); Sleep(1)) {
            if (WaitNamedPipeA(path.c_str(), 1000)) return;
        }
        FAIL() << "the listener did not listen";
    }

    // Connects client_ to a server end handed out by listener_.
    void ConnectPair()
    {
        ASSERT_EQ(listener_.Create(name_.c_str()), QXAPI_OK);
        IXpPipeConnection* server = nullptr;
        QxStatus waited = QXAPI_E_FAILED;
        std::thread accept([&] { waited = listener_.WaitConnect(&server); });
        AwaitPipe();
        ASSERT_EQ(client_.Init(), QXAPI_OK);
        const QxStatus opened = client_.Open(name_.c_str());
        accept.join();
        ASSERT_EQ(opened, QXAPI_OK);
        ASSERT_EQ(waited, QXAPI_OK);
        ASSERT_NE(server, nullptr);
        server_.reset(server);
    }

    PipeTestDirectory directory_;
    const std::string name_ = directory_.UniqueName("xp");
    XpPipeListenerWindows listener_;
    XpPipeConnectionWindows client_;
    std::unique_ptr<IXpPipeConnection> server_;
};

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

TEST_F(XpPipeTest, MessagesCrossInBothDirections)
{
    ConnectPair();
    char buffer[8] = {};
    ASSERT_EQ(client_.Write("ping", 4, kLongMs), QXAPI_OK);
    ASSERT_EQ(server_->Read(buffer, 4, -1), QXAPI_OK);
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

TEST_F(XpPipeTest, AnAbortEndsAPollingReadAndRefusesTransfersUntilReset)
{
    ConnectPair();
    char buffer[4] = {};
    QxStatus read = QXAPI_OK;
    std::thread reader([&] { read = client_.Read(buffer, 1, kLongMs); });
    Sleep(20);
    EXPECT_EQ(client_.Abort(), QXAPI_OK);
    reader.join();
    EXPECT_EQ(read, QXAPI_E_ABORTED);

    EXPECT_EQ(client_.Read(buffer, 1, 0), QXAPI_E_ABORTED);
    EXPECT_EQ(client_.Write("x", 1, 0), QXAPI_E_ABORTED);
    EXPECT_EQ(client_.ResetAbort(), QXAPI_OK);
    EXPECT_EQ(client_.Write("x", 1, kLongMs), QXAPI_OK);
    EXPECT_EQ(client_.Abort(), QXAPI_OK);
    EXPECT_EQ(client_.Write("x", 1, 0), QXAPI_E_ABORTED);
    EXPECT_EQ(client_.Init(), QXAPI_OK);
    EXPECT_EQ(client_.Write("y", 1, kLongMs), QXAPI_OK);
}

TEST_F(XpPipeTest, AnAbortOfAServerReadWithoutTimeOutFailsItAndCancelsIt)
{
    ConnectPair();
    char buffer[4] = {};
    QxStatus read = QXAPI_E_ABORTED;
    // An abort that comes before the read has begun refuses it instead; then
    // give the reader longer.
    for (DWORD pause = 20; read == QXAPI_E_ABORTED && pause < 10000; pause *= 4) {
        ASSERT_EQ(server_->ResetAbort(), QXAPI_OK);
        std::thread reader([&] { read = server_->Read(buffer, 1, -1); });
        Sleep(pause);
        EXPECT_EQ(server_->Abort(), QXAPI_OK);
        reader.join();
    }
    EXPECT_EQ(read, QXAPI_E_FAILED);

    // The cancelled read took nothing: what comes next is all there.
    ASSERT_EQ(server_->ResetAbort(), QXAPI_OK);
    ASSERT_EQ(client_.Write("z", 1, kLongMs), QXAPI_OK);
    ASSERT_EQ(server_->Read(buffer, 1, kLongMs), QXAPI_OK);
    EXPECT_EQ(buffer[0], 'z');
}

TEST_F(XpPipeTest, AServerReadsAMessageInPartsWhetherItCameBeforeOrDuringTheRead)
{
    ConnectPair();
    char buffer[8] = {};
    ASSERT_EQ(client_.Write("abcdef", 6, kLongMs), QXAPI_OK);
    ASSERT_EQ(server_->Read(buffer, 2, kLongMs), QXAPI_OK);
    EXPECT_EQ(std::string(buffer, 2), "ab");
    ASSERT_EQ(server_->Read(buffer, 4, kLongMs), QXAPI_OK);
    EXPECT_EQ(std::string(buffer, 4), "cdef");

    QxStatus read = QXAPI_E_FAILED;
    std::thread reader([&] { read = server_->Read(buffer, 2, -1); });
    Sleep(20);
    ASSERT_EQ(client_.Write("ghijkl", 6, kLongMs), QXAPI_OK);
    reader.join();
    EXPECT_EQ(read, QXAPI_OK);
    EXPECT_EQ(std::string(buffer, 2), "gh");
    ASSERT_EQ(server_->Read(buffer, 4, kLongMs), QXAPI_OK);
    EXPECT_EQ(std::string(buffer, 4), "ijkl");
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
    EXPECT_EQ(client_.Read(buffer, 1, -1), QXAPI_E_FAILED);
    // Reopened after the listener hands out the next connection.
    IXpPipeConnection* next = nullptr;
    QxStatus waited = QXAPI_E_FAILED;
    std::thread accept([&] { waited = listener_.WaitConnect(&next); });
    client_.Close();
    AwaitPipe();
    EXPECT_EQ(client_.Open(name_.c_str()), QXAPI_OK);
    accept.join();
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
    EXPECT_EQ(fresh.Create(std::string(90, 'l').c_str()), QXAPI_OK);
    EXPECT_EQ(fresh.Create(name_.c_str()), QXAPI_E_EXISTS);
}

TEST_F(XpPipeTest, AnAbortEndsAWaitingConnectOrElseTheNextOne)
{
    ASSERT_EQ(listener_.Create(name_.c_str()), QXAPI_OK);
    IXpPipeConnection* conn = nullptr;
    EXPECT_EQ(listener_.Abort(), QXAPI_OK);
    EXPECT_EQ(listener_.WaitConnect(&conn), QXAPI_E_ABORTED);
    EXPECT_EQ(conn, nullptr);

    QxStatus waited = QXAPI_OK;
    std::thread accept([&] { waited = listener_.WaitConnect(&conn); });
    AwaitPipe();
    EXPECT_EQ(listener_.Abort(), QXAPI_OK);
    accept.join();
    EXPECT_EQ(waited, QXAPI_E_ABORTED);
    EXPECT_EQ(conn, nullptr);

    // No instance is left behind: the pipe is gone.
    ASSERT_EQ(client_.Init(), QXAPI_OK);
    EXPECT_EQ(client_.Open(name_.c_str()), QXAPI_E_NOT_FOUND);
}

}  // namespace
