#ifndef QX_SVC_PIPEMESSENGER_H
#define QX_SVC_PIPEMESSENGER_H

#include "xp/IXpPipeConnection.h"

// Whole messages over one named-pipe connection, each framed by its length:
//   short header, bodies of 0 to 65534 bytes: the length as 2 bytes
//   long header, 65535 bytes and more: FF FF, 2 bytes ignored (sent as 0),
//                the length as 4 bytes
// all little-endian, the body right behind. This framing binds every message
// exchanged with the device service. The messenger owns its connection; it
// opens pipes as a client. One exchange at a time is the caller's business;
// Abort may come from any thread.
class PipeMessenger {
public:
    // The largest body sent or accepted. The device service's messages are a
    // few hundred bytes; a peer announcing more than this is not one, and is
    // refused before anything is allocated for it.
    static constexpr int kMaxMessageBytes = 1 << 20;

    // Makes the (closed) connection through Xp; opens nothing.
    PipeMessenger();
    // Deletes the connection, which closes a pipe still open.
    virtual ~PipeMessenger();

    // Drops whatever is waiting to be read now.
    virtual void Flush();
    // Opens "\\.\pipe\" + pipeName as a client; false also when a pipe is
    // already open (which stays as it was).
    virtual bool Open(const char* pipeName);
    virtual void Close();
    // Prepares the connection's events and clears an earlier Abort.
    virtual bool Init();
    // Reads one whole message: the header within timeoutMs (-1: no limit),
    // the body within 500 ms of it. On true *message is a block from malloc,
    // the caller's to free, and *length its size; on false they are null
    // and 0. A wait without limit still ends at Abort.
    virtual bool Receive(void** message, int* length, int timeoutMs);
    // Ends a Receive or Send under way on another thread; every later one
    // fails until Init.
    virtual void Abort();
    // Writes one whole message: the header without time limit, the body
    // within 500 ms. length 0 to kMaxMessageBytes.
    virtual bool Send(const void* message, int length);

    // Whether the server of the open pipe runs as this user or as the system
    // (IXpPipeConnection::CheckServerUser).
    bool ServerIsTrusted();

    // The same framing on any connection, such as the server end of a pipe
    // that a listener handed out. ReceiveOn waits as the connection's Read
    // does: on a server end Abort ends a wait without limit, on a client end
    // it does not (Receive, on the messenger's own client end, sees to that).
    static bool SendOn(IXpPipeConnection& connection, const void* message, int length);
    static bool ReceiveOn(IXpPipeConnection& connection, void** message, int* length,
                          int timeoutMs);

    PipeMessenger(const PipeMessenger&) = delete;
    PipeMessenger& operator=(const PipeMessenger&) = delete;

private:
    // inPieces: a wait without limit is made of waits with a time-out, each
    // of which Abort ends.
    static bool ReceiveFrom(IXpPipeConnection& connection, void** message, int* length,
                            int timeoutMs, bool inPieces);

    bool initOnStart_;  // never cleared: Init always initialises the connection
    IXpPipeConnection* connection_;
};

#endif
