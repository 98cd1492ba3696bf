// A server end of the stand-in's named pipes, fed arbitrary byte streams by a
// plain socket client that speaks the pipes' framing: a request byte, then
// messages as a 4-byte little-endian length and that many bytes. The server,
// with the receive limit the input chooses, reads with overlapped reads of
// the size the input chooses until the client has gone. It must deliver
// exactly the messages the stream completes, in order (of a message the
// client left unfinished, at most a beginning), never stall, and be free for
// the next client after one that asked for something else than a connection.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "fuzz/FuzzCheck.h"
#include "fuzz/FuzzInputs.h"
#include "testing/PipeTestDirectory.h"

namespace {

using Bytes = std::vector<uint8_t>;
using qxfuzz::PipeStreamInput;

// Far beyond what any step takes; a step that needs it has stalled.
constexpr int kStallMs = 10000;
constexpr uint8_t kRequestOpen = 1;
constexpr uint8_t kVerdictConnected = 1;

PipeTestDirectory& Directory() {
  static PipeTestDirectory directory;  // also the stand-in's pipe namespace
  return directory;
}

const std::string& PipeName() {
  static const std::string name = Directory().UniqueName("fuzz");
  return name;
}

// What the stream asks of the server: the request byte, and the messages it
// completes, with the beginning of one it leaves unfinished.
struct Expected {
  int request = -1;  // none sent
  std::vector<Bytes> messages;
  Bytes unfinished;
};

Expected Parse(const uint8_t* stream, std::size_t size) {
  Expected expected;
  if (size == 0) return expected;
  expected.request = stream[0];
  std::size_t at = 1;
  while (size - at >= 4) {
    const uint32_t length = uint32_t(stream[at]) | uint32_t(stream[at + 1]) << 8 |
                            uint32_t(stream[at + 2]) << 16 | uint32_t(stream[at + 3]) << 24;
    at += 4;
    const std::size_t have = std::min<std::size_t>(length, size - at);
    Bytes bytes(stream + at, stream + at + have);
    at += have;
    if (have < length) {
      expected.unfinished = std::move(bytes);
      break;
    }
    expected.messages.push_back(std::move(bytes));
  }
  return expected;
}

// The client: connects through a plain socket, sends the stream a piece at a
// time, reads the server's verdict byte and hangs up.
struct Client {
  const uint8_t* stream;
  std::size_t size;
  std::size_t piece;
  int verdict = -1;  // none received
  bool stalled = false;

  void Run() {
    const int socketFd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    QX_FUZZ_CHECK(socketFd >= 0);
    if (Connect(socketFd)) {
      Send(socketFd);
      // Done sending: a request left unfinished (a wait's time-out cut
      // short) is then dropped at once, not after the server's time limit.
      shutdown(socketFd, SHUT_WR);
      ReadVerdict(socketFd);
    }
    close(socketFd);
  }

  // Through the directory's descriptor, so that no path length limits it.
  static bool Connect(int socketFd) {
    const int folder = open(Directory().Directory().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    QX_FUZZ_CHECK(folder >= 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "/proc/self/fd/%d/%s", folder,
                  PipeName().c_str());
    const bool connected =
        connect(socketFd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    close(folder);
    return connected;
  }

  bool Wait(int socketFd, short events) {
    pollfd entry{socketFd, events, 0};
    if (poll(&entry, 1, kStallMs) == 1) return true;
    stalled = true;
    return false;
  }

  // Stops early when the server has closed the connection.
  void Send(int socketFd) {
    for (std::size_t at = 0; at < size;) {
      if (!Wait(socketFd, POLLOUT)) return;
      const ssize_t sent = send(socketFd, stream + at, std::min(piece, size - at),
                                MSG_NOSIGNAL | MSG_DONTWAIT);
      if (sent < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (sent <= 0) return;
      at += std::size_t(sent);
    }
  }

  void ReadVerdict(int socketFd) {
    if (size == 0 || !Wait(socketFd, POLLIN)) return;
    uint8_t byte = 0;
    if (recv(socketFd, &byte, 1, 0) == 1) verdict = byte;
  }
};

// One overlapped read of up to `size` bytes, waited for: how it ended (0 or
// the error) and the bytes it gave.
DWORD Read(HANDLE pipe, HANDLE event, Bytes& buffer, DWORD* got) {
  OVERLAPPED overlapped{};
  overlapped.hEvent = event;
  const BOOL done = ReadFile(pipe, buffer.data(), DWORD(buffer.size()), nullptr, &overlapped);
  const DWORD error = done ? 0 : GetLastError();
  *got = 0;
  if (error == ERROR_IO_PENDING) {
    if (WaitForSingleObject(event, kStallMs) != WAIT_OBJECT_0)
      qxfuzz::Fail(__FILE__, __LINE__, "a read never completed");
  } else if (error != 0 && error != ERROR_MORE_DATA) {
    return error;
  }
  return GetOverlappedResult(pipe, &overlapped, got, FALSE) ? 0 : GetLastError();
}

// Reads until the client has gone. Message mode: each message whole, in
// pieces that end in ERROR_MORE_DATA; byte mode: one run of bytes.
std::vector<Bytes> ReadAll(HANDLE pipe, HANDLE event, std::size_t readSize, Bytes* unfinished) {
  // Kept from one input to the next: fresh memory costs page faults.
  static auto* kept = new Bytes;
  Bytes& buffer = *kept;
  buffer.resize(readSize);
  std::vector<Bytes> messages;
  Bytes current;
  for (;;) {
    DWORD got = 0;
    const DWORD error = Read(pipe, event, buffer, &got);
    QX_FUZZ_CHECK(error == 0 || error == ERROR_MORE_DATA || error == ERROR_BROKEN_PIPE);
    QX_FUZZ_CHECK(got <= buffer.size());
    if (error == ERROR_BROKEN_PIPE) break;
    current.insert(current.end(), buffer.begin(), buffer.begin() + got);
    if (error == 0) messages.push_back(std::move(current)), current.clear();
  }
  *unfinished = std::move(current);
  return messages;
}

bool BeginsWith(const Bytes& whole, const Bytes& part) {
  return part.size() <= whole.size() && std::equal(part.begin(), part.end(), whole.begin());
}

// Byte mode: the messages' bytes, run together.
void CheckBytes(const std::vector<Bytes>& reads, const Expected& expected) {
  Bytes got, sent;
  for (const Bytes& read : reads) got.insert(got.end(), read.begin(), read.end());
  for (const Bytes& message : expected.messages) sent.insert(sent.end(), message.begin(), message.end());
  QX_FUZZ_CHECK(BeginsWith(got, sent));
  QX_FUZZ_CHECK(BeginsWith(expected.unfinished, Bytes(got.begin() + long(sent.size()), got.end())));
}

void CheckMessages(const std::vector<Bytes>& messages, const Bytes& unfinished,
                   const Expected& expected) {
  QX_FUZZ_CHECK(messages == expected.messages);
  QX_FUZZ_CHECK(BeginsWith(expected.unfinished, unfinished));
}

// After a client that did not connect, the instance still takes one that does.
void CheckStillFree(HANDLE server, OVERLAPPED& connect) {
  const std::string path = PipeTestDirectory::PathOf(PipeName());
  HANDLE client =
      CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  QX_FUZZ_CHECK(client != INVALID_HANDLE_VALUE);
  QX_FUZZ_CHECK(WaitForSingleObject(connect.hEvent, kStallMs) == WAIT_OBJECT_0);
  DWORD unused = 0;
  QX_FUZZ_CHECK(GetOverlappedResult(server, &connect, &unused, FALSE));
  CloseHandle(client);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qxfuzz::KeepErrorOutput();
  Directory();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  qxfuzz::HeaderReader reader(data, size);
  const PipeStreamInput input = PipeStreamInput::Read(reader);
  const bool byteMode = input.flags & PipeStreamInput::kByteMode;
  const Expected expected = Parse(reader.Rest(), reader.RestSize());

  const std::string path = PipeTestDirectory::PathOf(PipeName());
  HANDLE server = CreateNamedPipeA(
      path.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
      PIPE_TYPE_MESSAGE | (byteMode ? PIPE_READMODE_BYTE : PIPE_READMODE_MESSAGE), 1, 0,
      input.InBufferSize(), 0, nullptr);
  QX_FUZZ_CHECK(server != INVALID_HANDLE_VALUE);
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  OVERLAPPED connect{};
  connect.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  const BOOL connected = ConnectNamedPipe(server, &connect);
  QX_FUZZ_CHECK(!connected && GetLastError() == ERROR_IO_PENDING);

  Client client{reader.Rest(), reader.RestSize(), input.SendBytes(reader.RestSize())};
  std::thread clientThread([&client] { client.Run(); });
  if (expected.request == kRequestOpen) {
    QX_FUZZ_CHECK(WaitForSingleObject(connect.hEvent, kStallMs) == WAIT_OBJECT_0);
    Bytes unfinished;
    const auto reads = ReadAll(server, event, input.ReadBytes(reader.RestSize()), &unfinished);
    clientThread.join();
    QX_FUZZ_CHECK(!client.stalled);
    QX_FUZZ_CHECK(client.verdict == kVerdictConnected);
    if (byteMode) {
      auto all = reads;
      all.push_back(unfinished);
      CheckBytes(all, expected);
    } else {
      CheckMessages(reads, unfinished, expected);
    }
    QX_FUZZ_CHECK(DisconnectNamedPipe(server));
  } else {
    clientThread.join();
    QX_FUZZ_CHECK(!client.stalled || expected.request == -1);
    CheckStillFree(server, connect);
  }
  CloseHandle(connect.hEvent);
  CloseHandle(event);
  CloseHandle(server);
  return 0;
}
