// What the stand-in's pipe ends do where the platform leaves room: writes
// that are cancelled once their message has begun to go out.
#include "testing/PipeTestDirectory.h"
#include "testing/Watchdog.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Far more than a socket's buffer takes, so the write stays pending.
constexpr DWORD kBigMessage = 8 << 20;

TEST(PipeEnd, ACancelledWriteThatHasBegunIsFinishedAndOneThatHasNotIsDropped)
{
    PipeTestDirectory directory;
    const std::string path = PipeTestDirectory::PathOf(directory.UniqueName("cancel"));
    HANDLE server = CreateNamedPipeA(path.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                     PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE, 1, 0, 0, 0, nullptr);
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    HANDLE client = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(client, INVALID_HANDLE_VALUE);

    std::vector<char> big(kBigMessage);
    for (DWORD i = 0; i < kBigMessage; ++i) big[i] = static_cast<char>(i * 7);
    OVERLAPPED begun{}, queued{};
    begun.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    queued.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ASSERT_FALSE(WriteFile(server, big.data(), kBigMessage, nullptr, &begun));
    ASSERT_EQ(GetLastError(), DWORD(ERROR_IO_PENDING));
    ASSERT_FALSE(WriteFile(server, "lost", 4, nullptr, &queued));
    ASSERT_EQ(GetLastError(), DWORD(ERROR_IO_PENDING));

    ASSERT_TRUE(CancelIo(server));
    big.assign(kBigMessage, 0);  // the caller's buffer is free again
    DWORD moved = 0;
    EXPECT_TRUE(GetOverlappedResult(server, &begun, &moved, FALSE));
    EXPECT_EQ(moved, kBigMessage);
    EXPECT_FALSE(GetOverlappedResult(server, &queued, &moved, FALSE));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_OPERATION_ABORTED));
    EXPECT_EQ(WaitForSingleObject(queued.hEvent, 0), WAIT_OBJECT_0);

    // The last write waits behind the rest of the first message.
    const BOOL ended = WriteFile(server, "end", 3, nullptr, &begun);
    ASSERT_TRUE(ended || GetLastError() == ERROR_IO_PENDING);

    // The reader gets the whole first message from the copy, then the last.
    qxtest::Watchdog watchdog("the reads of the messages and the end of the last write");
    std::vector<char> received(kBigMessage + 3);
    DWORD done = 0;
    for (DWORD total = 0; total < received.size(); total += done)
        ASSERT_TRUE(ReadFile(client, received.data() + total, DWORD(received.size()) - total, &done, nullptr));
    EXPECT_TRUE(GetOverlappedResult(server, &begun, &done, TRUE));
    for (DWORD i = 0; i < kBigMessage; i += 4093)
        ASSERT_EQ(received[i], static_cast<char>(i * 7)) << i;
    EXPECT_EQ(std::string(received.end() - 3, received.end()), "end");

    CloseHandle(begun.hEvent);
    CloseHandle(queued.hEvent);
    CloseHandle(client);
    CloseHandle(server);
}

}  // namespace
