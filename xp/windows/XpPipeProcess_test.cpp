// Pipe connections and listeners across two processes; the other end is the
// XpPipePeer program.
#include "xp/windows/XpPipeConnectionWindows.h"
#include "xp/windows/XpPipeListenerWindows.h"

#include "testing/PipeTestDirectory.h"
#include "testing/RunProgram.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

namespace {

constexpr int kLongMs = 20000;

class XpPipeProcess : public ::testing::Test {
protected:
    // Runs the peer program in role on a thread of its own until it ends.
    void StartPeer(const char* role)
    {
        peer_ = std::thread([this, role] {
            exitCode_ =
                qxtest::RunProgram(QX_PIPE_PEER, {role, name_}, directory_.Directory()).exitCode;
        });
    }
    int PeerExitCode()
    {
        peer_.join();
        return exitCode_;
    }

    PipeTestDirectory directory_;
    const std::string name_ = directory_.UniqueName("process");
    std::thread peer_;
    int exitCode_ = -1;
};

TEST_F(XpPipeProcess, AListenerServesAClientInAnotherProcess)
{
    XpPipeListenerWindows listener;
    ASSERT_EQ(listener.Create(name_.c_str()), QXAPI_OK);
    StartPeer("client");
    IXpPipeConnection* accepted = nullptr;
    const QxStatus waited = listener.WaitConnect(&accepted);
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
