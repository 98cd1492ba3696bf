// A second process for the pipe tests: one end of a short exchange.
//   XpPipePeer client NAME   opens NAME, writes "ping", expects "pong"
//   XpPipePeer server NAME   listens on NAME, expects "ping", writes "pong",
//                            then expects the client to close
// Exits with 0 when the exchange went as expected.
#include "xp/windows/XpEventWindows.h"
#include "xp/windows/XpPipeConnectionWindows.h"
#include "xp/windows/XpPipeListenerWindows.h"
#include "xp/windows/XpThreadWindows.h"

#include <windows.h>

#include <cstring>
#include <memory>

namespace {

constexpr int kLongMs = 20000;

int RunClient(const char* name)
{
    XpPipeConnectionWindows client;
    if (client.Init() != QXAPI_OK) return 2;
    // The other process may not listen yet.
    QxStatus opened = QXAPI_E_NOT_FOUND;
    for (DWORD start = GetTickCount();
         opened == QXAPI_E_NOT_FOUND && GetTickCount() - start < DWORD(kLongMs); Sleep(5))
        opened = client.Open(name);
    if (opened != QXAPI_OK) return 3;
    char reply[4] = {};
    if (client.Write("ping", 4, kLongMs) != QXAPI_OK) return 4;
    if (client.Read(reply, 4, kLongMs) != QXAPI_OK || std::memcmp(reply, "pong", 4) != 0) return 5;
    return 0;
}

// Aborts the listener's wait for a client that has not come in time, so that
// the peer never waits for good.
struct ConnectDeadline {
    XpPipeListenerWindows* listener;
    XpEventWindows connected;

    static int Watch(void* self)
    {
        auto* deadline = static_cast<ConnectDeadline*>(self);
        if (deadline->connected.WaitTimeout(kLongMs) != QXAPI_OK) deadline->listener->Abort();
        return 0;
    }
};

int RunServer(const char* name)
{
    XpPipeListenerWindows listener;
    if (listener.Create(name) != QXAPI_OK) return 2;
    IXpPipeConnection* accepted = nullptr;
    ConnectDeadline deadline{&listener, {}};
    XpThreadWindows watch;
    if (deadline.connected.Create(true) != QXAPI_OK ||
        watch.Start(ConnectDeadline::Watch, &deadline) != QXAPI_OK)
        return 2;
    const QxStatus waited = listener.WaitConnect(&accepted);
    deadline.connected.Set();
    watch.Join();
    if (waited != QXAPI_OK) return 3;
    std::unique_ptr<IXpPipeConnection> conn(accepted);
    char request[4] = {};
    if (conn->Read(request, 4, kLongMs) != QXAPI_OK || std::memcmp(request, "ping", 4) != 0)
        return 4;
    if (conn->Write("pong", 4, kLongMs) != QXAPI_OK) return 5;
    // The client's close breaks the pipe; a read with a time-out polls, and
    // sees it as a failed peek.
    return conn->Read(request, 1, kLongMs) == QXAPI_E_FAILED ? 0 : 6;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) return 1;
    if (std::strcmp(argv[1], "client") == 0) return RunClient(argv[2]);
    if (std::strcmp(argv[1], "server") == 0) return RunServer(argv[2]);
    return 1;
}
