// Named pipes and overlapped I/O as the platform layer relies on them.
#include "testing/PipeTestDirectory.h"
#include "testing/Watchdog.h"

#include <windows.h>
#include <aclapi.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// Every wait that should end soon is bounded by this many milliseconds, so a hung operation fails
// its test instead of stopping the run; the clients' watchdog further down allows twice as much.
constexpr DWORD kLongWaitMs = 20000;

// Closes the handle it owns at the end of a test.
class Handle {
public:
    // The default is INVALID_HANDLE_VALUE, so a Handle made with no argument, such as each element
    // of a std::vector<Handle>(n), holds nothing to close until Reset gives it one.
    explicit Handle(HANDLE handle = INVALID_HANDLE_VALUE) : handle_(handle) {}
    ~Handle() { Close(); }
    // Copying is deleted so that exactly one Handle closes each handle it holds.
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    HANDLE get() const { return handle_; }
    // Both null and INVALID_HANDLE_VALUE count as holding nothing, because creation calls fail
    // with one or the other; a failed handle passed in is still stored, and tests compare get()
    // against INVALID_HANDLE_VALUE.
    void Reset(HANDLE handle)
    {
        if (handle_ && handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
        handle_ = handle;
    }
    void Close() { Reset(INVALID_HANDLE_VALUE); }

private:
    HANDLE handle_;
};

// An OVERLAPPED record with a manual-reset event of its own.
struct Record {
    // Value-initialising the record zeroes its offsets and status before the event is attached;
    // the event is manual-reset and starts unsignalled, so a later wait sees only a completion.
    Record() : overlapped()
    {
        overlapped.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        EXPECT_NE(overlapped.hEvent, nullptr);
    }
    ~Record() { CloseHandle(overlapped.hEvent); }
    // A zero timeout tests the event without blocking, and on a manual-reset event the wait leaves
    // it signalled.
    bool Signalled() const { return WaitForSingleObject(overlapped.hEvent, 0) == WAIT_OBJECT_0; }
    OVERLAPPED overlapped;
};

// How an operation ended: its bytes and 0 or its error.
struct Outcome {
    DWORD bytes;
    DWORD error;
};

// Waits for the overlapped operation that a call started (call returned ok
// with the last error) and returns its outcome.
Outcome Finish(HANDLE pipe, Record& record, BOOL ok)
{
    // Three paths: pending waits for the event; ERROR_MORE_DATA falls through, because the part
    // that fits was read at once; any other failure returns 0 bytes with that error. A call that
    // succeeded at once also falls through, because the callers pass no byte count and
    // GetOverlappedResult supplies it.
    if (!ok && GetLastError() == ERROR_IO_PENDING)
        EXPECT_EQ(WaitForSingleObject(record.overlapped.hEvent, kLongWaitMs), WAIT_OBJECT_0);
    else if (!ok && GetLastError() != ERROR_MORE_DATA)
        return {0, GetLastError()};
    DWORD bytes = 0;
    // No wait is needed here, since the event has already fired or the call finished at once; for
    // a partial message the call returns FALSE with ERROR_MORE_DATA and the bytes read, e.g. 2 of
    // "abcdef".
    const BOOL done = GetOverlappedResult(pipe, &record.overlapped, &bytes, FALSE);
    return {bytes, done ? DWORD(0) : GetLastError()};
}

// Finish reads GetLastError, so it must run straight after ReadFile, as it does here inside one
// expression.
Outcome ReadOverlapped(HANDLE pipe, void* buffer, DWORD len, Record& record)
{
    return Finish(pipe, record, ReadFile(pipe, buffer, len, nullptr, &record.overlapped));
}

Outcome WriteOverlapped(HANDLE pipe, const std::string& text, Record& record)
{
    return Finish(pipe, record,
                  WriteFile(pipe, text.data(), DWORD(text.size()), nullptr, &record.overlapped));
}

// Each test gets a pipe name of its own: path_ is built from directory_, which is declared and so
// constructed first.
class Win32Pipe : public ::testing::Test {
protected:
    // A server instance as the platform layer makes it: overlapped, message
    // mode.
    HANDLE NewServer(DWORD maxInstances = PIPE_UNLIMITED_INSTANCES)
    {
        // Buffers of 4096 bytes in each direction; maxInstances of 1 lets a test fill the pipe
        // with one connection.
        return CreateNamedPipeA(path_.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT,
                                maxInstances, 4096, 4096, 0, nullptr);
    }
    // A client end as the platform layer opens it: not overlapped, byte mode.
    HANDLE NewClient()
    {
        // No FILE_FLAG_OVERLAPPED, so client reads and writes block, and the read mode is never
        // changed from byte mode, which lets a client read run across message boundaries.
        return CreateFileA(path_.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    }
    // A connected pair, the client having come before the server's connect.
    void Connect(Handle& server, Handle& client)
    {
        // A failed ASSERT here leaves only this helper; the test goes on with whatever the handles
        // hold.
        ASSERT_NE(server.get(), INVALID_HANDLE_VALUE);
        client.Reset(NewClient());
        ASSERT_NE(client.get(), INVALID_HANDLE_VALUE) << GetLastError();
        Record record;
        // The client opened first, so the connect returns FALSE with ERROR_PIPE_CONNECTED and
        // starts no operation, and the local record can be destroyed on return.
        EXPECT_FALSE(ConnectNamedPipe(server.get(), &record.overlapped));
        EXPECT_EQ(GetLastError(), DWORD(ERROR_PIPE_CONNECTED));
    }
    void WriteFromClient(HANDLE client, const std::string& text)
    {
        DWORD written = 0;
        ASSERT_TRUE(WriteFile(client, text.data(), DWORD(text.size()), &written, nullptr));
        ASSERT_EQ(written, text.size());
    }
    // Waits until the pipe holds at least bytes to read.
    void AwaitAvailable(HANDLE pipe, DWORD bytes)
    {
        // The unsigned difference of tick counts stays right across the counter's wrap, e.g. start
        // 0xFFFFFF00 and now 0x100 give 0x200, 512 ms; the loop polls once a millisecond.
        for (DWORD start = GetTickCount(); GetTickCount() - start < kLongWaitMs; Sleep(1)) {
            DWORD available = 0;
            // With no buffer, the peek only reports how many bytes wait in the pipe.
            ASSERT_TRUE(PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr));
            if (available >= bytes) return;
        }
        FAIL() << "data did not arrive";
    }

    PipeTestDirectory directory_;
    const std::string path_ = PipeTestDirectory::PathOf(directory_.UniqueName("conformance"));
};

// A 6-byte message queued before a 2-byte read: the read takes "ab" with ERROR_MORE_DATA, and a
// second read of 4 takes the rest with no error; the record is reused, since each ReadFile resets
// its event.
TEST_F(Win32Pipe, ServerReadsAMessageInPartsWhenItCameBeforeTheRead)
{
    Handle server(NewServer()), client;
    Connect(server, client);
    WriteFromClient(client.get(), "abcdef");
    AwaitAvailable(server.get(), 6);

    char buffer[8] = {};
    Record record;
    Outcome first = ReadOverlapped(server.get(), buffer, 2, record);
    EXPECT_EQ(first.error, DWORD(ERROR_MORE_DATA));
    EXPECT_EQ(first.bytes, 2u);
    EXPECT_EQ(std::string(buffer, 2), "ab");
    Outcome rest = ReadOverlapped(server.get(), buffer, 4, record);
    EXPECT_EQ(rest.error, 0u);
    EXPECT_EQ(std::string(buffer, rest.bytes), "cdef");
}

TEST_F(Win32Pipe, ServerReadsAMessageInPartsWhenItCameDuringTheRead)
{
    Handle server(NewServer()), client;
    Connect(server, client);
    char buffer[8] = {};
    Record record;
    // Nothing has been written yet, so the read must go pending, and a non-waiting result query
    // reports ERROR_IO_INCOMPLETE.
    ASSERT_FALSE(ReadFile(server.get(), buffer, 2, nullptr, &record.overlapped));
    ASSERT_EQ(GetLastError(), DWORD(ERROR_IO_PENDING));
    DWORD bytes = 0;
    EXPECT_FALSE(GetOverlappedResult(server.get(), &record.overlapped, &bytes, FALSE));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_IO_INCOMPLETE));

    WriteFromClient(client.get(), "abcdef");
    ASSERT_EQ(WaitForSingleObject(record.overlapped.hEvent, kLongWaitMs), WAIT_OBJECT_0);
    EXPECT_FALSE(GetOverlappedResult(server.get(), &record.overlapped, &bytes, FALSE));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_MORE_DATA));
    EXPECT_EQ(bytes, 2u);
    // Reading into buffer + 2 appends to the "ab" the pending read stored, so the whole buffer
    // ends up holding "abcdef".
    Outcome rest = ReadOverlapped(server.get(), buffer + 2, 4, record);
    EXPECT_EQ(rest.error, 0u);
    EXPECT_EQ(std::string(buffer, 6), "abcdef");
}

// In byte mode the client gets "abc" and "def" in one read of 6; then a 16-byte read with only
// "xyz" on its way must return 3 bytes instead of waiting to fill, and the watchdog catches a
// hang.
TEST_F(Win32Pipe, ClientReadsBytesAcrossMessagesAndReturnsWithWhatIsThere)
{
    Handle server(NewServer()), client;
    Connect(server, client);
    Record record;
    // Each write is finished by Finish before the next one reuses the same record.
    EXPECT_EQ(WriteOverlapped(server.get(), "abc", record).error, 0u);
    EXPECT_EQ(WriteOverlapped(server.get(), "def", record).error, 0u);
    AwaitAvailable(client.get(), 6);

    char buffer[16] = {};
    DWORD got = 0;
    ASSERT_TRUE(ReadFile(client.get(), buffer, 6, &got, nullptr));
    EXPECT_EQ(std::string(buffer, got), "abcdef");

    EXPECT_EQ(WriteOverlapped(server.get(), "xyz", record).error, 0u);
    qxtest::Watchdog watchdog("a client read of a message on its way");
    ASSERT_TRUE(ReadFile(client.get(), buffer, sizeof(buffer), &got, nullptr));
    EXPECT_EQ(std::string(buffer, got), "xyz");
}

// A writer's message is in the pipe whole, so a byte-mode read that can hold
// it gets all of it in one call, however far it exceeds the pipe's buffers,
// and returns at its end rather than waiting to fill the read.
TEST_F(Win32Pipe, ClientReadsALargeMessageWholeInOneRead)
{
    Handle server(NewServer()), client;
    Connect(server, client);
    // 200000 bytes, far beyond the 4096-byte pipe buffers; the i % 251 pattern gives each byte a
    // value that depends on its position, so a misplaced chunk shows up in the compare.
    std::string message(200000, '\0');
    for (std::size_t i = 0; i < message.size(); ++i) message[i] = char(i % 251);
    qxtest::Watchdog watchdog("reading a large message");
    // The client's read blocks, so when it goes first it runs on its own thread; when the write
    // goes first, the write is overlapped and returns without waiting for a reader.
    for (const bool readFirst : {false, true}) {
        SCOPED_TRACE(readFirst ? "read waiting before the write" : "write before the read");
        // 100 bytes of spare room, so a count equal to the message size shows that the read
        // stopped at the message's end rather than at the buffer's.
        std::string buffer(message.size() + 100, '\0');
        DWORD got = 0;
        BOOL read = FALSE;
        Record record;
        const auto readWhole = [&] {
            read = ReadFile(client.get(), &buffer[0], DWORD(buffer.size()), &got, nullptr);
        };
        std::thread reader;
        if (readFirst) reader = std::thread(readWhole);
        const BOOL written = WriteFile(server.get(), message.data(), DWORD(message.size()),
                                       nullptr, &record.overlapped);
        // The error is captured now, because readWhole and join run before Finish and may change
        // the thread's last error.
        const DWORD writeError = written ? DWORD(ERROR_SUCCESS) : GetLastError();
        if (!readFirst) readWhole();
        if (reader.joinable()) reader.join();
        EXPECT_TRUE(read) << GetLastError();
        ASSERT_EQ(got, message.size());
        EXPECT_TRUE(buffer.compare(0, got, message) == 0);
        SetLastError(writeError);  // what Finish reads, since changed by this thread
        const Outcome write = Finish(server.get(), record, written);
        EXPECT_EQ(write.error, 0u);
        EXPECT_EQ(write.bytes, message.size());
    }
}

// This process's default owner of new objects, as its token gives it.
std::vector<BYTE> DefaultOwner()
{
    HANDLE token = nullptr;
    DWORD needed = 0;
    std::vector<BYTE> buffer;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        // This sizing call is expected to fail and only set needed; any failure after it leaves
        // the vector empty, which the caller asserts against.
        GetTokenInformation(token, TokenOwner, nullptr, 0, &needed);
        buffer.resize(needed);
        if (!GetTokenInformation(token, TokenOwner, buffer.data(), needed, &needed))
            buffer.clear();
        CloseHandle(token);
    }
    return buffer;
}

// A pipe's owner is its creator, the default owner of the creating process,
// and its client may ask for it. The pipe's security is set by its first
// instance. A pipe made with the default security has no owner to report
// under Wine (GetSecurityInfo succeeds with none); Windows and the stand-in
// report the creator there too.
TEST_F(Win32Pipe, AClientLearnsThePipesOwner)
{
    std::vector<BYTE> self = DefaultOwner();
    ASSERT_FALSE(self.empty());
    // TOKEN_OWNER points at a SID stored later in the same buffer, so creator stays valid only
    // while self lives.
    const PSID creator = reinterpret_cast<TOKEN_OWNER*>(self.data())->Owner;
    SECURITY_DESCRIPTOR descriptor;
    ASSERT_TRUE(InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION));
    // A present but null DACL places no access limit on the pipe.
    ASSERT_TRUE(SetSecurityDescriptorDacl(&descriptor, TRUE, nullptr, FALSE));
    SECURITY_ATTRIBUTES everyone{sizeof(everyone), &descriptor, FALSE};
    // A new name each pass, with one instance allowed, so each pipe's security comes from its own
    // first instance.
    for (const bool described : {true, false}) {
        SCOPED_TRACE(described ? "made with a descriptor" : "default security");
        const std::string path = PipeTestDirectory::PathOf(directory_.UniqueName("owner"));
        Handle server(CreateNamedPipeA(path.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_MESSAGE, 1,
                                       4096, 4096, 0, described ? &everyone : nullptr));
        ASSERT_NE(server.get(), INVALID_HANDLE_VALUE) << GetLastError();
        Handle client(CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                  OPEN_EXISTING, 0, nullptr));
        ASSERT_NE(client.get(), INVALID_HANDLE_VALUE) << GetLastError();
        PSID owner = nullptr;
        PSECURITY_DESCRIPTOR security = nullptr;
        // Only the owner is asked for; it points into the returned descriptor, which must be freed
        // with LocalFree.
        ASSERT_EQ(GetSecurityInfo(client.get(), SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION,
                                  &owner, nullptr, nullptr, nullptr, &security),
                  DWORD(ERROR_SUCCESS));
        ASSERT_NE(security, nullptr);
        // The owner is compared whenever a descriptor was given, and in the default case only if
        // one was reported.
        if (described || owner) {
            ASSERT_NE(owner, nullptr);
            EXPECT_TRUE(EqualSid(owner, creator));
        }
        // LocalFree returns null on success.
        EXPECT_EQ(LocalFree(security), nullptr);
    }
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR security = nullptr;
    // A handle value taken to name no open object must make the call fail with
    // ERROR_INVALID_HANDLE.
    EXPECT_EQ(GetSecurityInfo(reinterpret_cast<HANDLE>(0x12340), SE_KERNEL_OBJECT,
                              OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                              &security),
              DWORD(ERROR_INVALID_HANDLE));
}

// A server learns which process opened its client end. The call came after
// Windows XP, so it is looked up at run time, as the platform layer does.
TEST_F(Win32Pipe, AServerLearnsItsClientsProcess)
{
    // LoadLibraryA adds a reference to kernel32, which the FreeLibrary at the end drops.
    const HMODULE kernel = LoadLibraryA("kernel32.dll");
    ASSERT_NE(kernel, nullptr);
    using ClientProcessIdCall = BOOL(WINAPI*)(HANDLE, ULONG*);
    // The FARPROC is cast through a plain function pointer type to reach the call's own signature.
    const auto clientProcessId = reinterpret_cast<ClientProcessIdCall>(
        reinterpret_cast<void (*)()>(GetProcAddress(kernel, "GetNamedPipeClientProcessId")));
    ASSERT_NE(clientProcessId, nullptr);
    Handle server(NewServer()), client;
    Connect(server, client);
    ULONG process = 0;
    EXPECT_TRUE(clientProcessId(server.get(), &process)) << GetLastError();
    EXPECT_EQ(process, GetCurrentProcessId());
    EXPECT_FALSE(clientProcessId(reinterpret_cast<HANDLE>(0x12340), &process));
    EXPECT_TRUE(FreeLibrary(kernel));
}

// No instance was ever made on path_, so both the open and the wait fail with
// ERROR_FILE_NOT_FOUND; the 5000 ms wait must return within 4000 ms, showing that it did not run
// out its timeout.
TEST_F(Win32Pipe, AClientOfAPipeWithoutInstancesIsToldAtOnce)
{
    const DWORD start = GetTickCount();
    EXPECT_EQ(NewClient(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
    EXPECT_FALSE(WaitNamedPipeA(path_.c_str(), 5000));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
    EXPECT_LT(GetTickCount() - start, 4000u);
}

// With one instance allowed and connected, a second instance and a second client are both refused
// as busy, and a 50 ms wait times out with ERROR_SEM_TIMEOUT.
TEST_F(Win32Pipe, BusyInstancesTurnClientsAwayUntilOneListensAgain)
{
    Handle server(NewServer(1)), first;
    Connect(server, first);
    EXPECT_EQ(NewServer(1), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_PIPE_BUSY));
    EXPECT_EQ(NewClient(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_PIPE_BUSY));
    EXPECT_FALSE(WaitNamedPipeA(path_.c_str(), 50));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_SEM_TIMEOUT));

    BOOL waited = FALSE;
    qxtest::TestThread waiter("a wait without limit for an instance", [&] {
        waited = WaitNamedPipeA(path_.c_str(), NMPWAIT_WAIT_FOREVER);
    });
    // Disconnecting drops the first client's connection while its handle stays open, freeing the
    // only instance; the new connect goes pending, which wakes the waiter.
    ASSERT_TRUE(DisconnectNamedPipe(server.get()));
    Record record;
    EXPECT_FALSE(ConnectNamedPipe(server.get(), &record.overlapped));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_IO_PENDING));
    waiter.Join();
    EXPECT_TRUE(waited);

    Handle second(NewClient());
    ASSERT_NE(second.get(), INVALID_HANDLE_VALUE) << GetLastError();
    // The open of the second client completes the pending connect that Finish waits on.
    EXPECT_EQ(Finish(server.get(), record, FALSE).error, 0u);
}

// More clients than instances: a server connects them one after another, one
// instance listening at a time, and each client that finds the pipe busy
// waits for an instance and tries again, as a client that opens the pipe
// does, until it gets through.
TEST_F(Win32Pipe, ClientsThatFindThePipeBusyWaitAndGetThrough)
{
    // The instance count is unlimited, but the server makes the next instance only after the
    // previous one connects, so at most one listens at a time and racing clients see
    // ERROR_PIPE_BUSY.
    constexpr int kClients = 16;
    std::vector<Handle> servers(kClients);
    std::vector<Handle> clients(kClients);
    qxtest::TestThread server("the server's loop", [&] {
        for (Handle& next : servers) {
            next.Reset(NewServer());
            ASSERT_NE(next.get(), INVALID_HANDLE_VALUE) << GetLastError();
            Record record;
            const BOOL connected = ConnectNamedPipe(next.get(), &record.overlapped);
            // A client opened between creation and connect is already connected, so there is
            // nothing to wait for.
            if (!connected && GetLastError() == ERROR_PIPE_CONNECTED) continue;
            ASSERT_EQ(Finish(next.get(), record, connected).error, 0u);
        }
    });
    // The first instance is made in the server's loop.
    for (DWORD start = GetTickCount(); !WaitNamedPipeA(path_.c_str(), 1000); Sleep(1))
        ASSERT_LT(GetTickCount() - start, kLongWaitMs) << "the server did not listen";
    std::vector<DWORD> errors(kClients, ERROR_SUCCESS);
    {
        std::vector<std::thread> threads;
        for (int i = 0; i < kClients; ++i) {
            threads.emplace_back([&, i] {
                // Up to 10 tries, each busy answer followed by a wait of up to 1000 ms; any other
                // error, or a failed wait, ends the thread with that error kept in errors[i] for
                // the failure message.
                for (int attempt = 0; attempt < 10; ++attempt) {
                    clients[i].Reset(NewClient());
                    if (clients[i].get() != INVALID_HANDLE_VALUE) return;
                    errors[i] = GetLastError();
                    if (errors[i] != ERROR_PIPE_BUSY) return;
                    if (!WaitNamedPipeA(path_.c_str(), 1000)) {
                        errors[i] = GetLastError();
                        return;
                    }
                }
            });
        }
        // One limit of 40000 ms covers all 16 joins together.
        qxtest::Watchdog watchdog("the clients' opens", {}, 2 * kLongWaitMs);
        for (std::thread& thread : threads) thread.join();
    }
    // The server loop ends only once all 16 instances are connected, so it is joined after the
    // clients' threads.
    server.Join();
    for (int i = 0; i < kClients; ++i)
        EXPECT_NE(clients[i].get(), INVALID_HANDLE_VALUE) << "client " << i << ": " << errors[i];
}

TEST_F(Win32Pipe, AClientThatCameFirstIsConnectedWithoutAnOperation)
{
    Handle server(NewServer());
    Handle client(NewClient());
    ASSERT_NE(client.get(), INVALID_HANDLE_VALUE);
    Record record;
    EXPECT_FALSE(ConnectNamedPipe(server.get(), &record.overlapped));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_PIPE_CONNECTED));
}

// Data written before the client closed is still read, then reads report ERROR_BROKEN_PIPE, and a
// write fails with some error.
TEST_F(Win32Pipe, APeerThatClosesLeavesItsDataThenABrokenPipe)
{
    Handle server(NewServer()), client;
    Connect(server, client);
    WriteFromClient(client.get(), "hi");
    client.Close();
    char buffer[4] = {};
    Record record;
    Outcome queued = ReadOverlapped(server.get(), buffer, 2, record);
    EXPECT_EQ(queued.error, 0u);
    EXPECT_EQ(std::string(buffer, 2), "hi");
    EXPECT_EQ(ReadOverlapped(server.get(), buffer, 2, record).error, DWORD(ERROR_BROKEN_PIPE));
    EXPECT_NE(WriteOverlapped(server.get(), "x", record).error, 0u);
}

// The server's handle is closed while "bye" is still unread; the blocking reads get it and then
// ERROR_BROKEN_PIPE, under a watchdog in case a read hangs.
TEST_F(Win32Pipe, ClosingTheServerBreaksTheClientsPipeAfterItsData)
{
    Handle server(NewServer()), client;
    Connect(server, client);
    Record record;
    EXPECT_EQ(WriteOverlapped(server.get(), "bye", record).error, 0u);
    server.Close();
    char buffer[8] = {};
    DWORD got = 0;
    qxtest::Watchdog watchdog("client reads of a pipe whose server has closed");
    ASSERT_TRUE(ReadFile(client.get(), buffer, sizeof(buffer), &got, nullptr));
    EXPECT_EQ(std::string(buffer, got), "bye");
    EXPECT_FALSE(ReadFile(client.get(), buffer, sizeof(buffer), &got, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_BROKEN_PIPE));
}

TEST_F(Win32Pipe, CancelledReadCompletesAbortedSetsItsEventAndLosesNoData)
{
    Handle server(NewServer()), client;
    Connect(server, client);
    char buffer[4] = {};
    Record record;
    // The event is set first, to show that starting the read resets it.
    ASSERT_TRUE(SetEvent(record.overlapped.hEvent));
    ASSERT_FALSE(ReadFile(server.get(), buffer, 1, nullptr, &record.overlapped));
    ASSERT_EQ(GetLastError(), DWORD(ERROR_IO_PENDING));
    EXPECT_FALSE(record.Signalled()) << "the call resets the record's event";

    // CancelIo cancels the pending I/O this thread started on the handle; the waiting result query
    // then reports ERROR_OPERATION_ABORTED and leaves the event set.
    ASSERT_TRUE(CancelIo(server.get()));
    DWORD bytes = 0;
    DWORD error = 0;
    {
        qxtest::Watchdog watchdog("a wait for the end of a cancelled read");
        EXPECT_FALSE(GetOverlappedResult(server.get(), &record.overlapped, &bytes, TRUE));
        error = GetLastError();  // before the watchdog's end can change it
    }
    EXPECT_EQ(error, DWORD(ERROR_OPERATION_ABORTED));
    EXPECT_TRUE(record.Signalled());

    // A read after the cancel still gets the byte, so the cancelled read consumed nothing.
    WriteFromClient(client.get(), "x");
    Outcome later = ReadOverlapped(server.get(), buffer, 1, record);
    EXPECT_EQ(later.error, 0u);
    EXPECT_EQ(buffer[0], 'x');
}

TEST_F(Win32Pipe, PeekTellsWhatWaitsWithoutTakingIt)
{
    Handle server(NewServer()), client;
    Connect(server, client);
    WriteFromClient(client.get(), "abcdef");
    AwaitAvailable(server.get(), 6);
    char buffer[8] = {};
    DWORD copied = 0, total = 0, left = 0;
    // The peek copies 4 of the 6 waiting bytes, reports 6 in total and 2 left in the message, and
    // removes nothing, so the read that follows gets all 6.
    ASSERT_TRUE(PeekNamedPipe(server.get(), buffer, 4, &copied, &total, &left));
    EXPECT_EQ(copied, 4u);
    EXPECT_EQ(total, 6u);
    EXPECT_EQ(left, 2u);
    EXPECT_EQ(std::string(buffer, 4), "abcd");
    Record record;
    Outcome read = ReadOverlapped(server.get(), buffer, 6, record);
    EXPECT_EQ(read.error, 0u);
    EXPECT_EQ(std::string(buffer, 6), "abcdef");
}

}  // namespace
