#include "PipeStream.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace w32 {

namespace {

constexpr std::size_t kHeaderSize = 4;

}  // namespace

PipeStream::PipeStream(UniqueFd socket) : socket_(std::move(socket)) {}

void PipeStream::Fill(std::size_t until)
{
    std::uint8_t chunk[65536];
    while (!peerGone_ && held_ < until) {
        const ssize_t got = recv(socket_.Get(), chunk, sizeof(chunk), MSG_DONTWAIT);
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
            const std::size_t part = std::min(len, message.size - message.data.size());
            message.data.insert(message.data.end(), bytes, bytes + part);
            available_ += part;
            held_ += part;
            bytes += part;
            len -= part;
            continue;
        }
        header_[headerHave_++] = *bytes++;
        --len;
        if (headerHave_ == kHeaderSize) {
            Message message;
            message.size = static_cast<std::uint32_t>(header_[0]) |
                           static_cast<std::uint32_t>(header_[1]) << 8 |
                           static_cast<std::uint32_t>(header_[2]) << 16 |
                           static_cast<std::uint32_t>(header_[3]) << 24;
            messages_.push_back(std::move(message));
            held_ += kHeaderSize;
            headerHave_ = 0;
        }
    }
}

void PipeStream::PeerClosed()
{
    peerGone_ = true;
    headerHave_ = 0;
    if (!messages_.empty() && !messages_.back().Complete()) {
        const Message& cut = messages_.back();
        available_ -= cut.Ready();
        held_ -= cut.data.size() + kHeaderSize;
        messages_.pop_back();
    }
}

void PipeStream::PopFront()
{
    held_ -= messages_.front().data.size() + kHeaderSize;
    messages_.pop_front();
}

void PipeStream::DropReadMessages()
{
    while (!messages_.empty() && messages_.front().Complete() && messages_.front().Left() == 0)
        PopFront();
}

bool PipeStream::MessageReady(DWORD len) const
{
    if (messages_.empty()) return false;
    const Message& message = messages_.front();
    return message.Ready() >= std::min<std::size_t>(message.Left(), len);
}

DWORD PipeStream::TakeMessage(void* buffer, DWORD len, bool* more)
{
    Message& message = messages_.front();
    const std::size_t part = std::min<std::size_t>(message.Left(), len);
    if (part > 0) std::memcpy(buffer, message.data.data() + message.taken, part);
    message.taken += part;
    available_ -= part;
    *more = message.Left() > 0;
    if (!*more) PopFront();
    return static_cast<DWORD>(part);
}

DWORD PipeStream::TakeBytes(void* buffer, DWORD len)
{
    auto* out = static_cast<std::uint8_t*>(buffer);
    std::size_t done = 0;
    DropReadMessages();
    while (done < len && !messages_.empty() && messages_.front().Ready() > 0) {
        Message& message = messages_.front();
        const std::size_t part = std::min<std::size_t>(message.Ready(), len - done);
        std::memcpy(out + done, message.data.data() + message.taken, part);
        message.taken += part;
        available_ -= part;
        done += part;
        DropReadMessages();
    }
    return static_cast<DWORD>(done);
}

DWORD PipeStream::Peek(void* buffer, DWORD len, bool messageMode, DWORD* leftInMessage) const
{
    auto* out = static_cast<std::uint8_t*>(buffer);
    std::size_t done = 0;
    *leftInMessage = 0;
    for (const Message& message : messages_) {
        const std::size_t part = std::min<std::size_t>(message.Ready(), len - done);
        if (part > 0) std::memcpy(out + done, message.data.data() + message.taken, part);
        done += part;
        if (messageMode) {
            *leftInMessage = static_cast<DWORD>(message.Left() - part);
            break;
        }
        if (done == len || !message.Complete()) break;
    }
    return static_cast<DWORD>(done);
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
