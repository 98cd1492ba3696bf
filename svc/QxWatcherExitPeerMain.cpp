// A program that starts the process's global watcher and returns from main
// once its standard input has ended, leaving the watcher running: the
// registry's destruction at exit has to stop it. It writes "started" once
// the watcher runs. Exit code 0, or 1 when the watcher did not start.
#include "svc/QxWatcherRegistry.h"

#include <cstdio>

int main()
{
    const QxStatus started = QxWatcherRegistry::Instance()->GlobalWatcher()->Start();
    std::printf("%s\n", started == QXAPI_OK ? "started" : "not started");
    std::fflush(stdout);
    while (std::getchar() != EOF) {
    }
    return started == QXAPI_OK ? 0 : 1;
}
