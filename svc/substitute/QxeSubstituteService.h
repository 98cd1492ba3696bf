#ifndef QX_SVC_SUBSTITUTE_QXESUBSTITUTESERVICE_H
#define QX_SVC_SUBSTITUTE_QXESUBSTITUTESERVICE_H

#include "svc/substitute/QxeEventPipes.h"
#include "svc/substitute/QxeSubstituteModel.h"
#include "xp/IXpEvent.h"
#include "xp/IXpMutex.h"
#include "xp/IXpPipeConnection.h"
#include "xp/IXpPipeListener.h"
#include "xp/IXpThread.h"
#include "xp/QxStatus.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

// A stand-in for the maker's device service, for development and tests: it
// serves the request pipe "QxeRecvPipe" with the library's message framing,
// answers every request (QxeSubstituteModel) with a reply of its command's
// size, connects to a client's event pipe when the client registers it and
// sends device events to it. Each client gets a thread of its own; the
// service goes back to listening as soon as it has taken one.
class QxeSubstituteService {
public:
    explicit QxeSubstituteService(const QxeSubstituteModel::Version& version);
    // Stops, if still serving.
    ~QxeSubstituteService();
    QxeSubstituteService(const QxeSubstituteService&) = delete;
    QxeSubstituteService& operator=(const QxeSubstituteService&) = delete;

    // Begins to serve. QXAPI_E_EXISTS when another service answers on the
    // pipe already, QXAPI_E_FAILED when the pipe or a thread cannot be made.
    QxStatus Start();
    // Stops listening, hangs up on every client and waits for their threads.
    void Stop();

    // Tells the clients that registered for it of a device's arrival or
    // removal; how many event pipes took the event, each to write it as
    // its client reads.
    int Plug(uint64_t id);
    int Unplug(uint64_t id);

private:
    struct Session;

    static int AcceptThread(void* service);
    static int SessionThread(void* session);
    void Accept();
    void Converse(Session& session);
    std::vector<uint8_t> Answer(Session& session, const uint8_t* request, int length);
    // Command 3: the event pipe's name and mask, from the client of session.
    std::vector<uint8_t> RegisterEventPipe(Session& session, const uint8_t* request, int length);
    // Joins and deletes the sessions that have ended (all, when all is set,
    // after hanging up on them).
    void EndSessions(bool all);

    QxeSubstituteModel model_;
    QxeEventPipes eventPipes_;
    std::unique_ptr<IXpMutex> mutex_;  // the model and the sessions
    std::unique_ptr<IXpPipeListener> listener_;
    std::unique_ptr<IXpThread> acceptThread_;
    std::unique_ptr<IXpEvent> stopEvent_;  // paces retries of a failed accept
    std::atomic<bool> stopping_;
    std::vector<Session*> sessions_;
};

#endif
