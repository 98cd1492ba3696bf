#ifndef QX_XP_WINDOWS_XPPIPETESTPAIR_H
#define QX_XP_WINDOWS_XPPIPETESTPAIR_H

// The fixture of the pipe connection tests: a listener, and a client
// connected to a server end that it handed out.
#include "xp/windows/XpPipeConnectionWindows.h"
#include "xp/windows/XpPipeListenerWindows.h"

#include "testing/PipeTestDirectory.h"
#include "testing/Watchdog.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

class XpPipeTest : public ::testing::Test {
protected:
    static constexpr int kLongMs = 20000;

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

    // Connects client_ to a server end handed out by listener_, whose pipe
    // is for all users when allUsers is set.
    void ConnectPair(bool allUsers = false)
    {
        ASSERT_EQ(allUsers ? listener_.CreateForAllUsers(name_.c_str())
                           : listener_.Create(name_.c_str()),
                  QXAPI_OK);
        IXpPipeConnection* server = nullptr;
        QxStatus waited = QXAPI_E_FAILED;
        qxtest::TestThread accept(
            "the listener's wait for a client", [&] { waited = listener_.WaitConnect(&server); },
            [this] { listener_.Abort(); });
        AwaitPipe();
        ASSERT_EQ(client_.Init(), QXAPI_OK);
        const QxStatus opened = client_.Open(name_.c_str());
        accept.Join();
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

#endif
