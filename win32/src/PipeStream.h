#ifndef QX_W32_PIPESTREAM_H
#define QX_W32_PIPESTREAM_H

#include "UniqueFd.h"

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

namespace w32 {

// The connected socket of one pipe end and the messages received on it. On
// the socket every message is a 4-byte little-endian length followed by that
// many bytes. Received messages are read either one at a time (message mode)
// or as one stream of bytes (byte mode). Not thread-safe: its owner guards it.
class PipeStream {
public:
    explicit PipeStream(UniqueFd socket);

    int Fd() const { return socket_.Get(); }

    // Receives what the socket holds, without blocking, until at least
    // `until` bytes are held (payload plus 4 per queued message).
    void Fill(std::size_t until);
    std::size_t Held() const { return held_; }
    // The peer has closed (or the socket failed); a message it left
    // incomplete has been dropped.
    bool PeerGone() const { return peerGone_; }

    // Payload bytes received and not yet read.
    DWORD Available() const { return static_cast<DWORD>(available_); }
    // Message mode: a read of len bytes can complete now (the whole message,
    // or len bytes of it, have arrived).
    bool MessageReady(DWORD len) const;
    // Message mode: reads min(len, rest of the message); *more tells that part
    // of the message stays for the next read.
    DWORD TakeMessage(void* buffer, DWORD len, bool* more);
    // Byte mode: reads up to len of the bytes received, across messages.
    DWORD TakeBytes(void* buffer, DWORD len);
    // Copies without reading; *leftInMessage is what the current message
    // holds beyond the copy (message mode only, 0 otherwise).
    DWORD Peek(void* buffer, DWORD len, bool messageMode, DWORD* leftInMessage) const;

    // One message as it goes on the socket.
    static std::vector<std::uint8_t> Frame(const void* data, DWORD len);
    // Sends what the socket takes without blocking: the bytes sent, or -1
    // once the socket has failed (the peer has gone).
    long Send(const std::uint8_t* data, std::size_t len);
    bool SendFailed() const { return sendFailed_; }

private:
    struct Message {
        std::uint32_t size = 0;
        std::vector<std::uint8_t> data;  // the part received so far
        std::size_t taken = 0;           // the part already read
        bool Complete() const { return data.size() == size; }
        std::size_t Ready() const { return data.size() - taken; }
        std::size_t Left() const { return size - taken; }
    };

    void Receive(const std::uint8_t* bytes, std::size_t len);
    void PopFront();
    // Byte mode: drops the messages at the front that have been read whole.
    void DropReadMessages();
    void PeerClosed();

    UniqueFd socket_;
    std::deque<Message> messages_;
    std::uint8_t header_[4] = {};
    std::size_t headerHave_ = 0;
    std::size_t available_ = 0;
    std::size_t held_ = 0;
    bool peerGone_ = false;
    bool sendFailed_ = false;
};

}  // namespace w32

#endif
