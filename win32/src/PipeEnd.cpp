#include "PipeEnd.h"

#include "HandleTable.h"
#include "IoEngine.h"
#include "LastError.h"
#include "OverlappedRecord.h"
#include "PipeServer.h"

#include <sys/epoll.h>

#include <algorithm>
#include <cstdint>

namespace w32 {

std::mutex& PipeMutex()
{
    static std::mutex* mutex = new std::mutex;
    return *mutex;
}

std::condition_variable& PipeCompleted()
{
    static std::condition_variable* completed = new std::condition_variable;
    return *completed;
}

void CompleteLocked(OVERLAPPED* record, DWORD error, DWORD bytes)
{
    WriteRecordLocked(record, error, bytes);
    PipeCompleted().notify_all();
}

PipeEnd::PipeEnd(std::shared_ptr<PipeServer> server, const Options& options)
    : server_(std::move(server)), options_(options), state_(State::kListening)
{
}

PipeEnd::PipeEnd(UniqueFd socket, const Options& options)
    : options_(options),
      state_(State::kConnected),
      stream_(std::make_unique<PipeStream>(std::move(socket), options.messageRead,
                                           options.receiveLimit))
{
}

PipeEnd::~PipeEnd()
{
    if (token_ != 0) IoEngine::Remove(token_);
}

void PipeEnd::StartLocked()
{
    std::weak_ptr<PipeEnd> weak = std::static_pointer_cast<PipeEnd>(shared_from_this());
    token_ = IoEngine::Add(stream_->Fd(), 0, [weak](std::uint64_t token, std::uint32_t events) {
        if (auto self = weak.lock()) self->OnReady(token, events);
    });
    WatchLocked();
}

void PipeEnd::AttachLocked(UniqueFd socket)
{
    // Asked of the socket that the client's own process connected, not of
    // any process that started it or that holds the pipe's server.
    clientProcess_ = PeerProcess(socket.Get());
    stream_ = std::make_unique<PipeStream>(std::move(socket), options_.messageRead,
                                           options_.receiveLimit);
    state_ = State::kConnected;
    StartLocked();
    if (connect_) {
        CompleteLocked(connect_->record, ERROR_SUCCESS, 0);
        connect_.reset();
    }
}

DWORD PipeEnd::NotConnectedErrorLocked() const
{
    if (closed_) return ERROR_INVALID_HANDLE;
    return state_ == State::kListening ? ERROR_PIPE_LISTENING : ERROR_PIPE_NOT_CONNECTED;
}

BOOL PipeEnd::Read(void* buffer, DWORD len, DWORD* done, OVERLAPPED* record)
{
    if (!record && options_.overlapped) return Fail(ERROR_INVALID_PARAMETER);
    if (record) ChangeRecordEvent(record->hEvent, false);
    PipeLock lock(PipeMutex());
    if (!stream_) return Fail(NotConnectedErrorLocked());
    auto operation = std::make_unique<Operation>();
    operation->record = record;
    operation->buffer = buffer;
    operation->len = len;
    return StartOperation(lock, reads_, std::move(operation), done);
}

BOOL PipeEnd::Write(const void* buffer, DWORD len, DWORD* done, OVERLAPPED* record)
{
    if (!record && options_.overlapped) return Fail(ERROR_INVALID_PARAMETER);
    if (record) ChangeRecordEvent(record->hEvent, false);
    // The message is copied whole, so the caller's buffer is free once the
    // call returns and a message that has begun to go out can be finished
    // whatever becomes of its operation.
    auto operation = std::make_unique<Operation>();
    operation->record = record;
    operation->len = len;
    operation->frame = PipeStream::Frame(buffer, len);
    PipeLock lock(PipeMutex());
    if (!stream_) return Fail(NotConnectedErrorLocked());
    return StartOperation(lock, writes_, std::move(operation), done);
}

BOOL PipeEnd::StartOperation(PipeLock& lock, Queue& queue, std::unique_ptr<Operation> operation,
                             DWORD* done)
{
    OVERLAPPED local{};
    OVERLAPPED* record = operation->record ? operation->record : &local;
    operation->record = record;
    operation->thread = std::this_thread::get_id();
    BeginRecordLocked(record);
    queue.push_back(std::move(operation));
    ServeLocked();
    return AwaitRecordLocked(lock, PipeCompleted(), record, done, options_.overlapped);
}

BOOL PipeEnd::Connect(OVERLAPPED* record)
{
    if (!server_) return Fail(ERROR_INVALID_FUNCTION);
    if (!record && options_.overlapped) return Fail(ERROR_INVALID_PARAMETER);
    if (record) ChangeRecordEvent(record->hEvent, false);
    PipeLock lock(PipeMutex());
    if (closed_) return Fail(ERROR_INVALID_HANDLE);
    // A client that came before this call is connected already; one that has
    // come and gone leaves nothing to connect to.
    if (state_ == State::kConnected)
        return Fail(stream_->PeerGone() ? ERROR_NO_DATA : ERROR_PIPE_CONNECTED);
    if (connect_) return Fail(ERROR_PIPE_LISTENING);
    if (state_ == State::kDisconnected) {
        state_ = State::kListening;
        server_->InstanceListeningLocked();
    }
    OVERLAPPED local{};
    if (!record) record = &local;
    BeginRecordLocked(record);
    connect_ = std::make_unique<Operation>();
    connect_->record = record;
    connect_->thread = std::this_thread::get_id();
    return AwaitRecordLocked(lock, PipeCompleted(), record, nullptr, options_.overlapped);
}

BOOL PipeEnd::ClientProcess(ULONG* process)
{
    if (!server_) return Fail(ERROR_INVALID_PARAMETER);
    PipeLock lock(PipeMutex());
    if (state_ != State::kConnected || clientProcess_ <= 0) return Fail(NotConnectedErrorLocked());
    *process = static_cast<ULONG>(clientProcess_);
    return TRUE;
}

BOOL PipeEnd::Disconnect()
{
    if (!server_) return Fail(ERROR_INVALID_FUNCTION);
    PipeLock lock(PipeMutex());
    if (closed_) return Fail(ERROR_INVALID_HANDLE);
    DropConnectionLocked(ERROR_PIPE_NOT_CONNECTED);
    state_ = State::kDisconnected;
    return TRUE;
}

BOOL PipeEnd::Peek(void* buffer, DWORD size, DWORD* copied, DWORD* total, DWORD* left)
{
    PipeLock lock(PipeMutex());
    if (!stream_) return Fail(NotConnectedErrorLocked());
    stream_->Fill(WaitingReadLocked());
    WatchLocked();
    if (stream_->Available() == 0 && stream_->PeerGone()) return Fail(ERROR_BROKEN_PIPE);
    DWORD leftInMessage = 0;
    const DWORD n = stream_->Peek(buffer, buffer ? size : 0, &leftInMessage);
    const DWORD visible = stream_->ShowVisible();
    if (copied) *copied = n;
    if (total) *total = visible;
    if (left) *left = leftInMessage;
    return TRUE;
}

void PipeEnd::CancelFromThread(std::thread::id thread)
{
    PipeLock lock(PipeMutex());
    for (auto it = reads_.begin(); it != reads_.end();) {
        if ((*it)->thread != thread) {
            ++it;
            continue;
        }
        CompleteLocked((*it)->record, ERROR_OPERATION_ABORTED, 0);
        it = reads_.erase(it);
    }
    for (auto it = writes_.begin(); it != writes_.end();) {
        Operation& write = **it;
        if (write.thread != thread || !write.record) {
            ++it;
        } else if (write.sent > 0) {
            // Part of the message is on its way: the rest follows from the
            // copy and the write counts as done.
            CompleteLocked(write.record, ERROR_SUCCESS, write.len);
            write.record = nullptr;
            ++it;
        } else {
            CompleteLocked(write.record, ERROR_OPERATION_ABORTED, 0);
            it = writes_.erase(it);
        }
    }
    if (connect_ && connect_->thread == thread) {
        CompleteLocked(connect_->record, ERROR_OPERATION_ABORTED, 0);
        connect_.reset();
    }
    WatchLocked();
}

void PipeEnd::HandleClosed()
{
    PipeLock lock(PipeMutex());
    closed_ = true;
    DropConnectionLocked(ERROR_OPERATION_ABORTED);
    state_ = State::kDisconnected;
    if (server_) server_->RemoveInstanceLocked(this);
}

void PipeEnd::OnReady(std::uint64_t token, std::uint32_t)
{
    PipeLock lock(PipeMutex());
    if (token != token_ || !stream_) return;
    ServeLocked();
}

void PipeEnd::ServeLocked()
{
    ServeReadsLocked();
    ServeWritesLocked();
    WatchLocked();
}

std::optional<DWORD> PipeEnd::WaitingReadLocked() const
{
    if (reads_.empty()) return std::nullopt;
    return reads_.front()->len;
}

void PipeEnd::ServeReadsLocked()
{
    for (;;) {
        // Filled again for each read: the next one may need more of its
        // message than the last left room for.
        stream_->Fill(WaitingReadLocked());
        if (reads_.empty()) return;
        Operation& read = *reads_.front();
        DWORD error = ERROR_SUCCESS;
        DWORD bytes = 0;
        if (stream_->ReadReady(read.len)) {
            bool more = false;
            bytes = stream_->Take(read.buffer, read.len, &more);
            if (more) error = ERROR_MORE_DATA;
        } else if (stream_->PeerGone()) {
            error = ERROR_BROKEN_PIPE;
        } else {
            return;
        }
        CompleteLocked(read.record, error, bytes);
        reads_.pop_front();
    }
}

void PipeEnd::ServeWritesLocked()
{
    while (!writes_.empty()) {
        Operation& write = *writes_.front();
        if (stream_->PeerGone() || stream_->SendFailed()) {
            if (write.record) CompleteLocked(write.record, ERROR_NO_DATA, 0);
            writes_.pop_front();
            continue;
        }
        const long sent = stream_->Send(write.frame.data() + write.sent, write.frame.size() - write.sent);
        if (sent < 0) continue;
        write.sent += static_cast<std::size_t>(sent);
        if (write.sent < write.frame.size()) break;
        if (write.record) CompleteLocked(write.record, ERROR_SUCCESS, write.len);
        writes_.pop_front();
    }
}

void PipeEnd::WatchLocked()
{
    if (!stream_ || token_ == 0) return;
    std::uint32_t events = 0;
    // Only while there is room: a reader that does not read leaves the rest in
    // the socket, and the peer's writes wait.
    if (stream_->WantsData(WaitingReadLocked())) events |= EPOLLIN;
    if (!writes_.empty()) events |= EPOLLOUT;
    IoEngine::Watch(token_, events);
}

void PipeEnd::DropConnectionLocked(DWORD error)
{
    FailAllLocked(error);
    if (token_ != 0) IoEngine::Remove(token_);
    token_ = 0;
    stream_.reset();
}

void PipeEnd::FailAllLocked(DWORD error)
{
    for (auto& read : reads_) CompleteLocked(read->record, error, 0);
    reads_.clear();
    for (auto& write : writes_) {
        if (write->record) CompleteLocked(write->record, error, 0);
    }
    writes_.clear();
    if (connect_) CompleteLocked(connect_->record, error, 0);
    connect_.reset();
}

}  // namespace w32
