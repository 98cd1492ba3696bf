// The pipe classes on the Linux stand-in, seen from a plain socket that knows
// only the framing documented in win32/README.md.
#include "xp/windows/XpPipeConnectionWindows.h"
#include "xp/windows/XpPipeListenerWindows.h"

#include "testing/PipeTestDirectory.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kLongMs = 20000;

class XpPipeStandIn : public ::testing::Test {
protected:
    PipeTestDirectory directory_;
    const std::string name_ = directory_.UniqueName("standin");
};

// A client written from the framing alone: a socket named after the pipe in
// the pipe directory, one request byte and one verdict byte, then messages as
// a 4-byte little-endian length and the bytes.
class PlainClient {
public:
    explicit PlainClient(const std::string& socketPath) : fd_(socket(AF_UNIX, SOCK_STREAM, 0))
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, socketPath.c_str(), sizeof(address.sun_path) - 1);
        connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    }
    ~PlainClient() { close(fd_); }
    bool Connected() const { return connected_; }
    std::uint8_t Open()
    {
        const std::uint8_t request = 1;
        std::uint8_t verdict = 0xff;
        if (send(fd_, &request, 1, 0) != 1 || recv(fd_, &verdict, 1, MSG_WAITALL) != 1) return 0xff;
        return verdict;
    }
    void Send(const std::vector<std::string>& messages)
    {
        std::string bytes;
        for (const std::string& message : messages) {
            const auto size = static_cast<std::uint32_t>(message.size());
            for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>(size >> (8 * i)));
            bytes += message;
        }
        ASSERT_EQ(send(fd_, bytes.data(), bytes.size(), 0), ssize_t(bytes.size()));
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

TEST_F(XpPipeStandIn, APlainSocketSpeaksToAListenerByTheDocumentedFraming)
{
    XpPipeListenerWindows listener;
    ASSERT_EQ(listener.Create(name_.c_str()), QXAPI_OK);
    IXpPipeConnection* accepted = nullptr;
    QxStatus waited = QXAPI_E_FAILED;
    std::thread accept([&] { waited = listener.WaitConnect(&accepted); });

    // The name is plain (lower case, safe characters): its file is the name.
    const std::string socketPath = directory_.Directory() + "/" + name_;
    struct stat info {};
    for (DWORD start = GetTickCount(); stat(socketPath.c_str(), &info) != 0; Sleep(1))
        ASSERT_LT(GetTickCount() - start, DWORD(kLongMs));
    PlainClient plain(socketPath);
    ASSERT_TRUE(plain.Connected());
    EXPECT_EQ(plain.Open(), 1);
    accept.join();
    ASSERT_EQ(waited, QXAPI_OK);
    std::unique_ptr<IXpPipeConnection> conn(accepted);

    plain.Send({"hello", "", "ab"});
    char buffer[8] = {};
    ASSERT_EQ(conn->Read(buffer, 5, kLongMs), QXAPI_OK);
    EXPECT_EQ(std::string(buffer, 5), "hello");
    ASSERT_EQ(conn->Read(buffer, 0, kLongMs), QXAPI_OK);  // the empty message
    ASSERT_EQ(conn->Read(buffer, 2, kLongMs), QXAPI_OK);
    EXPECT_EQ(std::string(buffer, 2), "ab");

    ASSERT_EQ(conn->Write("world!", 6, kLongMs), QXAPI_OK);
    ASSERT_EQ(conn->Write("", 0, kLongMs), QXAPI_OK);
    EXPECT_EQ(plain.Receive(), "world!");
    EXPECT_EQ(plain.Receive(), "");

    // A second client finds the only instance busy.
    PlainClient second(socketPath);
    ASSERT_TRUE(second.Connected());
    EXPECT_EQ(second.Open(), 0);
}

}  // namespace
