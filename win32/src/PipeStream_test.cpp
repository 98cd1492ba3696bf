// What a pipe end's stream holds while a peer sends more than its reader
// takes in at once.
#include "PipeStream.h"

#include "testing/Watchdog.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kLimit = 65536;
constexpr DWORD kReadSize = 65536;

// Sends everything, blocking; false once the other end has gone.
bool SendAll(int fd, const std::uint8_t* data, std::size_t len)
{
    while (len > 0) {
        const ssize_t sent = send(fd, data, len, MSG_NOSIGNAL);
        if (sent <= 0) return false;
        data += sent;
        len -= static_cast<std::size_t>(sent);
    }
    return true;
}

bool AwaitReadable(int fd)
{
    pollfd ready{fd, POLLIN, 0};
    return poll(&ready, 1, static_cast<int>(qxtest::kHangMs)) == 1;
}

// A peer announces a message of 4 GiB and streams 64 MiB of it; the reader
// takes it 64 KiB at a time. What the stream holds must stay in the measure
// of its receive limit, however much has gone through.
TEST(PipeStream, AHugeMessageStreamedThroughKeepsTheReadersMemoryBounded)
{
    for (const bool messageMode : {true, false}) {
        int ends[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
        w32::UniqueFd peer(ends[1]);
        w32::PipeStream stream(w32::UniqueFd(ends[0]), messageMode, kLimit);
        constexpr std::size_t kStreamed = 64u << 20;
        qxtest::TestThread sender(
            "the sending peer",
            [&] {
                const std::uint8_t header[4] = {0xff, 0xff, 0xff, 0xff};
                std::vector<std::uint8_t> chunk(1 << 20);
                if (!SendAll(peer.Get(), header, sizeof(header))) return;
                for (std::size_t sent = 0; sent < kStreamed; sent += chunk.size()) {
                    for (std::size_t i = 0; i < chunk.size(); ++i)
                        chunk[i] = static_cast<std::uint8_t>((sent + i) % 251);
                    if (!SendAll(peer.Get(), chunk.data(), chunk.size())) return;
                }
            },
            [&] { shutdown(stream.Fd(), SHUT_RDWR); });

        std::vector<std::uint8_t> buffer(kReadSize);
        std::size_t received = 0;
        std::size_t mostMemory = 0;
        while (received < kStreamed) {
            ASSERT_TRUE(AwaitReadable(stream.Fd())) << "the data stopped after " << received;
            stream.Fill(kReadSize);
            while (stream.ReadReady(kReadSize)) {
                bool more = false;
                const DWORD got = stream.Take(buffer.data(), kReadSize, &more);
                ASSERT_GT(got, 0u);
                ASSERT_EQ(buffer[got - 1], static_cast<std::uint8_t>((received + got - 1) % 251));
                EXPECT_EQ(more, messageMode);
                received += got;
                mostMemory = std::max(mostMemory, stream.MemoryUse());
            }
            mostMemory = std::max(mostMemory, stream.MemoryUse());
        }
        EXPECT_LE(mostMemory, 4 * kLimit) << (messageMode ? "message" : "byte") << " mode";
        sender.Join();
    }
}

// Lets the stream take in what the peer sent until it holds expectAvailable
// bytes for a read of read; false if it stops short, having no room for them.
bool FillUntil(w32::PipeStream& stream, DWORD read, std::size_t expectAvailable)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(qxtest::kHangMs);
    while (stream.Available() < expectAvailable) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        pollfd ready{stream.Fd(), POLLIN, 0};
        poll(&ready, 1, 10);
        stream.Fill(read);
    }
    return true;
}

std::vector<std::uint8_t> Framed(std::uint32_t size, const std::vector<std::uint8_t>& payload)
{
    // Sized once and filled in place: g++ 12 misreads the growth of a small
    // vector by insert() as a write out of bounds when optimising.
    std::vector<std::uint8_t> frame(4 + payload.size());
    for (int i = 0; i < 4; ++i) frame[i] = std::uint8_t(size >> (8 * i));
    std::copy(payload.begin(), payload.end(), frame.begin() + 4);
    return frame;
}

// A byte-mode read never returns part of a message that could have filled
// it, as on the platform, where a writer's message is in the pipe whole; the
// stream takes in what the read asks for, beyond its receive limit.
TEST(PipeStream, AByteModeReadWaitsForTheRestOfAMessageThatCanFillIt)
{
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    w32::UniqueFd peer(ends[1]);
    w32::PipeStream stream(w32::UniqueFd(ends[0]), false, kLimit);
    constexpr std::uint32_t kLarge = 3 * kLimit + 5;

    // "abc" whole, then the first part of the large message.
    auto sent = Framed(3, {'a', 'b', 'c'});
    const auto front = Framed(kLarge, std::vector<std::uint8_t>(kLimit, 0x5a));
    sent.insert(sent.end(), front.begin(), front.end());
    ASSERT_TRUE(SendAll(peer.Get(), sent.data(), sent.size()));
    ASSERT_TRUE(FillUntil(stream, kLarge + 3, 3 + kLimit));
    EXPECT_TRUE(stream.ReadReady(3 + kLimit)) << "a read that can be filled";
    EXPECT_FALSE(stream.ReadReady(kLarge + 100)) << "the large message is still on its way";

    const std::vector<std::uint8_t> rest(kLarge - kLimit, 0x5a);
    ASSERT_TRUE(SendAll(peer.Get(), rest.data(), rest.size()));
    ASSERT_TRUE(FillUntil(stream, kLarge + 100, 3 + kLarge)) << "no room for the read";
    ASSERT_TRUE(stream.ReadReady(kLarge + 100));
    std::vector<std::uint8_t> buffer(kLarge + 100);
    bool more = true;
    EXPECT_EQ(stream.Take(buffer.data(), kLarge + 100, &more), kLarge + 3);
    EXPECT_FALSE(more);
    EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + 3), "abc");
    EXPECT_EQ(buffer[kLarge + 2], 0x5a);
    EXPECT_EQ(stream.Available(), 0u);
}

// A peek shows a message only once it has come whole, as on the platform,
// where a writer's message enters the pipe at once: a peer that stops in the
// middle of one leaves nothing to read, not a read that waits for ever. A
// message that cannot come whole before the reader takes some shows as soon
// as it fills the stream.
TEST(PipeStream, APeekShowsAMessageOnlyOnceItHasComeWholeOrFillsTheStream)
{
    for (const bool messageMode : {true, false}) {
        SCOPED_TRACE(messageMode ? "message mode" : "byte mode");
        int ends[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
        w32::UniqueFd peer(ends[1]);
        w32::PipeStream stream(w32::UniqueFd(ends[0]), messageMode, kLimit);
        auto sent = Framed(3, {'a', 'b', 'c'});
        const auto cut = Framed(100, std::vector<std::uint8_t>(10, 'x'));
        sent.insert(sent.end(), cut.begin(), cut.end());
        ASSERT_TRUE(SendAll(peer.Get(), sent.data(), sent.size()));
        ASSERT_TRUE(FillUntil(stream, 1, 13));
        char buffer[200] = {};
        DWORD left = 0;
        EXPECT_EQ(stream.Visible(), 3u);
        EXPECT_EQ(stream.Peek(buffer, sizeof(buffer), &left), 3u);
        EXPECT_EQ(std::string(buffer, 3), "abc");
        bool more = false;
        ASSERT_EQ(stream.Take(buffer, 3, &more), 3u);
        EXPECT_EQ(stream.Visible(), 0u);
        EXPECT_EQ(stream.Peek(buffer, sizeof(buffer), &left), 0u);

        const std::vector<std::uint8_t> rest(90, 'y');
        ASSERT_TRUE(SendAll(peer.Get(), rest.data(), rest.size()));
        ASSERT_TRUE(FillUntil(stream, 1, 100));
        EXPECT_EQ(stream.Visible(), 100u);
        ASSERT_EQ(stream.Take(buffer, 100, &more), 100u);

        const auto large = Framed(2 * kLimit, std::vector<std::uint8_t>(kLimit, 'z'));
        ASSERT_TRUE(SendAll(peer.Get(), large.data(), large.size()));
        ASSERT_TRUE(FillUntil(stream, 1, kLimit - 4));
        EXPECT_EQ(stream.Visible(), stream.Available());
    }
}

// A byte-mode read never waits for a message behind whole ones that a peek
// has shown, as on the platform, where they are in the pipe: a peer that
// stops in the middle of a message must not hold a reader that peeked first.
// Such a read takes the whole messages and none of the one on its way. A
// message still arriving that fills the stream shows, yet a read of more of
// it than has come waits for it: its writer's whole message would be in the
// pipe.
TEST(PipeStream, AByteModeReadCompletesAtOnceWithTheWholeMessagesAPeekHasShown)
{
    char buffer[200] = {};
    bool more = false;
    {
        int ends[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
        w32::UniqueFd peer(ends[1]);
        w32::PipeStream stream(w32::UniqueFd(ends[0]), false, kLimit);
        auto sent = Framed(3, {'a', 'b', 'c'});
        const auto cut = Framed(100, std::vector<std::uint8_t>(10, 'x'));
        sent.insert(sent.end(), cut.begin(), cut.end());
        ASSERT_TRUE(SendAll(peer.Get(), sent.data(), sent.size()));
        ASSERT_TRUE(FillUntil(stream, 1, 13));
        EXPECT_FALSE(stream.ReadReady(100)) << "nothing shown yet";
        EXPECT_EQ(stream.ShowVisible(), 3u);
        ASSERT_TRUE(stream.ReadReady(100));
        ASSERT_EQ(stream.Take(buffer, 100, &more), 3u);
        EXPECT_EQ(std::string(buffer, 3), "abc");
        EXPECT_EQ(stream.ShowVisible(), 0u);
        EXPECT_FALSE(stream.ReadReady(100)) << "the cut message is not in the pipe";
    }
    {
        int ends[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
        w32::UniqueFd peer(ends[1]);
        w32::PipeStream stream(w32::UniqueFd(ends[0]), false, kLimit);
        const auto large = Framed(2 * kLimit, std::vector<std::uint8_t>(kLimit, 'z'));
        ASSERT_TRUE(SendAll(peer.Get(), large.data(), large.size()));
        ASSERT_TRUE(FillUntil(stream, 1, kLimit - 4));
        EXPECT_EQ(stream.ShowVisible(), kLimit - 4);
        EXPECT_TRUE(stream.ReadReady(kLimit - 4));
        EXPECT_FALSE(stream.ReadReady(2 * kLimit)) << "the large message is on its way";
    }
}

}  // namespace
