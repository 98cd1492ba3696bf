// Pipe transfers that another thread ends while they wait: the stand-in tells
// the test when the transferring thread has begun to wait, so the abort or the
// data always comes during the transfer, never before it. And a server end on
// an older system, whose missing calls only the stand-in can take away.
#include "xp/windows/XpEventWindows.h"
#include "xp/windows/XpPipeTestPair.h"

#include "testing/Watchdog.h"

#include <w32sim/system.h>
#include <w32sim/w32sim.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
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

}  // namespace
