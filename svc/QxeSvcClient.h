#ifndef QX_SVC_QXESVCCLIENT_H
#define QX_SVC_QXESVCCLIENT_H

#include "svc/PipeMessenger.h"
#include "xp/IXpMutex.h"
#include "xp/QxStatus.h"

#include <atomic>
#include <cstdint>

// The client of the local device service, reached through the pipe
// "QxeRecvPipe" (the messenger's connection). Every request is one message
// and waits for one reply message; a reply is taken only at its command's
// exact size. Connect checks that the service is version 2.2.3 or later.
//
// Requests may come from several threads at once once connected: the request
// mutex is held from the flush before a request to the end of its reply,
// including the reopening of the pipe after a failed exchange. A request
// waits without limit for its reply; PipeMessenger::Abort from another
// thread ends the wait, and every request then fails until Disconnect and
// Connect. Connect, Disconnect and the destructor must not run while other
// calls on the same client are under way.
//
// Every command returns QXAPI_E_NOT_INIT while not connected, and
// QXAPI_E_FAILED when the exchange fails (the pipe is then reopened) or the
// reply has another size than its command's (the pipe is kept); outputs are
// then left as they were. Otherwise the result is the status in the reply,
// with the outputs written from it even when that status is an error, unless
// a command says otherwise. A null output pointer gives QXAPI_E_INVALID_ARG
// before anything is sent.
class QxeSvcClient : public PipeMessenger {
public:
    QxeSvcClient();
    // Takes the event pipe down, closes the request pipe and deletes the
    // request mutex.
    ~QxeSvcClient() override;

    // Command 4: two outputs for *param, an identifier and an index.
    virtual QxStatus Command4(const int* param, uint64_t id, int index, int* out1, int* out2);
    // Command 5: no outputs.
    virtual QxStatus Command5(uint64_t id, int index, int value);
    // Command 6: mode 1, 2 or 3, else QXAPI_E_NOT_SUPPORTED without sending.
    virtual QxStatus Command6(uint64_t id, int index, int mode, int value);
    // QXAPI_OK for a service of version 2.2.3 or later (major, minor, patch
    // in that order of significance; the build is not looked at), else
    // QXAPI_E_SERVICE_VERSION. Sends nothing.
    virtual QxStatus CheckVersion(int major, int minor, int patch, int build);
    virtual bool IsConnected();
    // Command 2: the service's two texts, each into a buffer of 100 bytes
    // (multibyte in the current locale; empty when it does not convert or
    // fit).
    virtual QxStatus Command2(char* text1, char* text2);
    // StopEvents, WaitEvent and EnableEvents come here with the event pipe.

    // Opens the request pipe and checks the service's version. QXAPI_OK at
    // once when connected; QXAPI_E_NO_SERVICE when the pipe cannot be
    // prepared or opened (also when an earlier Connect failed after opening
    // it, until Disconnect); the status of a failed version request; else
    // CheckVersion's answer, connected exactly when that is QXAPI_OK.
    virtual QxStatus Connect();
    // Closes the request pipe and drops the request mutex; always QXAPI_OK.
    virtual QxStatus Disconnect();
    // Command 7. *textLength gives the capacity of text in bytes and is set
    // to 0 at once. After a reply of the right size *out is written; an
    // error status is returned with nothing else written; otherwise the
    // text's length n (without terminator) goes to *textLength and, when
    // n < capacity, the text and its terminator to text, else the result
    // is QXAPI_E_BUF_TOO_SMALL and text is untouched. name: at most 49
    // characters, else QXAPI_E_BUF_TOO_SMALL without sending.
    virtual QxStatus Command7(int first, int second, int third, const char* name, int index,
                              char* text, int* textLength, int* out);
    // Command 1: an identifier and two outputs for a name (at most 49
    // characters, else QXAPI_E_BUF_TOO_SMALL without sending) and four
    // integers.
    virtual QxStatus Command1(const char* name, int first, int second, int third, int index,
                              uint64_t* id, int* out1, int* out2);
    // Command 0, the service's version. Needs the request mutex (Connect
    // makes it), not the connection: QXAPI_E_NOT_INIT without it.
    virtual QxStatus GetVersion(int* major, int* minor, int* patch, int* build);
    // Command 8: no outputs.
    virtual QxStatus Command8(uint64_t id);
    // Command 9: up to 256 data bytes. *dataLength gives the capacity of
    // data, 0 meaning 256. The reply's data length n is refused with
    // QXAPI_E_FAILED outside 0 to 256. Otherwise the n bytes are copied
    // unless the capacity is smaller (QXAPI_E_BUF_TOO_SMALL), and n is
    // written back either way. name: at most 7 characters.
    virtual QxStatus Command9(uint64_t id, int value, const char* name, void* data,
                              int* dataLength);
    // Command 10: sends length (0 to 256) data bytes; name: at most 7
    // characters. Either out of bounds: QXAPI_E_BUF_TOO_SMALL without sending.
    virtual QxStatus Command10(uint64_t id, int value, bool flag, const char* name,
                               const void* data, int length);

    // One exchange: request out, reply in, under the request mutex. On true
    // *reply is the reply's block (the caller frees it with free) and
    // *replyLength its size; on false they are null and 0, and the request
    // pipe has been closed and opened again.
    bool Transact(const void* request, int length, void** reply, int* replyLength);

private:
    class Reply;

    // Sends request (its command's size) and takes a reply of replyBytes.
    QxStatus Exchange(const uint8_t* request, int requestBytes, int replyBytes, Reply* reply);
    // Opens the request pipe by its name; false when that fails or its
    // server runs as another user than this one or the system.
    bool OpenRequestPipe();
    // Closes the request pipe and deletes the request mutex.
    void CloseRequestPipe();

    std::atomic<bool> connected_;
    IXpMutex* requestMutex_;
    // The event pipe's fields (stop flag, event mask, event pipe name, event
    // connection, event listener, accept thread, accept event) follow here
    // with the event pipe.
};

#endif
