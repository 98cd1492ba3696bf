#ifndef QX_SVC_SUBSTITUTE_QXEEVENTPIPES_H
#define QX_SVC_SUBSTITUTE_QXEEVENTPIPES_H

#include "svc/substitute/QxeEventPipeEnd.h"
#include "xp/IXpMutex.h"
#include "xp/QxStatus.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The substitute service's side of the clients' event pipes: the pipes that
// clients registered (command 3), each with its event mask, and the device
// events sent to them. Any thread may call; calls are serialised. Each pipe
// has its own queue and writer (QxeEventPipeEnd), so that sending an event
// waits for no client: one that pauses gets its events when it reads again,
// and one that has taken nothing for QxeEventPipeEnd::kStallLimitMs is
// dropped without having held up the others or the service.
class QxeEventPipes {
public:
    QxeEventPipes();
    // Closes every event pipe.
    ~QxeEventPipes();
    QxeEventPipes(const QxeEventPipes&) = delete;
    QxeEventPipes& operator=(const QxeEventPipes&) = delete;

    // Registers a client's event pipe with a mask of event types, for the
    // client whose process is requester.
    // Only a name of the form the library gives its event pipes
    // ("QxapiQxeSvc_EvPipe_" and a process number) is taken, and only from
    // the process that the name carries: a pipe name is no secret, and any
    // other process could otherwise stop or redirect another's events. Any
    // other gives QXAPI_E_INVALID_ARG and changes nothing.
    // Non-zero mask: while the pipe registered before under the name is
    // still open at the client's end, only takes the new mask, whichever
    // request connection it comes on (a client opens a new one after a
    // failed exchange): a process that runs holds its number, so the pipe
    // is the requester's. Otherwise connects to the pipe as a client, before
    // the registration is answered, so that the client has its event
    // connection when it learns the outcome; a registration left behind by
    // a process that ended without unregistering, whose number came back to
    // a new one, is then replaced. QXAPI_E_NOT_FOUND, and the old
    // registration kept, when the pipe cannot be opened within about a
    // second; QXAPI_E_FAILED when no writer can be made for it.
    // Zero mask: closes the pipe; no more events go to it.
    QxStatus Register(const std::string& name, uint32_t mask, uint32_t requester);

    // Queues one device event of type (1 arrival, 2 removal) for the device
    // id for every pipe whose mask has the type's bit, and returns how many
    // took it. A pipe whose client has been dropped is let go.
    int Notify(int32_t type, uint64_t id);

private:
    struct Pipe {
        std::string name;
        uint32_t mask;
        std::unique_ptr<QxeEventPipeEnd> end;
    };

    static bool IsEventPipeName(const std::string& name);
    // The registration of name, or pipes_.end().
    std::vector<Pipe>::iterator FindLocked(const std::string& name);

    IXpMutex* mutex_;
    std::vector<Pipe> pipes_;
};

#endif
