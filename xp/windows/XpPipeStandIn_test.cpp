// The pipe classes on the Linux stand-in, seen from a plain socket that knows
// only the framing documented in win32/README.md.
#include "xp/windows/XpPipeConnectionWindows.h"
#include "xp/windows/XpPipeListenerWindows.h"

#include "testing/PipeTestDirectory.h"
#include "testing/Watchdog.h"

#include <w32sim/w32sim.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kLongMs = 20000;

// A client written from the framing alone: a socket named after the pipe in
// the pipe directory, one request byte and one verdict byte, then messages as
// a 4-byte little-endian length and the bytes. Its receives give up after
// kHangMs, so a server that stops answering fails the test instead of hanging
// it.
class PlainClient {
public:
    explicit PlainClient(const std::string& socketPath) : fd_(socket(AF_UNIX, SOCK_STREAM, 0))
    {
        const timeval bound{static_cast<time_t>(qxtest::kHangMs / 1000), 0};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof(bound));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, socketPath.c_str(), sizeof(address.sun_path) - 1);
        connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    }
    ~PlainClient() { Close(); }
    bool Connected() const { return connected_; }
    void Close()
    {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }
    std::uint8_t Open()
    {
        const std::uint8_t request = 1;
        std::uint8_t verdict = 0xff;
        if (send(fd_, &request, 1, 0) != 1 || recv(fd_, &verdict, 1, MSG_WAITALL) != 1) return 0xff;
        return verdict;
    }
    static std::string Header(std::uint32_t size)
    {
        std::string header;
        for (int i = 0; i < 4; ++i) header.push_back(static_cast<char>(size >> (8 * i)));
        return header;
    }
    void SendRaw(const std::string& bytes)
    {
        ASSERT_EQ(send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size()));
    }
    void Send(const std::vector<std::string>& messages)
    {
        std::string bytes;
        for (const std::string& message : messages)
            bytes += Header(static_cast<std::uint32_t>(message.size())) + message;
        SendRaw(bytes);
    }
    std::string Receive()
    {
        std::uint8_t header[4] = {};
        if (recv(fd_, header, 4, MSG_WAITALL) != 4) return "<closed>";
        const std::uint32_t size =
            header[0] | header[1] << 8 | header[2] << 16 | std::uint32_t(header[3]) << 24;
        std::string message(size, '\0');
        if (size > 0 && recv(fd_, &message[0], size, MSG_WAITALL) != ssize_t(size))
            return "<short>";
        return message;
    }

private:
    int fd_;
    bool connected_ = false;
};

class XpPipeStandIn : public ::testing::Test {
protected:
    // The name is plain (lower case, safe characters): its file is the name.
    std::string SocketPath() const { return directory_.Directory() + "/" + name_; }

    // Connects plain to a server end handed out by listener_, into conn_.
    void Accept(std::unique_ptr<PlainClient>& plain)
    {
        ASSERT_EQ(listener_.Create(name_.c_str()), QXAPI_OK);
        IXpPipeConnection* accepted = nullptr;
        QxStatus waited = QXAPI_E_FAILED;
        qxtest::TestThread accept(
            "the listener's wait for a client", [&] { waited = listener_.WaitConnect(&accepted); },
            [&] { listener_.Abort(); });
        struct stat info {};
        for (DWORD start = GetTickCount(); stat(SocketPath().c_str(), &info) != 0; Sleep(1))
            ASSERT_LT(GetTickCount() - start, DWORD(kLongMs)) << "the listener did not listen";
        plain = std::make_unique<PlainClient>(SocketPath());
        ASSERT_TRUE(plain->Connected());
        EXPECT_EQ(plain->Open(), 1);
        accept.Join();
        ASSERT_EQ(waited, QXAPI_OK);
        conn_.reset(accepted);
    }

    PipeTestDirectory directory_;
    const std::string name_ = directory_.UniqueName("standin");
    XpPipeListenerWindows listener_;
    std::unique_ptr<IXpPipeConnection> conn_;
};

TEST_F(XpPipeStandIn, APlainSocketSpeaksToAListenerByTheDocumentedFraming)
{
    std::unique_ptr<PlainClient> plain;
    ASSERT_NO_FATAL_FAILURE(Accept(plain));

    plain->Send({"hello", "", "ab"});
    char buffer[8] = {};
    ASSERT_EQ(conn_->Read(buffer, 5, kLongMs), QXAPI_OK);
    EXPECT_EQ(std::string(buffer, 5), "hello");
    ASSERT_EQ(conn_->Read(buffer, 0, kLongMs), QXAPI_OK);  // the empty message
    ASSERT_EQ(conn_->Read(buffer, 2, kLongMs), QXAPI_OK);
    EXPECT_EQ(std::string(buffer, 2), "ab");

    ASSERT_EQ(conn_->Write("world!", 6, kLongMs), QXAPI_OK);
    ASSERT_EQ(conn_->Write("", 0, kLongMs), QXAPI_OK);
    EXPECT_EQ(plain->Receive(), "world!");
    EXPECT_EQ(plain->Receive(), "");

    // A second client finds the only instance busy.
    PlainClient second(SocketPath());
    ASSERT_TRUE(second.Connected());
    EXPECT_EQ(second.Open(), 0);
}

// A message far longer than the server end's receive limit, whose second
// part comes only after the first has been read, is read to its end in
// pieces with a time-out, and the client's close is seen after it.
TEST_F(XpPipeStandIn, ALongMessageThatArrivesInPartsIsReadToItsEndWithATimeOut)
{
    std::unique_ptr<PlainClient> plain;
    ASSERT_NO_FATAL_FAILURE(Accept(plain));
    constexpr std::uint32_t kSize = 200000;
    constexpr int kPiece = 65536;
    std::string message(kSize, '\0');
    for (std::uint32_t i = 0; i < kSize; ++i) message[i] = static_cast<char>(i % 253);

    plain->SendRaw(PlainClient::Header(kSize) + message.substr(0, kPiece));
    std::string received(kSize, '\0');
    ASSERT_EQ(conn_->Read(&received[0], kPiece, 3000), QXAPI_OK);
    plain->SendRaw(message.substr(kPiece));
    for (std::uint32_t at = kPiece; at < kSize; at += kPiece) {
        const int piece = static_cast<int>(std::min<std::uint32_t>(kPiece, kSize - at));
        ASSERT_EQ(conn_->Read(&received[at], piece, 3000), QXAPI_OK) << "at byte " << at;
    }
    EXPECT_TRUE(received == message);

    plain->Close();
    char byte = 0;
    EXPECT_EQ(conn_->Read(&byte, 1, 3000), QXAPI_E_FAILED);
}

// Many more clients than the server's connection queue holds open the pipe
// at once while the server takes them one by one, with one instance listening
// at a time: each finds the pipe busy or the queue full, waits its turn and
// gets through, none is dropped.
TEST_F(XpPipeStandIn, ABurstOfClientsAllGetThroughOneListeningInstance)
{
    constexpr int kClients = 500;
    // Each client's socket, and the server's end of each.
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_cur < 4 * kClients) {
        limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 4 * kClients);
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
    }
    if (limit.rlim_cur < 4 * kClients) GTEST_SKIP() << "too few descriptors allowed";
    ASSERT_EQ(listener_.Create(name_.c_str()), QXAPI_OK);
    int served = 0;
    qxtest::TestThread server(
        "the server's loop",
        [&] {
            // The last connection is closed only once the next has come, so
            // that an instance is always there and the pipe never vanishes.
            std::unique_ptr<IXpPipeConnection> last;
            for (; served < kClients; ++served) {
                IXpPipeConnection* conn = nullptr;
                if (listener_.WaitConnect(&conn) != QXAPI_OK) return;
                last.reset(conn);
            }
        },
        [&] { listener_.Abort(); });
    struct stat info {};
    for (DWORD start = GetTickCount(); stat(SocketPath().c_str(), &info) != 0; Sleep(1))
        ASSERT_LT(GetTickCount() - start, DWORD(kLongMs)) << "the listener did not listen";

    std::vector<QxStatus> opened(kClients, QXAPI_E_FAILED);
    // Kept open to the end: a client that came and went before the server's
    // connect would fail that connect.
    std::vector<XpPipeConnectionWindows> ends(kClients);
    {
        // Ten waits of a second each bound every client's Open.
        qxtest::Watchdog bound("the clients' opens", {}, 3 * kLongMs);
        std::promise<void> start;
        const std::shared_future<void> go = start.get_future().share();
        std::vector<std::thread> clients;
        for (int i = 0; i < kClients; ++i) {
            clients.emplace_back([&, i] {
                go.wait();
                opened[i] = ends[i].Init();
                if (opened[i] == QXAPI_OK) opened[i] = ends[i].Open(name_.c_str());
            });
        }
        start.set_value();
        for (std::thread& client : clients) client.join();
    }
    server.Join();
    EXPECT_EQ(served, kClients);
    EXPECT_EQ(std::count(opened.begin(), opened.end(), QXAPI_OK), kClients);
}

// A server written from the framing alone that stops in the middle of a
// message and keeps the connection open. A client's read with a time-out
// ends by it, and an abort ends one that waits longer, as on the platform,
// where a message enters the pipe whole or not at all: a whole message ahead
// of the cut one is read at once, short of what the read asked for, and the
// reads after it find nothing more.
struct CutMessage {
    const char* what;
    std::uint32_t whole;      // bytes of a whole message sent before it
    std::uint32_t announced;  // the cut message's length
    std::uint32_t sent;       // the bytes of it that come
    int readBytes;
    std::vector<QxStatus> reads;  // the outcomes of reads with a time-out
};

TEST_F(XpPipeStandIn, AClientReadOfAMessageCutShortEndsAtItsTimeOutOrAnAbort)
{
    const CutMessage cases[] = {
        {"a message cut short", 0, 100, 10, 100, {QXAPI_E_TIMEOUT}},
        {"a whole message ahead of one cut short", 10, 100, 10, 100,
         {QXAPI_E_IO_FAILED, QXAPI_E_TIMEOUT}},
    };
    for (const CutMessage& row : cases) {
        SCOPED_TRACE(row.what);
        ::unlink(SocketPath().c_str());
        const int listening = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(listening, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, SocketPath().c_str(), sizeof(address.sun_path) - 1);
        ASSERT_EQ(bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        ASSERT_EQ(listen(listening, 1), 0);
        std::atomic<int> served{-1};
        const auto hangUp = [&] { shutdown(served.load(), SHUT_RDWR); };
        XpPipeConnectionWindows client;
        ASSERT_EQ(client.Init(), QXAPI_OK);
        {
            qxtest::TestThread server(
                "the plain server",
                [&] {
                    served = accept(listening, nullptr, nullptr);
                    std::uint8_t request = 0;
                    const std::uint8_t verdict = 1;
                    std::string part;
                    if (row.whole > 0)
                        part = PlainClient::Header(row.whole) + std::string(row.whole, 'w');
                    part += PlainClient::Header(row.announced) + std::string(row.sent, 'x');
                    EXPECT_EQ(recv(served, &request, 1, MSG_WAITALL), 1);
                    EXPECT_EQ(send(served, &verdict, 1, MSG_NOSIGNAL), 1);
                    EXPECT_EQ(send(served, part.data(), part.size(), MSG_NOSIGNAL),
                              ssize_t(part.size()));
                },
                [&] { shutdown(listening, SHUT_RDWR); });
            ASSERT_EQ(client.Open(name_.c_str()), QXAPI_OK);
        }
        std::vector<char> buffer(static_cast<std::size_t>(row.readBytes));
        for (const QxStatus expected : row.reads) {
            QxStatus read = QXAPI_OK;
            {
                qxtest::TestThread reader(
                    "a read with a time-out",
                    [&] { read = client.Read(buffer.data(), row.readBytes, 1000); }, hangUp);
            }
            EXPECT_EQ(read, expected);
        }

        // Told once the reader has begun to wait, so the abort comes during
        // the read.
        std::atomic<std::thread::id> readerThread{};
        std::atomic<bool> waiting{false};
        w32sim::SetWaitHook([&](DWORD) {
            if (std::this_thread::get_id() == readerThread.load()) waiting = true;
        });
        QxStatus read = QXAPI_OK;
        {
            qxtest::TestThread reader(
                "a read that is aborted",
                [&] {
                    readerThread = std::this_thread::get_id();
                    read = client.Read(buffer.data(), row.readBytes, kLongMs);
                },
                hangUp);
            for (DWORD start = GetTickCount(); !waiting.load(); Sleep(1))
                ASSERT_LT(GetTickCount() - start, DWORD(kLongMs)) << "the read did not wait";
            EXPECT_EQ(client.Abort(), QXAPI_OK);
        }
        w32sim::SetWaitHook(nullptr);
        EXPECT_EQ(read, QXAPI_E_ABORTED);
        client.Close();
        close(served);
        close(listening);
    }
}

}  // namespace
