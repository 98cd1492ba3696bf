// Pipe connections and listeners across two processes; the other end is the
// XpPipePeer program.
#include "xp/windows/XpPipeConnectionWindows.h"
#include "xp/windows/XpPipeListenerWindows.h"

#include "testing/PipeTestDirectory.h"
#include "testing/RunProgram.h"
#include "testing/Watchdog.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

constexpr int kLongMs = 20000;

class XpPipeProcess : public ::testing::Test {
protected:
    // Runs the peer program in role on a thread of its own until it ends; the
    // peer bounds its own waits.
    void StartPeer(const char* role)
    {
        peer_ = std::make_unique<qxtest::TestThread>("the peer program", [this, role] {
            exitCode_ =
                qxtest::RunProgram(QX_PIPE_PEER, {role, name_}, directory_.Directory()).exitCode;
        });
    }
    int PeerExitCode()
    {
        peer_->Join();
        return exitCode_;
    }

    PipeTestDirectory directory_;
    const std::string name_ = directory_.UniqueName("process");
    int exitCode_ = -1;
    std::unique_ptr<qxtest::TestThread> peer_;
};

TEST_F(XpPipeProcess, AListenerServesAClientInAnotherProcess)
{
    XpPipeListenerWindows listener;
    ASSERT_EQ(listener.Create(name_.c_str()), QXAPI_OK);
    StartPeer("client");
    IXpPipeConnection* accepted = nullptr;
    QxStatus waited = QXAPI_E_FAILED;
    {
        qxtest::Watchdog watchdog("the wait for the peer", [&] { listener.Abort(); });
        waited = listener.WaitConnect(&accepted);
    }
    std::unique_ptr<IXpPipeConnection> conn(accepted);
    char request[4] = {};
    if (waited == QXAPI_OK) {
        EXPECT_EQ(conn->Read(request, 4, kLongMs), QXAPI_OK);
        EXPECT_EQ(std::string(request, 4), "ping");
        EXPECT_EQ(conn->Write("pong", 4, kLongMs), QXAPI_OK);
    }
    EXPECT_EQ(waited, QXAPI_OK);
    EXPECT_EQ(PeerExitCode(), 0);
}

TEST_F(XpPipeProcess, AClientReachesAListenerInAnotherProcess)
{
    StartPeer("server");
    XpPipeConnectionWindows client;
    ASSERT_EQ(client.Init(), QXAPI_OK);
    // The other process may not listen yet.
    QxStatus opened = QXAPI_E_NOT_FOUND;
    for (DWORD start = GetTickCount();
         opened == QXAPI_E_NOT_FOUND && GetTickCount() - start < DWORD(kLongMs); Sleep(5))
        opened = client.Open(name_.c_str());
    char reply[4] = {};
    if (opened == QXAPI_OK) {
        EXPECT_EQ(client.Write("ping", 4, kLongMs), QXAPI_OK);
        EXPECT_EQ(client.Read(reply, 4, kLongMs), QXAPI_OK);
        EXPECT_EQ(std::string(reply, 4), "pong");
        client.Close();
    }
    EXPECT_EQ(opened, QXAPI_OK);
    EXPECT_EQ(PeerExitCode(), 0);
}

}  // namespace
