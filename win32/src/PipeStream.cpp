#include "PipeStream.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace w32 {

namespace {

constexpr std::size_t kHeaderSize = 4;
// At most this much is taken from the socket at a time.
constexpr std::size_t kReceiveChunk = 65536;

}  // namespace

PipeStream::PipeStream(UniqueFd socket, bool messageMode, std::size_t receiveLimit)
    : socket_(std::move(socket)), messageMode_(messageMode), receiveLimit_(receiveLimit)
{
}

std::size_t PipeStream::Held() const { return Available() + kHeaderSize * messages_.size(); }

std::size_t PipeStream::Target(std::optional<DWORD> read) const
{
    // A read that waits must be able to complete, so the stream makes room
    // for what it asks: in message mode its part of the front message; in
    // byte mode all of it, besides a header's worth for each message held
    // and the one that may come next.
    if (!read) return receiveLimit_;
    std::size_t needed = kHeaderSize * (messages_.size() + 1) + *read;
    if (messageMode_) {
        if (messages_.empty()) return receiveLimit_;
        needed = kHeaderSize + std::min<std::size_t>(*read, messages_.front().Left());
    }
    return std::max(receiveLimit_, needed);
}

bool PipeStream::WantsData(std::optional<DWORD> read) const
{
    return !peerGone_ && Held() < Target(read);
}

void PipeStream::Fill(std::optional<DWORD> read)
{
    std::uint8_t chunk[kReceiveChunk];
    while (WantsData(read)) {
        // No more than there is room for: the rest waits in the socket.
        const std::size_t room = std::min(sizeof(chunk), Target(read) - Held());
        const ssize_t got = recv(socket_.Get(), chunk, room, MSG_DONTWAIT);
        if (got > 0) {
            Receive(chunk, static_cast<std::size_t>(got));
        } else if (got < 0 && errno == EINTR) {
            continue;
        } else if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return;
        } else {
            PeerClosed();
        }
    }
}

void PipeStream::Receive(const std::uint8_t* bytes, std::size_t len)
{
    while (len > 0) {
        if (!messages_.empty() && !messages_.back().Complete()) {
            Message& message = messages_.back();
            const std::size_t part = std::min<std::size_t>(len, message.size - message.received);
            Append(bytes, part);
            message.received += static_cast<std::uint32_t>(part);
            bytes += part;
            len -= part;
            continue;
        }
        header_[headerHave_++] = *bytes++;
        --len;
        if (headerHave_ == kHeaderSize) {
            StartMessage(static_cast<std::uint32_t>(header_[0]) |
                         static_cast<std::uint32_t>(header_[1]) << 8 |
                         static_cast<std::uint32_t>(header_[2]) << 16 |
                         static_cast<std::uint32_t>(header_[3]) << 24);
            headerHave_ = 0;
        }
    }
}

void PipeStream::StartMessage(std::uint32_t size)
{
    // An empty message carries nothing for a byte-mode reader.
    if (!messageMode_ && size == 0) return;
    Message message;
    message.size = size;
    messages_.push_back(message);
}

void PipeStream::Append(const std::uint8_t* bytes, std::size_t len)
{
    // Bytes already read are dropped before the buffer would grow for them.
    if (begin_ > 0 && buffer_.size() + len > buffer_.capacity()) {
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(begin_));
        begin_ = 0;
    }
    buffer_.insert(buffer_.end(), bytes, bytes + len);
}

void PipeStream::Consume(std::size_t len)
{
    begin_ += len;
    shown_ -= std::min(shown_, len);
    if (begin_ == buffer_.size()) {
        buffer_.clear();
        begin_ = 0;
    }
    // A buffer that grew for one long read is given back once it is mostly
    // empty, so what stays taken is in the measure of the receive limit.
    if (buffer_.capacity() > 2 * receiveLimit_ && Available() <= buffer_.capacity() / 4) {
        std::vector<std::uint8_t> kept(buffer_.begin() + static_cast<std::ptrdiff_t>(begin_),
                                       buffer_.end());
        buffer_.swap(kept);
        begin_ = 0;
    }
}

void PipeStream::PeerClosed()
{
    peerGone_ = true;
    headerHave_ = 0;
    if (!messages_.empty() && !messages_.back().Complete()) {
        // The cut message is the last one, so its unread bytes end the buffer.
        buffer_.resize(buffer_.size() - messages_.back().Ready());
        messages_.pop_back();
        shown_ = std::min<std::size_t>(shown_, Available());
        if (begin_ == buffer_.size()) {
            buffer_.clear();
            begin_ = 0;
        }
    }
}

void PipeStream::DropReadMessages()
{
    while (!messages_.empty() && messages_.front().Complete() && messages_.front().Left() == 0)
        messages_.pop_front();
}

bool PipeStream::MessageArriving() const
{
    return !messages_.empty() && messages_.back().received > 0 && !messages_.back().Complete();
}

std::size_t PipeStream::Settled() const
{
    return Available() - (MessageArriving() ? messages_.back().Ready() : 0);
}

bool PipeStream::ReadReady(DWORD len) const
{
    if (!messageMode_)
        return Available() > 0 &&
               (Available() >= len || !MessageArriving() || (shown_ > 0 && Settled() > 0));
    if (messages_.empty()) return false;
    const Message& message = messages_.front();
    return message.Ready() >= std::min<std::size_t>(message.Left(), len);
}

DWORD PipeStream::Take(void* buffer, DWORD len, bool* more)
{
    *more = false;
    if (messageMode_) {
        Message& message = messages_.front();
        const std::size_t part = std::min<std::size_t>(message.Left(), len);
        if (part > 0) std::memcpy(buffer, buffer_.data() + begin_, part);
        Consume(part);
        message.taken += static_cast<std::uint32_t>(part);
        *more = message.Left() > 0;
        if (!*more) messages_.pop_front();
        return static_cast<DWORD>(part);
    }
    std::size_t part = std::min<std::size_t>(Available(), len);
    // Let through by the whole messages a peek showed: the one on its way
    // behind them is not in the pipe yet.
    if (part < len && MessageArriving()) part = Settled();
    if (part > 0) std::memcpy(buffer, buffer_.data() + begin_, part);
    Consume(part);
    for (std::size_t rest = part; rest > 0;) {
        Message& message = messages_.front();
        const std::size_t step = std::min(rest, message.Ready());
        message.taken += static_cast<std::uint32_t>(step);
        rest -= step;
        DropReadMessages();
    }
    return static_cast<DWORD>(part);
}

DWORD PipeStream::Visible() const
{
    if (!MessageArriving() || !WantsData(std::nullopt)) return Available();
    return Available() - static_cast<DWORD>(messages_.back().Ready());
}

DWORD PipeStream::ShowVisible()
{
    const DWORD visible = Visible();
    shown_ = std::max<std::size_t>(shown_, visible);
    return visible;
}

DWORD PipeStream::Peek(void* buffer, DWORD len, DWORD* leftInMessage) const
{
    *leftInMessage = 0;
    const DWORD visible = Visible();
    std::size_t part = std::min<std::size_t>(visible, len);
    if (messageMode_) {
        if (messages_.empty() || visible == 0) return 0;
        const Message& message = messages_.front();
        part = std::min(part, message.Ready());
        *leftInMessage = static_cast<DWORD>(message.Left() - part);
    }
    if (part > 0) std::memcpy(buffer, buffer_.data() + begin_, part);
    return static_cast<DWORD>(part);
}

std::size_t PipeStream::MemoryUse() const
{
    return buffer_.capacity() + messages_.size() * sizeof(Message);
}

std::vector<std::uint8_t> PipeStream::Frame(const void* data, DWORD len)
{
    std::vector<std::uint8_t> frame(kHeaderSize + len);
    for (std::size_t i = 0; i < kHeaderSize; ++i)
        frame[i] = static_cast<std::uint8_t>(len >> (8 * i));
    if (len > 0) std::memcpy(frame.data() + kHeaderSize, data, len);
    return frame;
}

long PipeStream::Send(const std::uint8_t* data, std::size_t len)
{
    if (sendFailed_) return -1;
    for (;;) {
        const ssize_t sent = send(socket_.Get(), data, len, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent >= 0) return static_cast<long>(sent);
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
        sendFailed_ = true;
        return -1;
    }
}

}  // namespace w32
