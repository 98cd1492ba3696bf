// The message framing, with a raw server end of the pipe on the other side.
#include "svc/PipeMessenger.h"

#include "xp/Xp.h"

#include "testing/PipeTestDirectory.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kLongMs = 20000;
using Bytes = std::vector<uint8_t>;

class PipeMessengerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(listener_->Create(name_.c_str()), QXAPI_OK);
        IXpPipeConnection* server = nullptr;
        QxStatus waited = QXAPI_E_FAILED;
        std::thread accept([&] { waited = listener_->WaitConnect(&server); });
        ASSERT_TRUE(messenger_.Init());
        bool opened = false;
        // The listener's instance may not exist yet.
        for (DWORD start = GetTickCount(); !opened && GetTickCount() - start < DWORD(kLongMs);
             Sleep(1))
            opened = messenger_.Open(name_.c_str());
        accept.join();
        ASSERT_TRUE(opened);
        ASSERT_EQ(waited, QXAPI_OK);
        server_.reset(server);
    }

    // One message as the server end reads it: the header's bytes, then the
    // body (a message of its own on the pipe).
    Bytes ServerReads(int bytes)
    {
        Bytes data(static_cast<size_t>(bytes));
        EXPECT_EQ(server_->Read(data.data(), bytes, kLongMs), QXAPI_OK);
        return data;
    }

    void ServerWrites(const Bytes& data)
    {
        ASSERT_EQ(server_->Write(data.data(), static_cast<int>(data.size()), kLongMs), QXAPI_OK);
    }

    PipeTestDirectory directory_;
    const std::string name_ = directory_.UniqueName("messenger");
    std::unique_ptr<IXpPipeListener> listener_{Xp::Instance()->NewPipeListener()};
    std::unique_ptr<IXpPipeConnection> server_;
    PipeMessenger messenger_;
};

Bytes Pattern(size_t size)
{
    Bytes body(size);
    for (size_t i = 0; i < size; ++i) body[i] = static_cast<uint8_t>(i * 7 + 1);
    return body;
}

TEST_F(PipeMessengerTest, SendTakesTheLongHeaderFrom65535Bytes)
{
    struct Case { int length; Bytes header; };
    const Case cases[] = {
        {1, {0x01, 0x00}},
        {300, {0x2C, 0x01}},
        {65534, {0xFE, 0xFF}},
        {65535, {0xFF, 0xFF, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00}},
        {70000, {0xFF, 0xFF, 0x00, 0x00, 0x70, 0x11, 0x01, 0x00}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        const Bytes body = Pattern(static_cast<size_t>(c.length));
        std::future<bool> sent = std::async(std::launch::async, [&] {
            return messenger_.Send(body.data(), c.length);
        });
        EXPECT_EQ(ServerReads(static_cast<int>(c.header.size())), c.header);
        EXPECT_EQ(ServerReads(c.length), body);
        ASSERT_EQ(sent.wait_for(std::chrono::milliseconds(kLongMs)), std::future_status::ready);
        EXPECT_TRUE(sent.get());
    }
}

TEST_F(PipeMessengerTest, AnEmptyMessageIsItsHeaderAlone)
{
    ASSERT_TRUE(messenger_.Send(nullptr, 0));
    ASSERT_TRUE(messenger_.Send("x", 1));
    EXPECT_EQ(ServerReads(2), (Bytes{0x00, 0x00}));
    EXPECT_EQ(ServerReads(2), (Bytes{0x01, 0x00}));
    EXPECT_EQ(ServerReads(1), (Bytes{'x'}));
}

TEST_F(PipeMessengerTest, SendRefusesWhatNoPeerWouldTake)
{
    EXPECT_FALSE(messenger_.Send("x", -1));
    EXPECT_FALSE(messenger_.Send(nullptr, 1));
    const Bytes huge(PipeMessenger::kMaxMessageBytes + 1);
    EXPECT_FALSE(messenger_.Send(huge.data(), static_cast<int>(huge.size())));
    // Nothing went out.
    char byte = 0;
    EXPECT_EQ(server_->Read(&byte, 1, 0), QXAPI_E_TIMEOUT);
}

TEST_F(PipeMessengerTest, ReceiveReadsEitherHeader)
{
    struct Case { const char* name; Bytes header; size_t length; };
    const Case cases[] = {
        {"short", {0x05, 0x00}, 5},
        {"short, empty", {0x00, 0x00}, 0},
        {"long, bytes 2 and 3 ignored", {0xFF, 0xFF, 0xAB, 0xCD, 0x03, 0x00, 0x00, 0x00}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes body = Pattern(c.length);
        Bytes framed = c.header;
        framed.insert(framed.end(), body.begin(), body.end());
        // A message larger than the pipe's buffer is written only while it
        // is read.
        std::future<void> written = std::async(std::launch::async, [&] { ServerWrites(framed); });
        void* message = nullptr;
        int length = -1;
        const bool received = messenger_.Receive(&message, &length, kLongMs);
        ASSERT_EQ(written.wait_for(std::chrono::milliseconds(kLongMs)), std::future_status::ready);
        ASSERT_TRUE(received);
        ASSERT_NE(message, nullptr);
        EXPECT_EQ(length, static_cast<int>(c.length));
        EXPECT_EQ(Bytes(static_cast<uint8_t*>(message), static_cast<uint8_t*>(message) + length),
                  body);
        std::free(message);
    }
}

Bytes LongHeader(uint32_t n)
{
    Bytes header = {0xFF, 0xFF, 0x00, 0x00};
    for (int i = 0; i < 4; ++i) header.push_back(uint8_t(n >> (8 * i)));
    return header;
}

// A peer announcing more than any message of ours gets no allocation and no
// read of its body: the exchange fails, the caller's pointer stays null and
// what followed the header is still there to read.
TEST_F(PipeMessengerTest, ReceiveRefusesLongHeadersAboveTheMaximum)
{
    const uint32_t max = PipeMessenger::kMaxMessageBytes;
    for (uint32_t n : {max + 1, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(n);
        Bytes framed = LongHeader(n);
        framed.insert(framed.end(), {0x03, 0x00, 'a', 'b', 'c'});
        ServerWrites(framed);
        void* message = &message;
        int length = -1;
        EXPECT_FALSE(messenger_.Receive(&message, &length, kLongMs));
        EXPECT_EQ(message, nullptr);
        EXPECT_EQ(length, 0);
        ASSERT_TRUE(messenger_.Receive(&message, &length, kLongMs));
        EXPECT_EQ(Bytes(static_cast<uint8_t*>(message), static_cast<uint8_t*>(message) + length),
                  (Bytes{'a', 'b', 'c'}));
        std::free(message);
    }
}

// Long bodies, each written as the messenger sends one (header, then the
// body in one write), come whole through a pipe whose buffers hold far less.
TEST_F(PipeMessengerTest, ReceiveTakesLongBodiesUpToTheMaximum)
{
    for (const uint32_t n : {0xFFFFu, 200000u, uint32_t(PipeMessenger::kMaxMessageBytes)}) {
        SCOPED_TRACE(n);
        const Bytes body = Pattern(n);
        std::future<void> written = std::async(std::launch::async, [&] {
            ServerWrites(LongHeader(n));
            ServerWrites(body);
        });
        void* message = nullptr;
        int length = 0;
        const bool received = messenger_.Receive(&message, &length, kLongMs);
        ASSERT_EQ(written.wait_for(std::chrono::milliseconds(kLongMs)), std::future_status::ready);
        ASSERT_TRUE(received);
        EXPECT_EQ(length, static_cast<int>(n));
        EXPECT_TRUE(std::memcmp(message, body.data(), n) == 0);
        std::free(message);
    }
}

TEST_F(PipeMessengerTest, ReceiveGivesUpOnAMissingHeaderOrBody)
{
    void* message = &message;
    int length = -1;
    EXPECT_FALSE(messenger_.Receive(&message, &length, 0));
    EXPECT_EQ(message, nullptr);
    EXPECT_EQ(length, 0);

    // A header whose body never comes: the body's 500 ms hold, whatever the
    // caller's time-out.
    ServerWrites({0x04, 0x00});
    message = &message;
    EXPECT_FALSE(messenger_.Receive(&message, &length, -1));
    EXPECT_EQ(message, nullptr);
}

// The client end is not overlapped; a Receive waiting without limit must
// still end when another thread aborts, and so must every later one until
// Init.
TEST_F(PipeMessengerTest, AbortEndsAReceiveThatWaitsWithoutLimit)
{
    std::future<bool> received = std::async(std::launch::async, [&] {
        void* message = nullptr;
        int length = 0;
        const bool got = messenger_.Receive(&message, &length, -1);
        std::free(message);
        return got;
    });
    // Still waiting after a while; the abort then comes while it waits (or,
    // on a slow machine, before it began, which must end it all the same).
    EXPECT_EQ(received.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    messenger_.Abort();
    ASSERT_EQ(received.wait_for(std::chrono::milliseconds(kLongMs)), std::future_status::ready);
    EXPECT_FALSE(received.get());

    ServerWrites({0x01, 0x00, 'y'});
    void* message = nullptr;
    int length = 0;
    EXPECT_FALSE(messenger_.Receive(&message, &length, kLongMs));
    EXPECT_FALSE(messenger_.Send("z", 1));
    ASSERT_TRUE(messenger_.Init());
    ASSERT_TRUE(messenger_.Receive(&message, &length, kLongMs));
    EXPECT_EQ(length, 1);
    std::free(message);
}

TEST_F(PipeMessengerTest, OpenOnAnOpenPipeFailsAndKeepsIt)
{
    EXPECT_FALSE(messenger_.Open(name_.c_str()));
    ASSERT_TRUE(messenger_.Send("k", 1));
    EXPECT_EQ(ServerReads(2), (Bytes{0x01, 0x00}));
}

TEST_F(PipeMessengerTest, FlushDropsWhatWaits)
{
    ServerWrites({0x01, 0x00, 'a'});
    Sleep(50);  // let the bytes reach the client; a flush drops only what is there
    messenger_.Flush();
    ServerWrites({0x01, 0x00, 'b'});
    void* message = nullptr;
    int length = 0;
    ASSERT_TRUE(messenger_.Receive(&message, &length, kLongMs));
    EXPECT_EQ(*static_cast<char*>(message), 'b');
    std::free(message);
}

}  // namespace
