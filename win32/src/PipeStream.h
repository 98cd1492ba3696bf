#ifndef QX_W32_PIPESTREAM_H
#define QX_W32_PIPESTREAM_H

#include "UniqueFd.h"

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

namespace w32 {

// The connected socket of one pipe end and the messages received on it. On
// the socket every message is a 4-byte little-endian length followed by that
// many bytes. Received messages are read either one at a time (message mode)
// or as one stream of bytes (byte mode). Not thread-safe: its owner guards it.
//
// A read completes as on the platform, where a writer's whole message is in
// the pipe at once: a message-mode read once its part of the front message
// has arrived; a byte-mode read once it has all it asked for, or once the
// bytes it has end a message, so that it never returns part of a message
// that could have filled it. A byte-mode read also completes at once, with
// the whole messages there are, once a peek has shown them: on the platform
// they are in the pipe, and a read of them never waits for a message behind
// them that may never come whole (a peer that stops in the middle of one
// must not hold a reader that peeked before it read). A message that is
// still arriving cannot be told from one whose writer has stopped: a read
// that asks for more of it than has come waits for it, as a writer's whole
// message is in the pipe on the platform.
//
// What the stream holds for its reader stays within its receive limit, or
// within what the read that waits asks for if that is more: bytes are taken
// from the socket only while there is room, and bytes that have been read are
// released, so a peer cannot make the reader hold more by announcing or
// sending a longer message.
class PipeStream {
public:
    PipeStream(UniqueFd socket, bool messageMode, std::size_t receiveLimit);

    int Fd() const { return socket_.Get(); }

    // Receives what the socket holds, without blocking, while WantsData(read).
    // read is the length of the read that waits at the front, if any.
    void Fill(std::optional<DWORD> read);
    // Whether the stream has room for more: the peer is there and it holds
    // less than its receive limit, or less than the waiting read needs.
    bool WantsData(std::optional<DWORD> read) const;
    // The peer has closed (or the socket failed); a message it left
    // incomplete has been dropped.
    bool PeerGone() const { return peerGone_; }

    // Payload bytes received and not yet read.
    DWORD Available() const { return static_cast<DWORD>(buffer_.size() - begin_); }
    // What a peek shows of them: all but those of a message still arriving
    // while the stream has room for the rest of it. On the platform a
    // writer's whole message enters the pipe at once, so a reader never
    // finds the first bytes of one that has not been written yet; a peer
    // that stops in the middle of a message thus leaves a reader that polls
    // with nothing to read, not with a read that waits for ever. Once the
    // stream is full, the writer waits for the reader as it would on the
    // platform, and what has come shows.
    DWORD Visible() const;
    // Visible(), now shown to a peek: byte-mode reads complete at once with
    // the whole messages among these bytes until they have been read.
    DWORD ShowVisible();
    // A read of len bytes can complete now: in message mode the whole message,
    // or len bytes of it, have arrived; in byte mode len bytes have, or at
    // least one and the last of them ends a message, or a peek has shown
    // whole messages.
    bool ReadReady(DWORD len) const;
    // Reads what ReadReady allows: in message mode min(len, rest of the
    // message), *more telling that part of it stays for the next read; in
    // byte mode up to len of the bytes received, across messages, but none of
    // a message still arriving when len cannot be filled.
    DWORD Take(void* buffer, DWORD len, bool* more);
    // Copies of what is visible without reading; *leftInMessage is what the
    // current message holds beyond the copy (message mode only, 0 otherwise).
    DWORD Peek(void* buffer, DWORD len, DWORD* leftInMessage) const;
    // Bytes of memory taken by what has been received, to see it bounded.
    std::size_t MemoryUse() const;

    // One message as it goes on the socket.
    static std::vector<std::uint8_t> Frame(const void* data, DWORD len);
    // Sends what the socket takes without blocking: the bytes sent, or -1
    // once the socket has failed (the peer has gone).
    long Send(const std::uint8_t* data, std::size_t len);
    bool SendFailed() const { return sendFailed_; }

private:
    // The payload bytes of every queued message that have arrived and not
    // been read lie in buffer_ in message order, so a message's bytes are
    // always at the front when it is the one being read.
    struct Message {
        std::uint32_t size = 0;
        std::uint32_t received = 0;  // payload bytes arrived so far
        std::uint32_t taken = 0;     // payload bytes already read
        bool Complete() const { return received == size; }
        std::size_t Ready() const { return received - taken; }
        std::size_t Left() const { return size - taken; }
    };

    // What the stream may hold: see WantsData.
    std::size_t Target(std::optional<DWORD> read) const;
    // Bytes held for the reader: unread payload plus a header's worth for
    // each queued message, so that a flood of empty messages is bounded too.
    std::size_t Held() const;
    // Part of a message has arrived and the rest is still on its way.
    bool MessageArriving() const;
    // The unread bytes of whole messages: all but those of one arriving.
    std::size_t Settled() const;
    void Receive(const std::uint8_t* bytes, std::size_t len);
    void StartMessage(std::uint32_t size);
    void Append(const std::uint8_t* bytes, std::size_t len);
    // Drops len bytes from the front of buffer_ after they have been read.
    void Consume(std::size_t len);
    // Byte mode: drops the messages at the front that have been read whole.
    void DropReadMessages();
    void PeerClosed();

    UniqueFd socket_;
    const bool messageMode_;
    const std::size_t receiveLimit_;
    std::deque<Message> messages_;
    std::vector<std::uint8_t> buffer_;
    std::size_t begin_ = 0;  // the first unread byte of buffer_
    std::size_t shown_ = 0;  // unread bytes, from begin_, that a peek has shown
    std::uint8_t header_[4] = {};
    std::size_t headerHave_ = 0;
    bool peerGone_ = false;
    bool sendFailed_ = false;
};

}  // namespace w32

#endif
