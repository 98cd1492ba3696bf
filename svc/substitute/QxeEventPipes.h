#ifndef QX_SVC_SUBSTITUTE_QXEEVENTPIPES_H
#define QX_SVC_SUBSTITUTE_QXEEVENTPIPES_H

#include "xp/IXpEvent.h"
#include "xp/IXpMutex.h"
#include "xp/IXpPipeConnection.h"
#include "xp/QxStatus.h"

#include <cstdint>
#include <string>
#include <vector>

// The substitute service's side of the clients' event pipes: the pipes that
// clients registered (command 3), each with its event mask, and the device
// events sent to them. Any thread may call; calls are serialised.
class QxeEventPipes {
public:
    QxeEventPipes();
    // Closes every event pipe.
    ~QxeEventPipes();
    QxeEventPipes(const QxeEventPipes&) = delete;
    QxeEventPipes& operator=(const QxeEventPipes&) = delete;

    // Registers a client's event pipe with a mask of event types. Non-zero:
    // connects to the pipe as a client (before the registration is answered,
    // so that the client has its event connection when it learns the
    // outcome), or only takes the new mask when the pipe is connected
    // already. Zero: closes the pipe; no more events go to it.
    // Only a name of the form the library gives its event pipes
    // ("QxapiQxeSvc_EvPipe_" and a process number) is taken; any other gives
    // QXAPI_E_INVALID_ARG and is not opened. QXAPI_E_NOT_FOUND when the pipe
    // cannot be opened within about a second.
    QxStatus Register(const std::string& name, uint32_t mask);

    // Sends one device event of type (1 arrival, 2 removal) for the device id
    // to every pipe whose mask has the type's bit. A pipe that cannot take it
    // (its client has gone) is closed. Returns how many pipes it reached.
    int Notify(int32_t type, uint64_t id);

private:
    struct Pipe {
        std::string name;
        uint32_t mask;
        IXpPipeConnection* connection;
    };

    static bool IsEventPipeName(const std::string& name);
    // A connection to a client's event pipe, or null when none can be opened.
    static IXpPipeConnection* Open(const std::string& name);
    void CloseLocked(size_t at);

    IXpMutex* mutex_;
    std::vector<Pipe> pipes_;
};

#endif
