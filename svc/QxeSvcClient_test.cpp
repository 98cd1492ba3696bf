// The device-service client against a scripted service in the same process.
#include "svc/QxeSvcClient.h"

#include "svc/QxeSvcProtocol.h"
#include "svc/ScriptedService_test.h"
#include "xp/Xp.h"

#include "testing/PipeTestDirectory.h"
#include "testing/Watchdog.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace qxe;

namespace {

constexpr int kLongMs = 20000;
constexpr uint64_t kId = 0x1122334455667788ull;

Bytes Request(uint32_t command)
{
    Bytes request(static_cast<size_t>(RequestBytes(command)), 0);
    PutU32(request.data(), command);
    return request;
}

Bytes Reply(uint32_t command, uint32_t status = 0)
{
    Bytes reply(static_cast<size_t>(ReplyBytes(command)), 0);
    PutU32(&reply[kStatusOffset], status);
    return reply;
}

void PutText(Bytes& bytes, size_t offset, const std::string& text)
{
    std::memcpy(&bytes[offset], text.c_str(), text.size() + 1);
}

Bytes VersionReply(int major, int minor, int patch, int build, uint32_t status = 0)
{
    Bytes reply = Reply(kGetVersion, status);
    PutI32(&reply[8], major);
    PutI32(&reply[12], minor);
    PutI32(&reply[16], patch);
    PutI32(&reply[20], build);
    return reply;
}

// The command of request; none (~0) for a request too short to have one.
uint32_t CommandOf(const Bytes& request)
{
    return request.size() >= 4 ? GetU32(request.data()) : ~0u;
}

// Answers command 0 as a 2.2.3 service and every other command with reply.
ScriptedService::Script Answering(Bytes reply)
{
    return [reply](const Bytes& request) {
        if (CommandOf(request) == kGetVersion) return ScriptedService::Reply(VersionReply(2, 2, 3, 0));
        return ScriptedService::Reply(reply);
    };
}

class QxeSvcClientTest : public ::testing::Test {
protected:
    void Connect() { ASSERT_EQ(client_.Connect(), QXAPI_OK); }
    Bytes LastRequest()
    {
        const std::vector<Bytes> requests = service_.Requests();
        return requests.empty() ? Bytes() : requests.back();
    }
    size_t RequestCount() { return service_.Requests().size(); }
    // Waits (20 s at most) until the last command 3 of the requests from
    // first on is an unregistration; whether it is.
    bool AwaitUnregistration(size_t first);

    PipeTestDirectory directory_;
    ScriptedService service_;
    QxeSvcClient client_;
};

TEST(QxeSvcClientVersion, OnlyVersion223AndLaterWillDo)
{
    struct Case { int major, minor, patch, build; QxStatus want; };
    const Case cases[] = {
        {2, 2, 3, 0, QXAPI_OK},   {2, 2, 3, -5, QXAPI_OK},   {2, 2, 4, 0, QXAPI_OK},
        {2, 3, 0, 0, QXAPI_OK},   {3, 0, 0, 0, QXAPI_OK},    {2, 2, 2, 999, QXAPI_E_SERVICE_VERSION},
        {2, 1, 9, 0, QXAPI_E_SERVICE_VERSION},               {1, 9, 9, 0, QXAPI_E_SERVICE_VERSION},
        {0, 0, 0, 0, QXAPI_E_SERVICE_VERSION},
    };
    QxeSvcClient client;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.major << "." << c.minor << "." << c.patch);
        EXPECT_EQ(client.CheckVersion(c.major, c.minor, c.patch, c.build), c.want);
    }
}

TEST(QxeSvcClientNoService, ConnectFindsNoService)
{
    PipeTestDirectory directory;
    QxeSvcClient client;
    EXPECT_EQ(client.Connect(), QXAPI_E_NO_SERVICE);
    EXPECT_FALSE(client.IsConnected());
    EXPECT_EQ(client.Disconnect(), QXAPI_OK);
}

TEST_F(QxeSvcClientTest, ConnectAsksTheVersionAndKeepsToTheRule)
{
    service_.SetScript([](const Bytes&) { return ScriptedService::Reply(VersionReply(2, 2, 2, 7)); });
    EXPECT_EQ(client_.Connect(), QXAPI_E_SERVICE_VERSION);
    EXPECT_FALSE(client_.IsConnected());
    EXPECT_EQ(LastRequest(), Request(kGetVersion));
    // A refused version leaves nothing open: connecting again asks again.
    ASSERT_TRUE(service_.AwaitListening());
    EXPECT_EQ(client_.Connect(), QXAPI_E_SERVICE_VERSION);
    EXPECT_EQ(RequestCount(), 2u);

    service_.SetScript([](const Bytes&) { return ScriptedService::Reply(VersionReply(2, 3, 0, 1)); });
    ASSERT_TRUE(service_.AwaitListening());
    EXPECT_EQ(client_.Connect(), QXAPI_OK);
    EXPECT_TRUE(client_.IsConnected());
    EXPECT_EQ(client_.Connect(), QXAPI_OK);  // connected: nothing asked
    EXPECT_EQ(RequestCount(), 3u);
}

TEST_F(QxeSvcClientTest, ConnectFailsWithTheVersionRequestsFailure)
{
    const QxStatus refused = QXAPI_E_UNAVAILABLE;
    service_.SetScript([&](const Bytes&) { return ScriptedService::Reply(VersionReply(2, 2, 3, 0, refused)); });
    EXPECT_EQ(client_.Connect(), refused);
    EXPECT_FALSE(client_.IsConnected());
    // Nothing of the failed Connect stays open to refuse the next one.
    service_.SetScript([](const Bytes&) { return ScriptedService::Reply(Bytes(23, 0)); });
    ASSERT_TRUE(service_.AwaitListening());
    EXPECT_EQ(client_.Connect(), QXAPI_E_FAILED);
    EXPECT_FALSE(client_.IsConnected());
}

// A client that a Disconnect of another thread reaches in the midst of its
// Connect: before the version request (the pipe just opened), or after the
// service's version reply, before Connect has settled its outcome.
class DisconnectedWhileConnecting : public QxeSvcClient {
public:
    explicit DisconnectedWhileConnecting(bool beforeTheRequest)
        : beforeTheRequest_(beforeTheRequest)
    {
    }
    QxStatus GetVersion(int* major, int* minor, int* patch, int* build) override
    {
        if (beforeTheRequest_) DisconnectOnce();
        return QxeSvcClient::GetVersion(major, minor, patch, build);
    }
    QxStatus CheckVersion(int major, int minor, int patch, int build) override
    {
        if (!beforeTheRequest_) DisconnectOnce();
        return QxeSvcClient::CheckVersion(major, minor, patch, build);
    }

private:
    void DisconnectOnce()
    {
        if (!disconnected_.exchange(true))
            std::async(std::launch::async, [this] { Disconnect(); }).wait();
    }

    const bool beforeTheRequest_;
    std::atomic<bool> disconnected_{false};
};

// The Disconnect closed the pipe that Connect opened: Connect ends with
// QXAPI_E_ABORTED, does not count the client connected on that pipe, and the
// next Connect starts afresh.
TEST_F(QxeSvcClientTest, AConnectThatADisconnectMeetsEndsUnconnected)
{
    for (const bool beforeTheRequest : {true, false}) {
        SCOPED_TRACE(beforeTheRequest ? "before the version request" : "after the version reply");
        DisconnectedWhileConnecting client(beforeTheRequest);
        const size_t before = RequestCount();
        EXPECT_EQ(client.Connect(), QXAPI_E_ABORTED);
        EXPECT_FALSE(client.IsConnected());
        EXPECT_EQ(RequestCount(), before + (beforeTheRequest ? 0 : 1));
        ASSERT_TRUE(service_.AwaitListening());
        ASSERT_EQ(client.Connect(), QXAPI_OK);
        EXPECT_EQ(client.Command5(kId, 0, 1), QXAPI_OK);
    }
}

// Every command refuses at once while the client is not connected.
TEST_F(QxeSvcClientTest, NothingIsSentWhileNotConnected)
{
    auto refusesAll = [this] {
        int a = 0, b = 0, c = 0, d = 0;
        uint64_t id = 0;
        char text[100], text2[100];
        int length = 100;
        EXPECT_EQ(client_.Command1("n", 1, 2, 3, 0, &id, &a, &b), QXAPI_E_NOT_INIT);
        EXPECT_EQ(client_.Command2(text, text2), QXAPI_E_NOT_INIT);
        EXPECT_EQ(client_.Command4(&a, kId, 0, &b, &c), QXAPI_E_NOT_INIT);
        EXPECT_EQ(client_.Command5(kId, 0, 1), QXAPI_E_NOT_INIT);
        EXPECT_EQ(client_.Command6(kId, 0, 1, 1), QXAPI_E_NOT_INIT);
        EXPECT_EQ(client_.Command7(1, 2, 3, "n", 0, text, &length, &a), QXAPI_E_NOT_INIT);
        EXPECT_EQ(client_.Command8(kId), QXAPI_E_NOT_INIT);
        EXPECT_EQ(client_.Command9(kId, 0, "n", text, &length), QXAPI_E_NOT_INIT);
        EXPECT_EQ(client_.Command10(kId, 0, false, "n", text, 1), QXAPI_E_NOT_INIT);
        EXPECT_EQ(client_.GetVersion(&a, &b, &c, &d), QXAPI_E_NOT_INIT);
        EXPECT_EQ(client_.EnableEvents(3), QXAPI_E_NOT_INIT);
        EXPECT_EQ(length, 100);
    };
    refusesAll();
    EXPECT_EQ(RequestCount(), 0u);
    Connect();
    EXPECT_EQ(client_.Disconnect(), QXAPI_OK);
    EXPECT_FALSE(client_.IsConnected());
    refusesAll();
    EXPECT_EQ(RequestCount(), 1u);  // the version, when connecting
}

// What the commands write, filled with marks beforehand so that an output
// left alone shows.
struct Outputs {
    uint64_t id = 0xAAAAAAAAAAAAAAAAull;
    int out1 = -111, out2 = -222;
    char text1[100] = "mark1";
    char text2[100] = "mark2";
    uint8_t data[256] = {0xEE};
    int length = 0;

    bool operator==(const Outputs& o) const
    {
        return id == o.id && out1 == o.out1 && out2 == o.out2 &&
               std::strcmp(text1, o.text1) == 0 && std::strcmp(text2, o.text2) == 0 &&
               std::memcmp(data, o.data, sizeof(data)) == 0 && length == o.length;
    }
};

// One case per command: the request the service must receive, the reply it
// gives, the call, its result and what it must have written.
struct LayoutCase {
    const char* name;
    Bytes request;
    Bytes reply;
    std::function<QxStatus(QxeSvcClient&, Outputs&)> call;
    QxStatus result;
    std::function<void(const Outputs&)> check;
};

std::vector<LayoutCase> LayoutCases()
{
    std::vector<LayoutCase> cases;
    {
        Bytes request = Request(1);
        PutText(request, 4, "dev-A");
        PutI32(&request[56], 1);
        PutI32(&request[60], -2);
        PutI32(&request[64], 3);
        PutI32(&request[68], 5);
        Bytes reply = Reply(1, 7);
        PutU64(&reply[8], kId);
        PutI32(&reply[16], -9);
        PutI32(&reply[20], 10);
        cases.push_back({"command 1", request, reply,
                         [](QxeSvcClient& client, Outputs& o) {
                             return client.Command1("dev-A", 1, -2, 3, 4, &o.id, &o.out1, &o.out2);
                         },
                         7, [](const Outputs& o) {
                             EXPECT_EQ(o.id, kId);
                             EXPECT_EQ(o.out1, -9);
                             EXPECT_EQ(o.out2, 10);
                         }});
    }
    {
        Bytes reply = Reply(2);
        PutUtf16(&reply[8], kWideTextUnits, L"Service one");
        PutUtf16(&reply[208], kWideTextUnits, L"2.2.3");
        cases.push_back({"command 2", Request(2), reply,
                         [](QxeSvcClient& client, Outputs& o) {
                             return client.Command2(o.text1, o.text2);
                         },
                         QXAPI_OK, [](const Outputs& o) {
                             EXPECT_STREQ(o.text1, "Service one");
                             EXPECT_STREQ(o.text2, "2.2.3");
                         }});
    }
    {
        Bytes request = Request(4);
        PutI32(&request[4], 77);
        PutU64(&request[8], kId);
        PutI32(&request[16], 1);
        Bytes reply = Reply(4);
        PutI32(&reply[8], 5);
        PutI32(&reply[12], -6);
        cases.push_back({"command 4", request, reply,
                         [](QxeSvcClient& client, Outputs& o) {
                             const int param = 77;
                             return client.Command4(&param, kId, 0, &o.out1, &o.out2);
                         },
                         QXAPI_OK, [](const Outputs& o) {
                             EXPECT_EQ(o.out1, 5);
                             EXPECT_EQ(o.out2, -6);
                         }});
    }
    // Written out byte by byte, so that the byte order is checked apart
    // from the helpers that the other cases share with the client.
    cases.push_back({"command 5",
                     {5, 0, 0, 0, 0, 0, 0, 0, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11,
                      3, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF},
                     Reply(5, 9),
                     [](QxeSvcClient& client, Outputs&) { return client.Command5(kId, 2, -1); },
                     9, [](const Outputs&) {}});
    {
        Bytes request = Request(6);
        PutU64(&request[8], kId);
        PutI32(&request[16], 1);
        PutI32(&request[20], 9);
        PutI32(&request[24], 2);
        cases.push_back({"command 6", request, Reply(6),
                         [](QxeSvcClient& client, Outputs&) { return client.Command6(kId, 0, 3, 9); },
                         QXAPI_OK, [](const Outputs&) {}});
    }
    {
        Bytes request = Request(7);
        PutText(request, 4, "n7");
        PutI32(&request[56], 1);
        PutI32(&request[60], 3);
        PutI32(&request[64], 2);
        PutI32(&request[68], 7);
        Bytes reply = Reply(7);
        PutI32(&reply[8], 42);
        PutText(reply, 12, "hello");
        cases.push_back({"command 7", request, reply,
                         [](QxeSvcClient& client, Outputs& o) {
                             int capacity = 20;
                             const QxStatus status =
                                 client.Command7(1, 2, 3, "n7", 6, o.text1, &capacity, &o.out1);
                             if (capacity != 0) o.length = capacity;
                             return status;
                         },
                         QXAPI_OK, [](const Outputs& o) {
                             EXPECT_STREQ(o.text1, "hello");
                             EXPECT_EQ(o.length, 5);
                             EXPECT_EQ(o.out1, 42);
                         }});
    }
    {
        Bytes request = Request(8);
        PutU64(&request[8], kId);
        cases.push_back({"command 8", request, Reply(8),
                         [](QxeSvcClient& client, Outputs&) { return client.Command8(kId); },
                         QXAPI_OK, [](const Outputs&) {}});
    }
    {
        Bytes request = Request(9);
        PutU64(&request[8], kId);
        PutText(request, 16, "prop");
        PutI32(&request[24], 5);
        Bytes reply = Reply(9);
        PutI32(&reply[8], 3);
        reply[12] = 1;
        reply[13] = 2;
        reply[14] = 3;
        cases.push_back({"command 9", request, reply,
                         [](QxeSvcClient& client, Outputs& o) {
                             return client.Command9(kId, 5, "prop", o.data, &o.length);
                         },
                         QXAPI_OK, [](const Outputs& o) {
                             EXPECT_EQ(o.length, 3);
                             EXPECT_EQ(Bytes(o.data, o.data + 4), (Bytes{1, 2, 3, 0}));
                         }});
    }
    {
        Bytes request = Request(10);
        PutU64(&request[8], kId);
        PutText(request, 16, "w");
        PutI32(&request[24], 6);
        PutI32(&request[28], 2);
        request[32] = 9;
        request[33] = 8;
        request[288] = 1;
        cases.push_back({"command 10", request, Reply(10),
                         [](QxeSvcClient& client, Outputs&) {
                             const uint8_t data[2] = {9, 8};
                             return client.Command10(kId, 6, true, "w", data, 2);
                         },
                         QXAPI_OK, [](const Outputs&) {}});
    }
    return cases;
}

TEST_F(QxeSvcClientTest, EveryCommandSendsItsLayoutAndReadsItsReply)
{
    Connect();
    for (const LayoutCase& c : LayoutCases()) {
        SCOPED_TRACE(c.name);
        service_.SetScript(Answering(c.reply));
        Outputs outputs;
        EXPECT_EQ(c.call(client_, outputs), c.result);
        c.check(outputs);
        EXPECT_EQ(LastRequest(), c.request);
    }
    EXPECT_EQ(service_.Connections(), 1);
}

// The index travels as itself plus one, in 32 bits: the largest index goes as
// the smallest number, as it always has on the wire, with no overflow on the
// way.
TEST_F(QxeSvcClientTest, TheLargestIndexIsSentAsItsSuccessorIn32Bits)
{
    Connect();
    constexpr int kLast = INT32_MAX;
    struct IndexCase {
        uint32_t command;
        size_t offset;
        std::function<QxStatus(QxeSvcClient&)> call;
    };
    const IndexCase cases[] = {
        {1, 68, [](QxeSvcClient& c) {
             uint64_t id = 0;
             int out1 = 0, out2 = 0;
             return c.Command1("n", 0, 0, 0, kLast, &id, &out1, &out2);
         }},
        {4, 16, [](QxeSvcClient& c) {
             const int param = 0;
             int out1 = 0, out2 = 0;
             return c.Command4(&param, kId, kLast, &out1, &out2);
         }},
        {5, 16, [](QxeSvcClient& c) { return c.Command5(kId, kLast, 0); }},
        {6, 16, [](QxeSvcClient& c) { return c.Command6(kId, kLast, 1, 0); }},
        {7, 68, [](QxeSvcClient& c) {
             char text[8];
             int capacity = sizeof(text), out = 0;
             return c.Command7(0, 0, 0, "n", kLast, text, &capacity, &out);
         }},
    };
    for (const IndexCase& c : cases) {
        SCOPED_TRACE(c.command);
        EXPECT_EQ(c.call(client_), QXAPI_OK);
        const Bytes request = LastRequest();
        ASSERT_EQ(CommandOf(request), c.command);
        EXPECT_EQ(GetU32(&request[c.offset]), 0x80000000u);
    }
}

// A reply one byte short or long is refused whole, nothing of it is written,
// and the pipe stays open for the next request.
TEST_F(QxeSvcClientTest, AReplyOfAnotherSizeFailsAndKeepsThePipe)
{
    Connect();
    for (const LayoutCase& c : LayoutCases()) {
        for (int change : {-1, 1}) {
            SCOPED_TRACE(testing::Message() << c.name << ", reply size " << change);
            Bytes reply = c.reply;
            reply.resize(static_cast<size_t>(static_cast<int>(reply.size()) + change), 0);
            service_.SetScript(Answering(reply));
            Outputs outputs;
            EXPECT_EQ(c.call(client_, outputs), QXAPI_E_FAILED);
            EXPECT_TRUE(outputs == Outputs());
        }
    }
    service_.SetScript(Answering(Reply(5)));
    EXPECT_EQ(client_.Command5(kId, 0, 1), QXAPI_OK);
    EXPECT_EQ(service_.Connections(), 1);
}

TEST_F(QxeSvcClientTest, NamesAndDataBeyondTheirFieldsAreNotSent)
{
    Connect();
    const std::string long49(49, 'n'), long50(50, 'n');
    const uint8_t data[257] = {};
    uint64_t id = 0;
    int a = 0, b = 0, length = 0;
    char text[100];
    struct Case {
        const char* name;
        std::function<QxStatus()> call;
        QxStatus want;
        int sentBytes;  // 0: nothing sent
    };
    const Case cases[] = {
        {"command 1, 49 characters", [&] { return client_.Command1(long49.c_str(), 0, 0, 0, 0, &id, &a, &b); }, QXAPI_OK, 72},
        {"command 1, 50 characters", [&] { return client_.Command1(long50.c_str(), 0, 0, 0, 0, &id, &a, &b); }, QXAPI_E_BUF_TOO_SMALL, 0},
        {"command 7, 49 characters", [&] { length = 100; return client_.Command7(0, 0, 0, long49.c_str(), 0, text, &length, &a); }, QXAPI_OK, 72},
        {"command 7, 50 characters", [&] { length = 100; return client_.Command7(0, 0, 0, long50.c_str(), 0, text, &length, &a); }, QXAPI_E_BUF_TOO_SMALL, 0},
        {"command 9, 7 characters", [&] { length = 0; return client_.Command9(kId, 0, "1234567", text, &length); }, QXAPI_OK, 32},
        {"command 9, 8 characters", [&] { length = 0; return client_.Command9(kId, 0, "12345678", text, &length); }, QXAPI_E_BUF_TOO_SMALL, 0},
        {"command 10, 7 characters", [&] { return client_.Command10(kId, 0, false, "1234567", data, 1); }, QXAPI_OK, 296},
        {"command 10, 8 characters", [&] { return client_.Command10(kId, 0, false, "12345678", data, 1); }, QXAPI_E_BUF_TOO_SMALL, 0},
        {"command 10, 256 bytes", [&] { return client_.Command10(kId, 0, false, "d", data, 256); }, QXAPI_OK, 296},
        {"command 10, 257 bytes", [&] { return client_.Command10(kId, 0, false, "d", data, 257); }, QXAPI_E_BUF_TOO_SMALL, 0},
        {"command 10, -1 bytes", [&] { return client_.Command10(kId, 0, false, "d", data, -1); }, QXAPI_E_BUF_TOO_SMALL, 0},
        {"command 6, mode 0", [&] { return client_.Command6(kId, 0, 0, 1); }, QXAPI_E_NOT_SUPPORTED, 0},
        {"command 6, mode 4", [&] { return client_.Command6(kId, 0, 4, 1); }, QXAPI_E_NOT_SUPPORTED, 0},
        {"command 6, mode 1", [&] { return client_.Command6(kId, 0, 1, 1); }, QXAPI_OK, 32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = RequestCount();
        EXPECT_EQ(c.call(), c.want);
        const std::vector<Bytes> requests = service_.Requests();
        ASSERT_EQ(requests.size(), before + (c.sentBytes ? 1 : 0));
        if (c.sentBytes) {
            EXPECT_EQ(requests.back().size(), size_t(c.sentBytes));
        }
    }
    // The name reaches the service whole, with its terminator.
    client_.Command1(long49.c_str(), 0, 0, 0, 0, &id, &a, &b);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&LastRequest()[4])), long49);
}

// An error status comes back as the result, with the outputs the service
// gave all the same (command 7 writes only its number then).
TEST_F(QxeSvcClientTest, AnErrorStatusStillDeliversTheOutputs)
{
    Connect();
    const QxStatus error = QXAPI_E_NOT_FOUND;
    Bytes reply = Reply(1, error);
    PutU64(&reply[8], kId);
    PutI32(&reply[16], 3);
    service_.SetScript(Answering(reply));
    uint64_t id = 0;
    int out1 = 0, out2 = 0;
    EXPECT_EQ(client_.Command1("a", 0, 0, 0, 0, &id, &out1, &out2), error);
    EXPECT_EQ(id, kId);
    EXPECT_EQ(out1, 3);

    reply = Reply(7, error);
    PutI32(&reply[8], 12);
    PutText(reply, 12, "text");
    service_.SetScript(Answering(reply));
    char text[10] = "mark";
    int length = sizeof(text), out = 0;
    EXPECT_EQ(client_.Command7(0, 0, 0, "a", 0, text, &length, &out), error);
    EXPECT_EQ(out, 12);
    EXPECT_EQ(length, 0);
    EXPECT_STREQ(text, "mark");

    reply = Reply(9, error);
    PutI32(&reply[8], 2);
    reply[12] = 0x42;
    service_.SetScript(Answering(reply));
    uint8_t data[256] = {};
    length = 0;
    EXPECT_EQ(client_.Command9(kId, 0, "a", data, &length), error);
    EXPECT_EQ(length, 2);
    EXPECT_EQ(data[0], 0x42);
}

// The reply's text ends in its field or with it; the caller's capacity
// decides whether it is copied, and its length is told either way.
TEST_F(QxeSvcClientTest, Command7CopiesTheTextOnlyWhenItFits)
{
    Connect();
    struct Case {
        std::string text;  // kNarrowTextBytes characters: no terminator in the field
        int capacity;
        QxStatus want;
        bool copied;
    };
    const std::string full(kNarrowTextBytes, 'x');
    const Case cases[] = {
        {"0123456789", 11, QXAPI_OK, true},
        {"0123456789", 10, QXAPI_E_BUF_TOO_SMALL, false},
        {"", 1, QXAPI_OK, true},
        {"", 0, QXAPI_E_BUF_TOO_SMALL, false},
        {full, kNarrowTextBytes + 1, QXAPI_OK, true},
        {full, kNarrowTextBytes, QXAPI_E_BUF_TOO_SMALL, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.text.size() << " characters, capacity " << c.capacity);
        Bytes reply = Reply(7);
        std::memcpy(&reply[12], c.text.data(), c.text.size());
        service_.SetScript(Answering(reply));
        std::vector<char> text(static_cast<size_t>(c.capacity) + 1, '#');
        int length = c.capacity, out = 0;
        EXPECT_EQ(client_.Command7(0, 0, 0, "a", 0, text.data(), &length, &out), c.want);
        EXPECT_EQ(length, static_cast<int>(c.text.size()));
        if (c.copied) {
            EXPECT_EQ(std::string(text.data()), c.text);
        } else {
            EXPECT_EQ(text[0], '#');
        }
        EXPECT_EQ(text.back(), '#');  // nothing beyond the capacity
    }
}

TEST_F(QxeSvcClientTest, Command9CopiesAtMostItsDataAndTheCallersCapacity)
{
    Connect();
    struct Case {
        int32_t replyLength;
        int capacity;   // 0: a buffer of 256
        QxStatus want;
        int lengthAfter;  // as the caller finds it after the call
        bool copied;
    };
    const Case cases[] = {
        {40, 0, QXAPI_OK, 40, true},
        {40, 40, QXAPI_OK, 40, true},
        {40, 41, QXAPI_OK, 40, true},
        {40, 39, QXAPI_E_BUF_TOO_SMALL, 40, false},
        {40, -1, QXAPI_E_BUF_TOO_SMALL, 40, false},
        {0, 5, QXAPI_OK, 0, true},
        {256, 0, QXAPI_OK, 256, true},
        // No service sends these: nothing is copied, the length stays.
        {257, 0, QXAPI_E_FAILED, 0, false},
        {-1, 7, QXAPI_E_FAILED, 7, false},
        {0x7FFFFFFF, 300, QXAPI_E_FAILED, 300, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.replyLength << " bytes, capacity " << c.capacity);
        Bytes reply = Reply(9);
        PutI32(&reply[8], c.replyLength);
        for (int i = 0; i < kMaxDataBytes; ++i) reply[12 + i] = static_cast<uint8_t>(i + 1);
        service_.SetScript(Answering(reply));
        Bytes data(kMaxDataBytes + 1, 0);
        int length = c.capacity;
        EXPECT_EQ(client_.Command9(kId, 0, "a", data.data(), &length), c.want);
        EXPECT_EQ(length, c.lengthAfter);
        const int copied = c.copied ? c.replyLength : 0;
        for (int i = 0; i <= kMaxDataBytes; ++i)
            ASSERT_EQ(data[size_t(i)], i < copied ? uint8_t(i + 1) : 0) << "byte " << i;
    }
}

// Texts are read no further than their fields: a full field without its
// terminator is 100 characters, which the caller's 100 bytes cannot hold.
TEST_F(QxeSvcClientTest, Command2ReadsEachTextWithinItsField)
{
    Connect();
    Bytes reply = Reply(2);
    for (int i = 0; i < kWideTextUnits; ++i) reply[8 + 2 * i] = 'a';
    PutUtf16(&reply[208], kWideTextUnits, std::wstring(kWideTextUnits - 1, L'b').c_str());
    service_.SetScript(Answering(reply));
    char text1[100] = "mark", text2[100] = "mark";
    EXPECT_EQ(client_.Command2(text1, text2), QXAPI_OK);
    EXPECT_STREQ(text1, "");
    EXPECT_EQ(std::string(text2), std::string(kWideTextUnits - 1, 'b'));
}

// After an exchange that failed the client starts again on a new connection;
// the request itself is not repeated.
TEST_F(QxeSvcClientTest, AFailedExchangeReopensThePipeForTheNextRequest)
{
    Connect();
    const uint32_t huge = 0xFFFFFFFF;
    const ScriptedService::Answer bad[] = {
        ScriptedService::HangUp(),
        ScriptedService::Raw({0x08, 0x00}),  // a header without its body
        ScriptedService::Raw({0xFF, 0xFF, 0, 0, uint8_t(huge), uint8_t(huge >> 8),
                              uint8_t(huge >> 16), uint8_t(huge >> 24)}),
    };
    int connections = 1;
    for (const ScriptedService::Answer& answer : bad) {
        SCOPED_TRACE(answer.kind);
        service_.SetScript([&](const Bytes& request) {
            return CommandOf(request) == 5
                       ? answer
                       : ScriptedService::Reply(ScriptedService::DefaultReply(request));
        });
        const size_t before = RequestCount();
        EXPECT_EQ(client_.Command5(kId, 0, 1), QXAPI_E_FAILED);
        EXPECT_EQ(client_.Command8(kId), QXAPI_OK);
        EXPECT_EQ(RequestCount(), before + 2);
        EXPECT_EQ(service_.Connections(), ++connections);
    }
}

// A service that never answers: another thread's Abort ends the request, and
// every request fails at once until the client connects anew.
TEST_F(QxeSvcClientTest, AbortEndsARequestThatWaitsForASilentService)
{
    Connect();
    service_.SetScript([](const Bytes& request) {
        return CommandOf(request) == 5
                   ? ScriptedService::Silent()
                   : ScriptedService::Reply(ScriptedService::DefaultReply(request));
    });
    std::future<QxStatus> request =
        std::async(std::launch::async, [&] { return client_.Command5(kId, 0, 1); });
    ASSERT_TRUE(service_.AwaitRequests(2));  // the version and this one
    client_.Abort();
    ASSERT_EQ(request.wait_for(std::chrono::milliseconds(kLongMs)), std::future_status::ready);
    EXPECT_EQ(request.get(), QXAPI_E_FAILED);

    const size_t before = RequestCount();
    EXPECT_EQ(client_.Command8(kId), QXAPI_E_FAILED);
    EXPECT_EQ(RequestCount(), before);
    std::future<QxStatus> disconnected =
        std::async(std::launch::async, [&] { return client_.Disconnect(); });
    ASSERT_EQ(disconnected.wait_for(std::chrono::milliseconds(kLongMs)), std::future_status::ready);
    EXPECT_EQ(disconnected.get(), QXAPI_OK);
    ASSERT_TRUE(service_.AwaitListening());
    Connect();
    EXPECT_EQ(client_.Command8(kId), QXAPI_OK);
}

// A stop path, and whether it ends every request (Disconnect and the
// destructor) or the event pipe's registration alone (the stops of events).
// The destructor runs only once no other call is under way. The client is
// the test's to delete.
struct StopPath {
    const char* name;
    bool endsEveryRequest;
    bool besideCalls;
    std::function<void(std::unique_ptr<QxeSvcClient>&)> stop;
};

// How a client stands before the call that the service leaves unanswered.
enum class Setup { kNew, kConnected, kEventsOn };

// What the service leaves waiting, on a client set up as said: call's
// request, or with no call the stop's own unregistration.
struct Unanswered {
    const char* name;
    std::function<bool(const Bytes&)> silentTo;
    // Whether the service connects to the event pipe it is told of.
    bool connects;
    Setup setup;
    // Whether every stop ends the call (a registration's business), or only
    // Disconnect and the destructor.
    bool endedByEveryStop;
    // Whether every stop tells the service that the pipe goes (mask 0).
    bool tellsService;
    std::function<QxStatus(QxeSvcClient&)> call;
};

// Whether the last command 3 among requests from first on is an
// unregistration.
bool LastRegistrationUnregisters(const std::vector<Bytes>& requests, size_t first)
{
    for (size_t i = requests.size(); i > first; --i) {
        const Bytes& request = requests[i - 1];
        if (IsCommand(request, kRegisterEventPipe)) return IsUnregistration(request);
    }
    return false;
}

bool QxeSvcClientTest::AwaitUnregistration(size_t first)
{
    // The service records a request once it has read it, which may come
    // after the client has sent it and moved on.
    for (int tries = 0; tries < kLongMs / 10; ++tries) {
        if (LastRegistrationUnregisters(service_.Requests(), first)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// A service that takes the request pipe and never answers one request: each
// stop path ends within a few seconds all the same (the client's bounds add up
// to two). Disconnect ends the requests left waiting, whichever they are,
// with QXAPI_E_ABORTED; a stop of the events ends only a registration and
// leaves another thread's request waiting, for a Disconnect to end. The
// client works again afterwards, without further ado: a failed Connect left
// nothing open.
TEST_F(QxeSvcClientTest, EveryStopPathEndsWhatASilentServiceLeavesWaiting)
{
    constexpr unsigned kStopMs = 5000;
    const StopPath stops[] = {
        {"Disconnect", true, true, [](std::unique_ptr<QxeSvcClient>& c) { c->Disconnect(); }},
        {"destruction", true, false, [](std::unique_ptr<QxeSvcClient>& c) { c.reset(); }},
        {"StopEvents", false, true, [](std::unique_ptr<QxeSvcClient>& c) { c->StopEvents(); }},
        {"CloseEventPipe", false, true,
         [](std::unique_ptr<QxeSvcClient>& c) { c->CloseEventPipe(); }},
        {"EnableEvents(0)", false, true,
         [](std::unique_ptr<QxeSvcClient>& c) { c->EnableEvents(0); }},
    };
    const auto command5 = [](QxeSvcClient& c) { return c.Command5(kId, 0, 1); };
    const auto enable = [](QxeSvcClient& c) { return c.EnableEvents(3); };
    const auto to5 = [](const Bytes& r) { return IsCommand(r, 5); };
    const auto toRegistrations = [](const Bytes& r) { return IsCommand(r, kRegisterEventPipe); };
    const auto toNothing = [](const Bytes&) { return false; };
    const Unanswered unanswered[] = {
        {"Connect", [](const Bytes& r) { return IsCommand(r, kGetVersion); }, true, Setup::kNew,
         false, false, [](QxeSvcClient& c) { return c.Connect(); }},
        {"EnableEvents", toRegistrations, true, Setup::kConnected, true, true, enable},
        // Answered, but the service never connects: EnableEvents waits for
        // it, and the service must still hear that the pipe goes.
        {"EnableEvents, the service never connecting", toNothing, false, Setup::kConnected, true,
         true, enable},
        {"command 5", to5, true, Setup::kConnected, false, false, command5},
        {"command 5 with events on", to5, true, Setup::kEventsOn, false, false, command5},
        {"the unregistration", IsUnregistration, true, Setup::kEventsOn, false, true, nullptr},
    };
    for (const StopPath& stop : stops) {
        for (const Unanswered& silent : unanswered) {
            if (silent.call && !stop.besideCalls) continue;
            SCOPED_TRACE(testing::Message() << stop.name << ", " << silent.name << " unanswered");
            service_.SetScript([this, &silent](const Bytes& r) {
                if (silent.silentTo(r)) return ScriptedService::Silent();
                if (IsCommand(r, kRegisterEventPipe) && silent.connects)
                    return service_.RegisterEventPipe(r);
                return ScriptedService::Reply(ScriptedService::DefaultReply(r));
            });
            ASSERT_TRUE(service_.AwaitListening());
            const size_t first = RequestCount();
            auto client = std::make_unique<QxeSvcClient>();
            QxeSvcClient* const raw = client.get();
            if (silent.setup != Setup::kNew) {
                ASSERT_EQ(client->Connect(), QXAPI_OK);
            }
            if (silent.setup == Setup::kEventsOn) {
                ASSERT_EQ(client->EnableEvents(3), QXAPI_OK);
            }
            const size_t before = RequestCount();
            std::future<QxStatus> waiting;
            if (silent.call) {
                waiting = std::async(std::launch::async, [&] { return silent.call(*raw); });
                ASSERT_TRUE(service_.AwaitRequests(before + 1));
            }
            {
                // A stop that hangs is failed and freed the old way.
                qxtest::Watchdog watchdog(stop.name, [raw] { raw->Abort(); }, kStopMs);
                stop.stop(client);
            }
            if (silent.tellsService) {
                EXPECT_TRUE(AwaitUnregistration(first))
                    << "the service was not told that the pipe goes";
            }
            if (waiting.valid()) {
                const bool ended = stop.endsEveryRequest || silent.endedByEveryStop;
                if (!ended) {
                    EXPECT_EQ(waiting.wait_for(std::chrono::seconds(0)),
                              std::future_status::timeout)
                        << "a stop of the events cut another request";
                    client->Disconnect();
                }
                ASSERT_EQ(waiting.wait_for(std::chrono::milliseconds(kLongMs)),
                          std::future_status::ready);
                EXPECT_EQ(waiting.get(), QXAPI_E_ABORTED);
            }
            service_.CloseEventPipe();  // one left behind by a silent unregistration
            if (!client) continue;
            service_.SetScript({});
            ASSERT_TRUE(service_.AwaitListening());
            if (!client->IsConnected()) {
                ASSERT_EQ(client->Connect(), QXAPI_OK);
            }
            EXPECT_EQ(client->Command5(kId, 0, 1), QXAPI_OK);
        }
    }
}

// A stop of the events on one thread while a request of another waits for a
// slow reply: the request gets its reply, and the stop then tells the
// service that the pipe goes.
TEST_F(QxeSvcClientTest, AStopOfTheEventsLetsAnotherThreadsSlowRequestFinish)
{
    const StopPath stops[] = {
        {"StopEvents", false, true, [](std::unique_ptr<QxeSvcClient>& c) { c->StopEvents(); }},
        {"CloseEventPipe", false, true,
         [](std::unique_ptr<QxeSvcClient>& c) { c->CloseEventPipe(); }},
        {"EnableEvents(0)", false, true,
         [](std::unique_ptr<QxeSvcClient>& c) { c->EnableEvents(0); }},
    };
    for (const StopPath& stop : stops) {
        SCOPED_TRACE(stop.name);
        std::promise<void> answer;
        std::shared_future<void> answered = answer.get_future().share();
        service_.SetScript([this, answered](const Bytes& r) {
            const Bytes reply = ScriptedService::DefaultReply(r);
            if (IsCommand(r, 5)) return ScriptedService::ReplyAfter(reply, answered);
            if (IsCommand(r, kRegisterEventPipe)) return service_.RegisterEventPipe(r);
            return ScriptedService::Reply(reply);
        });
        ASSERT_TRUE(service_.AwaitListening());
        auto client = std::make_unique<QxeSvcClient>();
        ASSERT_EQ(client->Connect(), QXAPI_OK);
        ASSERT_EQ(client->EnableEvents(3), QXAPI_OK);
        const size_t before = RequestCount();
        std::future<QxStatus> slow =
            std::async(std::launch::async, [&] { return client->Command5(kId, 0, 1); });
        ASSERT_TRUE(service_.AwaitRequests(before + 1));
        // The stop waits for the pipe, which the request holds, for up to a
        // second: the reply comes well within it.
        std::future<void> stopping = std::async(std::launch::async, [&] { stop.stop(client); });
        answer.set_value();
        ASSERT_EQ(slow.wait_for(std::chrono::milliseconds(kLongMs)), std::future_status::ready);
        EXPECT_EQ(slow.get(), QXAPI_OK);
        ASSERT_EQ(stopping.wait_for(std::chrono::milliseconds(kLongMs)), std::future_status::ready);
        EXPECT_TRUE(IsUnregistration(LastRequest()));
        EXPECT_FALSE(service_.EventPipeOpen());
    }
}

// A reply that came after its request was given up, or one the service
// sent unasked, is dropped before the next request goes: it must not pass
// for that request's reply.
TEST_F(QxeSvcClientTest, AReplyLeftInThePipeIsNotTakenForTheNextRequests)
{
    Connect();
    const QxStatus stale = QXAPI_E_NOT_FOUND;
    auto framed = [](const Bytes& body) {
        // Sized once and filled in place: g++ 12 misreads the growth of a
        // small vector by insert() as a write out of bounds when optimising.
        Bytes message(2 + body.size());
        message[0] = uint8_t(body.size());
        message[1] = uint8_t(body.size() >> 8);
        std::copy(body.begin(), body.end(), message.begin() + 2);
        return message;
    };
    // Command 5 gets its reply and, behind it, one for a command 8 to come.
    Bytes both = framed(Reply(5));
    const Bytes extra = framed(Reply(8, stale));
    both.insert(both.end(), extra.begin(), extra.end());
    service_.SetScript([&](const Bytes& request) {
        return CommandOf(request) == 5
                   ? ScriptedService::Raw(both)
                   : ScriptedService::Reply(ScriptedService::DefaultReply(request));
    });
    EXPECT_EQ(client_.Command5(kId, 0, 1), QXAPI_OK);
    EXPECT_EQ(client_.Command8(kId), QXAPI_OK);
    EXPECT_EQ(service_.Connections(), 1);
}

// Requests from several threads at once each get their own reply: the
// service answers command 1 from what it was asked.
TEST_F(QxeSvcClientTest, RequestsFromSeveralThreadsGetTheirOwnReplies)
{
    Connect();
    service_.SetScript([](const Bytes& request) {
        Bytes reply = Reply(CommandOf(request));
        if (CommandOf(request) == 1) {
            PutU64(&reply[8], std::strlen(reinterpret_cast<const char*>(&request[4])));
            PutI32(&reply[16], GetI32(&request[56]));
            PutI32(&reply[20], GetI32(&request[68]));
        }
        return ScriptedService::Reply(reply);
    });
    constexpr int kThreads = 4;
    constexpr int kRequests = 50;
    std::vector<std::future<int>> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.push_back(std::async(std::launch::async, [this, t] {
            int wrong = 0;
            const std::string name(static_cast<size_t>(t + 1), 'n');
            for (int i = 0; i < kRequests; ++i) {
                uint64_t id = 0;
                int out1 = 0, out2 = 0;
                const QxStatus status = client_.Command1(name.c_str(), t * 1000 + i, 0, 0, t,
                                                         &id, &out1, &out2);
                if (status != QXAPI_OK || id != name.size() || out1 != t * 1000 + i ||
                    out2 != t + 1)
                    ++wrong;
            }
            return wrong;
        }));
    }
    for (auto& thread : threads) {
        ASSERT_EQ(thread.wait_for(std::chrono::milliseconds(kLongMs * 3)), std::future_status::ready);
        EXPECT_EQ(thread.get(), 0);
    }
    EXPECT_EQ(service_.Connections(), 1);
}

// The event pipe.

// Command 3 as the client must send it.
Bytes Registration(uint32_t mask)
{
    Bytes request = Request(kRegisterEventPipe);
    const std::string name = EventPipeName();
    for (size_t i = 0; i < name.size(); ++i) request[4 + 2 * i] = uint8_t(name[i]);
    // The units behind the terminator are unset: the client fills them with
    // zeros, as it does every byte it leaves.
    PutU32(&request[132], mask);
    return request;
}

struct Delivered {
    QxStatus status;
    int type;
    XpGlobalEvent event;
};

// One WaitEvent into a record whose every field is set beforehand, to show
// which ones the call writes.
Delivered NextEvent(QxeSvcClient& client)
{
    static int context;
    Delivered d{QXAPI_OK, -99, {77, 0x77, 78, 79, &context}};
    d.status = client.WaitEvent(&d.type, &d.event);
    return d;
}

void ExpectEvent(const Delivered& d, int type, uint64_t id)
{
    EXPECT_EQ(d.status, QXAPI_OK);
    EXPECT_EQ(d.type, type);
    EXPECT_EQ(d.event.deviceKind, QXAPI_DEVKIND_SERVICE);
    EXPECT_EQ(d.event.deviceIdentity, id);
    EXPECT_EQ(d.event.reserved1, 78);
    EXPECT_EQ(d.event.reserved2, 79);
    EXPECT_NE(d.event.context, nullptr);
}

TEST_F(QxeSvcClientTest, EnableEventsOpensChangesAndClosesTheEventPipe)
{
    Delivered none = NextEvent(client_);
    EXPECT_EQ(none.status, QXAPI_E_NOT_INIT);  // never enabled
    EXPECT_EQ(none.type, -99);
    Connect();
    ASSERT_EQ(client_.EnableEvents(3), QXAPI_OK);
    EXPECT_EQ(LastRequest(), Registration(3));
    // The service is on the pipe once the registration has been answered.
    EXPECT_TRUE(service_.EventPipeOpen());
    ASSERT_TRUE(service_.SendOnEventPipe(EventMessage(QXAPI_EVENT_ARRIVAL, kId)));
    ExpectEvent(NextEvent(client_), QXAPI_EVENT_ARRIVAL, kId);

    // A new mask: the service learns it, on the same pipe.
    const size_t before = RequestCount();
    EXPECT_EQ(client_.EnableEvents(2), QXAPI_OK);
    EXPECT_EQ(RequestCount(), before + 1);
    EXPECT_EQ(LastRequest(), Registration(2));
    ASSERT_TRUE(service_.SendOnEventPipe(EventMessage(QXAPI_EVENT_REMOVAL, kId + 1)));
    ExpectEvent(NextEvent(client_), QXAPI_EVENT_REMOVAL, kId + 1);
    EXPECT_EQ(service_.EventPipeOpens(), 1);

    // Mask 0 unregisters and takes the pipe down; a second one sends nothing.
    EXPECT_EQ(client_.EnableEvents(0), QXAPI_OK);
    EXPECT_EQ(LastRequest(), Registration(0));
    EXPECT_FALSE(service_.EventPipeOpen());
    EXPECT_EQ(NextEvent(client_).status, QXAPI_E_NOT_INIT);
    EXPECT_EQ(client_.EnableEvents(0), QXAPI_OK);
    EXPECT_EQ(RequestCount(), before + 2);
}

// What is no event is skipped or refused, and what follows still comes.
TEST_F(QxeSvcClientTest, WaitEventDeliversEventsAsSentAndSkipsOtherBodies)
{
    Connect();
    ASSERT_EQ(client_.EnableEvents(3), QXAPI_OK);
    const Bytes messages[] = {
        EventMessage(1, 1, 1),              // first word not 0: skipped
        EventMessage(1, 2, 0, 16),          // no event's size: skipped
        EventMessage(1, 3, 0, 1024),        // the largest body: skipped
        EventMessage(7, ~0ull),             // a type of the service's own: delivered
        EventMessage(QXAPI_EVENT_REMOVAL, 5),
        EventMessage(1, 6, 0, 15),          // too short for any body
        EventMessage(1, 7, 0, 0),
        EventMessage(QXAPI_EVENT_ARRIVAL, 8),
    };
    for (const Bytes& message : messages) ASSERT_TRUE(service_.SendOnEventPipe(message));
    ExpectEvent(NextEvent(client_), 7, ~0ull);
    ExpectEvent(NextEvent(client_), QXAPI_EVENT_REMOVAL, 5);
    EXPECT_EQ(NextEvent(client_).status, QXAPI_E_FAILED);
    EXPECT_EQ(NextEvent(client_).status, QXAPI_E_FAILED);
    ExpectEvent(NextEvent(client_), QXAPI_EVENT_ARRIVAL, 8);
}

// A service that could not connect at once leaves the pipe listening; the
// next EnableEvents only registers again, with the one accept thread, which
// takes the service when it comes.
TEST_F(QxeSvcClientTest, EnableEventsBeforeTheServiceConnectsRegistersAgainOnly)
{
    Connect();
    service_.SetScript([&](const Bytes& request) {
        return ScriptedService::Reply(ScriptedService::DefaultReply(
            request, CommandOf(request) == kRegisterEventPipe ? QXAPI_E_NOT_FOUND : QXAPI_OK));
    });
    ASSERT_EQ(client_.EnableEvents(1), QXAPI_E_NOT_FOUND);
    // No connection: WaitEvent waits its while for the accept thread, which
    // signals only as it begins, and returns without an event.
    const QxStatus waited = NextEvent(client_).status;
    EXPECT_TRUE(waited == QXAPI_E_TIMEOUT || waited == QXAPI_E_NOT_INIT) << waited;

    service_.SetScript({});
    ASSERT_EQ(client_.EnableEvents(3), QXAPI_OK);
    EXPECT_EQ(LastRequest(), Registration(3));
    ASSERT_TRUE(service_.EventPipeOpen());
    ASSERT_TRUE(service_.SendOnEventPipe(EventMessage(QXAPI_EVENT_ARRIVAL, kId)));
    ExpectEvent(NextEvent(client_), QXAPI_EVENT_ARRIVAL, kId);
    // Two accept threads would have offered two instances of the pipe.
    std::unique_ptr<IXpPipeConnection> second(Xp::Instance()->NewPipeConnection());
    ASSERT_EQ(second->Init(), QXAPI_OK);
    EXPECT_EQ(second->Open(EventPipeName().c_str()), QXAPI_E_NOT_FOUND);
}

// A service that says the pipe is registered without connecting to it (it
// still holds an earlier registration under the name, say) gives no events:
// EnableEvents fails instead of letting every WaitEvent wait in vain, and
// registers again when called again.
TEST_F(QxeSvcClientTest, EnableEventsFailsWhenTheServiceAnswersWithoutConnecting)
{
    Connect();
    service_.SetScript([](const Bytes& request) {
        return ScriptedService::Reply(ScriptedService::DefaultReply(request));
    });
    EXPECT_EQ(client_.EnableEvents(3), QXAPI_E_FAILED);
    EXPECT_FALSE(service_.EventPipeOpen());

    service_.SetScript({});
    ASSERT_EQ(client_.EnableEvents(3), QXAPI_OK);
    EXPECT_EQ(LastRequest(), Registration(3));
    ASSERT_TRUE(service_.SendOnEventPipe(EventMessage(QXAPI_EVENT_ARRIVAL, kId)));
    ExpectEvent(NextEvent(client_), QXAPI_EVENT_ARRIVAL, kId);
}

// A body that does not come whole: what may still come of it, or waits
// behind it, is never read as messages. Here the body ends short, and a
// message that reads as an event waits behind it.
TEST_F(QxeSvcClientTest, NothingBehindABodyReadInVainIsTakenForAnEvent)
{
    constexpr uint64_t kCrafted = 0xdeadbeef;
    Connect();
    ASSERT_EQ(client_.EnableEvents(3), QXAPI_OK);
    Bytes shortBody = EventMessage(QXAPI_EVENT_ARRIVAL, kId);
    shortBody.resize(2 + 10);  // announces 24 bytes, holds 10
    ASSERT_TRUE(service_.SendOnEventPipe(shortBody));
    ASSERT_TRUE(service_.SendOnEventPipe(EventMessage(QXAPI_EVENT_ARRIVAL, kCrafted)));
    EXPECT_NE(NextEvent(client_).status, QXAPI_OK);
    service_.SendOnEventPipe(EventMessage(QXAPI_EVENT_REMOVAL, kId));
    const Delivered next = NextEvent(client_);
    if (next.status == QXAPI_OK) {
        EXPECT_EQ(next.event.deviceIdentity, kId);
    }
}

// StopEvents from another thread ends a WaitEvent under way before the pipe
// goes, and events enabled again afterwards arrive.
TEST_F(QxeSvcClientTest, StopEventsEndsAWaitAndEventsMayBeEnabledAgain)
{
    Connect();
    ASSERT_EQ(client_.EnableEvents(3), QXAPI_OK);
    QxStatus waited = QXAPI_OK;
    {
        qxtest::TestThread waiting("WaitEvent", [&] { waited = NextEvent(client_).status; });
        client_.StopEvents();
    }
    // Ended in its read, stopped before it, or finding the pipe gone: the
    // three ways the two threads can meet.
    EXPECT_TRUE(waited == QXAPI_E_FAILED || waited == QXAPI_E_ABORTED ||
                waited == QXAPI_E_NOT_INIT)
        << waited;
    EXPECT_EQ(LastRequest(), Registration(0));
    EXPECT_FALSE(service_.EventPipeOpen());

    ASSERT_EQ(client_.EnableEvents(3), QXAPI_OK);
    ASSERT_TRUE(service_.EventPipeOpen());
    ASSERT_TRUE(service_.SendOnEventPipe(EventMessage(QXAPI_EVENT_REMOVAL, kId)));
    ExpectEvent(NextEvent(client_), QXAPI_EVENT_REMOVAL, kId);
    EXPECT_EQ(service_.EventPipeOpens(), 2);
}

// While a stop takes the event pipe down (here it waits for the reply to its
// unregistration, which does not come), a WaitEvent of another thread is
// refused at once: it must not take the lock that the stop needs next.
TEST_F(QxeSvcClientTest, AWaitEventWhileAStopRunsIsAborted)
{
    const StopPath stops[] = {
        {"Disconnect", true, true, [](std::unique_ptr<QxeSvcClient>& c) { c->Disconnect(); }},
        {"StopEvents", false, true, [](std::unique_ptr<QxeSvcClient>& c) { c->StopEvents(); }},
        {"CloseEventPipe", false, true,
         [](std::unique_ptr<QxeSvcClient>& c) { c->CloseEventPipe(); }},
        {"EnableEvents(0)", false, true,
         [](std::unique_ptr<QxeSvcClient>& c) { c->EnableEvents(0); }},
    };
    service_.SetScript([](const Bytes& r) {
        return IsCommand(r, kRegisterEventPipe)
                   ? ScriptedService::Silent()
                   : ScriptedService::Reply(ScriptedService::DefaultReply(r));
    });
    for (const StopPath& stop : stops) {
        SCOPED_TRACE(stop.name);
        ASSERT_TRUE(service_.AwaitListening());
        auto client = std::make_unique<QxeSvcClient>();
        QxeSvcClient* const raw = client.get();
        ASSERT_EQ(client->Connect(), QXAPI_OK);
        const size_t before = RequestCount();
        std::future<QxStatus> enabling =
            std::async(std::launch::async, [raw] { return raw->EnableEvents(3); });
        ASSERT_TRUE(service_.AwaitRequests(before + 1));  // the registration
        std::future<void> stopping = std::async(std::launch::async, [&] { stop.stop(client); });
        ASSERT_TRUE(service_.AwaitRequests(before + 2));  // the stop's unregistration
        const QxStatus waited = NextEvent(*raw).status;
        // A stop that already ended has taken the pipe down, which is the
        // answer of another row.
        if (stopping.wait_for(std::chrono::seconds(0)) == std::future_status::timeout) {
            EXPECT_EQ(waited, QXAPI_E_ABORTED);
        }
        ASSERT_EQ(stopping.wait_for(std::chrono::milliseconds(kLongMs)), std::future_status::ready);
        ASSERT_EQ(enabling.wait_for(std::chrono::milliseconds(kLongMs)), std::future_status::ready);
        EXPECT_EQ(enabling.get(), QXAPI_E_ABORTED);
    }
}

// Stopping events that were never enabled tells the service nothing, and does
// not keep events enabled later from being accepted.
TEST_F(QxeSvcClientTest, StoppingEventsNeverEnabledSendsNothing)
{
    Connect();
    const size_t before = RequestCount();
    client_.StopEvents();
    EXPECT_EQ(client_.EnableEvents(0), QXAPI_OK);
    EXPECT_EQ(RequestCount(), before);
    EXPECT_FALSE(service_.EventPipeOpen());
    EXPECT_EQ(NextEvent(client_).status, QXAPI_E_NOT_INIT);

    ASSERT_EQ(client_.EnableEvents(3), QXAPI_OK);
    EXPECT_EQ(LastRequest(), Registration(3));
    ASSERT_TRUE(service_.SendOnEventPipe(EventMessage(QXAPI_EVENT_ARRIVAL, kId)));
    ExpectEvent(NextEvent(client_), QXAPI_EVENT_ARRIVAL, kId);
}

TEST_F(QxeSvcClientTest, DisconnectUnregistersTheEventPipe)
{
    Connect();
    ASSERT_EQ(client_.EnableEvents(3), QXAPI_OK);
    EXPECT_EQ(client_.Disconnect(), QXAPI_OK);
    EXPECT_EQ(LastRequest(), Registration(0));
    EXPECT_FALSE(service_.EventPipeOpen());
    EXPECT_EQ(NextEvent(client_).status, QXAPI_E_NOT_INIT);
    EXPECT_EQ(client_.EnableEvents(3), QXAPI_E_NOT_INIT);
}

// A thread that waits for events while another enables them: EnableEvents
// still finds its accept thread begun and the service connected, and a
// Disconnect that meets the EnableEvents ends within the stop's bounds.
TEST_F(QxeSvcClientTest, EnableEventsBesideAWaitEventOfAnotherThread)
{
    struct Case {
        const char* name;
        bool disconnect;
    };
    const Case cases[] = {{"alone", false}, {"with a Disconnect", true}};
    // The WaitEvent must meet the accept thread's start: not every round
    // brings them together.
    constexpr int kRounds = 10;
    for (int round = 0; round < kRounds * 2 && !HasFailure(); ++round) {
        const Case& c = cases[round % 2];
        SCOPED_TRACE(testing::Message() << c.name << ", round " << round / 2);
        QxeSvcClient client;
        ASSERT_TRUE(service_.AwaitListening());
        ASSERT_EQ(client.Connect(), QXAPI_OK);
        std::atomic<bool> done{false};
        std::thread waiting([&] {
            while (!done) {
                int type = 0;
                XpGlobalEvent event{};
                if (client.WaitEvent(&type, &event) == QXAPI_E_NOT_INIT) std::this_thread::yield();
            }
        });
        std::future<QxStatus> enabling =
            std::async(std::launch::async, [&client] { return client.EnableEvents(3); });
        if (c.disconnect) {
            // The accept thread offers the pipe: EnableEvents is on its way.
            while (!EventPipeOffered() &&
                   enabling.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
                std::this_thread::yield();
            qxtest::Watchdog watchdog("Disconnect beside EnableEvents", [] {}, 3000);
            client.Disconnect();
        }
        const bool ended =
            enabling.wait_for(std::chrono::milliseconds(kLongMs)) == std::future_status::ready;
        done = true;
        client.StopEvents();
        waiting.join();
        ASSERT_TRUE(ended);
        const QxStatus enabled = enabling.get();
        if (c.disconnect) {
            EXPECT_TRUE(enabled == QXAPI_OK || enabled == QXAPI_E_ABORTED) << enabled;
        } else {
            EXPECT_EQ(enabled, QXAPI_OK);
        }
    }
}

}  // namespace
