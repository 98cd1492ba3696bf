#include "svc/PipeMessenger.h"

#include "xp/Xp.h"

#include <cstdint>
#include <cstdlib>

namespace {

constexpr int kShortHeaderBytes = 2;
constexpr int kLongHeaderBytes = 8;
constexpr uint32_t kLongHeaderEscape = 0xFFFF;
// Once its header is there, a body must follow within this time, whatever
// the caller's time-out.
constexpr int kBodyTimeoutMs = 500;
// The messenger's read without time limit waits in pieces of this length. Its
// connection is a client end, which is not overlapped: only a read with a
// time-out watches for Abort while it waits for data. Between the pieces
// nothing is lost, since no byte has been taken yet.
constexpr int kWaitPieceMs = 1000;

QxStatus ReadWaiting(IXpPipeConnection& connection, void* buf, int len, int timeoutMs,
                     bool inPieces)
{
    if (timeoutMs >= 0 || !inPieces) return connection.Read(buf, len, timeoutMs);
    for (;;) {
        const QxStatus read = connection.Read(buf, len, kWaitPieceMs);
        if (read != QXAPI_E_TIMEOUT) return read;
    }
}

// Reads the header; the body's length, or false.
bool ReadHeader(IXpPipeConnection& connection, int timeoutMs, bool inPieces, uint32_t* bodyBytes)
{
    uint8_t header[kLongHeaderBytes];
    if (ReadWaiting(connection, header, kShortHeaderBytes, timeoutMs, inPieces) != QXAPI_OK)
        return false;
    *bodyBytes = header[0] | header[1] << 8;
    if (*bodyBytes != kLongHeaderEscape) return true;
    if (ReadWaiting(connection, header + kShortHeaderBytes, kLongHeaderBytes - kShortHeaderBytes,
                    timeoutMs, inPieces) != QXAPI_OK)
        return false;
    // Bytes 2 and 3 carry nothing.
    *bodyBytes = header[4] | header[5] << 8 | header[6] << 16 | uint32_t(header[7]) << 24;
    return true;
}

}  // namespace

PipeMessenger::PipeMessenger()
    : initOnStart_(true), connection_(Xp::Instance()->NewPipeConnection())
{
}

PipeMessenger::~PipeMessenger() { delete connection_; }

void PipeMessenger::Flush() { connection_->Flush(); }

bool PipeMessenger::Open(const char* pipeName) { return connection_->Open(pipeName) == QXAPI_OK; }

void PipeMessenger::Close() { connection_->Close(); }

bool PipeMessenger::Init() { return !initOnStart_ || connection_->Init() == QXAPI_OK; }

bool PipeMessenger::Receive(void** message, int* length, int timeoutMs)
{
    return ReceiveFrom(*connection_, message, length, timeoutMs, true);
}

void PipeMessenger::Abort() { connection_->Abort(); }

bool PipeMessenger::ServerIsTrusted() { return connection_->CheckServerUser() == QXAPI_OK; }

bool PipeMessenger::Send(const void* message, int length)
{
    return SendOn(*connection_, message, length);
}

bool PipeMessenger::SendOn(IXpPipeConnection& connection, const void* message, int length)
{
    if (length < 0 || length > kMaxMessageBytes || (!message && length > 0)) return false;
    const uint32_t n = static_cast<uint32_t>(length);
    uint8_t header[kLongHeaderBytes] = {0xFF, 0xFF, 0, 0, uint8_t(n), uint8_t(n >> 8),
                                        uint8_t(n >> 16), uint8_t(n >> 24)};
    int headerBytes = kLongHeaderBytes;
    if (n < kLongHeaderEscape) {
        header[0] = uint8_t(n);
        header[1] = uint8_t(n >> 8);
        headerBytes = kShortHeaderBytes;
    }
    if (connection.Write(header, headerBytes, -1) != QXAPI_OK) return false;
    // An empty body is no write at all: on a message pipe, writing 0 bytes
    // would put an empty message in the reader's way.
    return n == 0 || connection.Write(message, length, kBodyTimeoutMs) == QXAPI_OK;
}

bool PipeMessenger::ReceiveOn(IXpPipeConnection& connection, void** message, int* length,
                              int timeoutMs)
{
    return ReceiveFrom(connection, message, length, timeoutMs, false);
}

bool PipeMessenger::ReceiveFrom(IXpPipeConnection& connection, void** message, int* length,
                                int timeoutMs, bool inPieces)
{
    if (!message || !length) return false;
    *message = nullptr;
    *length = 0;
    uint32_t n = 0;
    if (!ReadHeader(connection, timeoutMs, inPieces, &n)) return false;
    // The peer decides the length; more than any message of ours is a
    // broken or hostile peer, and the exchange has failed.
    if (n > static_cast<uint32_t>(kMaxMessageBytes)) return false;
    // At least one byte, so that an empty message is a block too.
    void* body = std::malloc(n > 0 ? n : 1);
    if (!body) return false;
    if (n > 0 && connection.Read(body, static_cast<int>(n), kBodyTimeoutMs) != QXAPI_OK) {
        std::free(body);
        return false;
    }
    *message = body;
    *length = static_cast<int>(n);
    return true;
}
