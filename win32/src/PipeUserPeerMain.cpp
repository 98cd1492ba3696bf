// A process of another user for the tests of who may reach whose pipes:
//   win32_pipe_user_peer serve NAME [everyone]
//       makes the pipe NAME (with a null DACL when "everyone" is given: every
//       user may connect), writes "listening", waits up to 20 s for one
//       client, writes "hello" to it and expects "thanks"
//   win32_pipe_user_peer open NAME
//       opens the pipe NAME, expects "hello" and writes "thanks"
// Writes "ok" and exits with 0 when all went so; else writes "error N", the
// Win32 error of the step that failed, and exits with 1.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr DWORD kClientWaitMs = 20000;

int Report(DWORD error)
{
    if (error == ERROR_SUCCESS) {
        std::printf("ok\n");
        return 0;
    }
    std::printf("error %lu\n", static_cast<unsigned long>(error));
    return 1;
}

// Reads or writes through a record, which either end takes, and waits for
// the end of it: the server end is overlapped.
DWORD Transfer(HANDLE pipe, bool write, char* buffer, DWORD length, DWORD* done)
{
    OVERLAPPED record{};
    record.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!record.hEvent) return GetLastError();
    const BOOL started = write ? WriteFile(pipe, buffer, length, nullptr, &record)
                               : ReadFile(pipe, buffer, length, nullptr, &record);
    DWORD error = started ? ERROR_SUCCESS : GetLastError();
    if (error == ERROR_SUCCESS || error == ERROR_IO_PENDING)
        error = GetOverlappedResult(pipe, &record, done, TRUE) ? ERROR_SUCCESS : GetLastError();
    CloseHandle(record.hEvent);
    return error;
}

DWORD Expect(HANDLE pipe, const char* text)
{
    char buffer[16] = {};
    DWORD got = 0;
    const DWORD error = Transfer(pipe, false, buffer, sizeof(buffer), &got);
    if (error != ERROR_SUCCESS) return error;
    return got == std::strlen(text) && std::memcmp(buffer, text, got) == 0 ? ERROR_SUCCESS
                                                                            : ERROR_INVALID_DATA;
}

DWORD Say(HANDLE pipe, const char* text)
{
    std::string copy = text;
    DWORD written = 0;
    const DWORD error = Transfer(pipe, true, &copy[0], DWORD(copy.size()), &written);
    if (error != ERROR_SUCCESS) return error;
    return written == copy.size() ? ERROR_SUCCESS : ERROR_INVALID_DATA;
}

DWORD AwaitClient(HANDLE pipe)
{
    OVERLAPPED record{};
    record.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!record.hEvent) return GetLastError();
    DWORD error = ERROR_SUCCESS;
    if (!ConnectNamedPipe(pipe, &record)) error = GetLastError();
    if (error == ERROR_IO_PENDING) {
        error = WaitForSingleObject(record.hEvent, kClientWaitMs) == WAIT_OBJECT_0
                    ? ERROR_SUCCESS
                    : ERROR_SEM_TIMEOUT;
        if (error != ERROR_SUCCESS) CancelIo(pipe);
    } else if (error == ERROR_PIPE_CONNECTED) {
        error = ERROR_SUCCESS;
    }
    CloseHandle(record.hEvent);
    return error;
}

DWORD Serve(const std::string& path, bool everyone)
{
    SECURITY_DESCRIPTOR descriptor;
    SECURITY_ATTRIBUTES attributes{sizeof(attributes), &descriptor, FALSE};
    if (!InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) ||
        !SetSecurityDescriptorDacl(&descriptor, TRUE, nullptr, FALSE))
        return GetLastError();
    HANDLE pipe = CreateNamedPipeA(path.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                   PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1, 4096,
                                   4096, 0, everyone ? &attributes : nullptr);
    if (pipe == INVALID_HANDLE_VALUE) return GetLastError();
    std::printf("listening\n");
    std::fflush(stdout);
    DWORD error = AwaitClient(pipe);
    if (error == ERROR_SUCCESS) error = Say(pipe, "hello");
    if (error == ERROR_SUCCESS) error = Expect(pipe, "thanks");
    CloseHandle(pipe);
    return error;
}

DWORD Open(const std::string& path)
{
    HANDLE pipe = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (pipe == INVALID_HANDLE_VALUE) return GetLastError();
    DWORD error = Expect(pipe, "hello");
    if (error == ERROR_SUCCESS) error = Say(pipe, "thanks");
    CloseHandle(pipe);
    return error;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc >= 3 ? argv[1] : "";
    const std::string path = argc >= 3 ? std::string("\\\\.\\pipe\\") + argv[2] : "";
    if (mode == "serve" && (argc == 3 || (argc == 4 && std::strcmp(argv[3], "everyone") == 0)))
        return Report(Serve(path, argc == 4));
    if (mode == "open" && argc == 3) return Report(Open(path));
    std::fprintf(stderr, "usage: win32_pipe_user_peer serve NAME [everyone] | open NAME\n");
    return 2;
}
