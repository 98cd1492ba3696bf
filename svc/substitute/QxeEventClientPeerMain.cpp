// A client process of the device service for the tests of its event pipe
// across processes and users:
//   svc_event_client_peer COUNT
//       connects to the service, enables events of both types, writes
//       "pipe NAME" (its event pipe) and "enabled", then waits for COUNT
//       events and writes "event TYPE KIND ID" for each.
//   svc_event_client_peer hold
//       the same up to "enabled", then reads no event until its standard
//       input ends: a client that does not drain its event pipe. It then
//       takes the events that came until a wait fails, and writes "took N
//       events, then STATUS": a client dropped by the service learns so.
// Exits with 0 when all went so; else writes "failed STEP STATUS" and exits
// with 1. Events are waited for without limit: the test bounds the wait.
#include "svc/QxeSvcClient.h"
#include "xp/QxStatus.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

int Fail(const char* step, QxStatus status)
{
    std::printf("failed %s %s\n", step, QxStatusName(status));
    return 1;
}

// Takes events until a wait fails, and tells how many came and how it ended.
int TakeUntilTheEnd(QxeSvcClient& client)
{
    long taken = 0;
    int type = 0;
    XpGlobalEvent event{};
    QxStatus status = QXAPI_OK;
    while ((status = client.WaitEvent(&type, &event)) == QXAPI_OK) ++taken;
    std::printf("took %ld events, then %s\n", taken, QxStatusName(status));
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    const bool hold = argc == 2 && std::strcmp(argv[1], "hold") == 0;
    const int count = argc == 2 ? std::atoi(argv[1]) : 0;
    if (count <= 0 && !hold) {
        std::fputs("usage: svc_event_client_peer COUNT | hold\n", stderr);
        return 2;
    }
    QxeSvcClient client;
    QxStatus status = client.Connect();
    if (status != QXAPI_OK) return Fail("connect", status);
    status = client.EnableEvents(QXAPI_EVENT_ARRIVAL | QXAPI_EVENT_REMOVAL);
    if (status != QXAPI_OK) return Fail("enable", status);
    std::printf("pipe QxapiQxeSvc_EvPipe_%lu\nenabled\n",
                static_cast<unsigned long>(GetCurrentProcessId()));
    if (hold) {
        while (std::getchar() != EOF) {
        }
        return TakeUntilTheEnd(client);
    }
    for (int i = 0; i < count; ++i) {
        int type = 0;
        XpGlobalEvent event{};
        status = client.WaitEvent(&type, &event);
        if (status != QXAPI_OK) return Fail("wait", status);
        std::printf("event %d %d %llu\n", type, static_cast<int>(event.deviceKind),
                    static_cast<unsigned long long>(event.deviceIdentity));
    }
    return 0;
}
