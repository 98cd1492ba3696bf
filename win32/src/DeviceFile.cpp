#include "DeviceFile.h"

#include "DeviceRegistry.h"
#include "HandleTable.h"
#include "LastError.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace w32 {

// The stand-in's side of a request: where its outcome goes. Everything the
// caller owns (its buffer, its record) is written only under FileIoMutex()
// and only while the request is pending, so nothing is written once the
// caller has been told the request ended.
class DeviceRequestImpl : public w32sim::DeviceRequest {
public:
    DeviceRequestImpl(std::weak_ptr<DeviceFile> file, Kind kind, DWORD code,
                      std::vector<BYTE> input, void* output, DWORD capacity)
        : file_(std::move(file)), kind_(kind), code_(code), input_(std::move(input)),
          output_(output), capacity_(capacity)
    {
    }

    Kind GetKind() const override { return kind_; }
    DWORD Code() const override { return code_; }
    const std::vector<BYTE>& Input() const override { return input_; }
    DWORD OutputCapacity() const override { return capacity_; }

    bool Complete(DWORD error, const void* output, DWORD size) override
    {
        FileIoLock lock(FileIoMutex());
        if (!record_) return false;
        DWORD bytes = 0;
        if (kind_ == Kind::kWrite) {
            bytes = std::min<DWORD>(size, static_cast<DWORD>(input_.size()));
        } else if (output && output_) {
            bytes = std::min(size, capacity_);
            std::memcpy(output_, output, bytes);
        }
        EndLocked(error, bytes);
        return true;
    }

    bool Pending() const override
    {
        FileIoLock lock(FileIoMutex());
        return record_ != nullptr;
    }

    // Under FileIoMutex(): the request starts with its outcome going to record.
    void StartLocked(OVERLAPPED* record)
    {
        record_ = record;
        thread_ = std::this_thread::get_id();
        BeginRecordLocked(record);
    }

    // Under FileIoMutex(): writes the outcome and forgets the caller.
    void EndLocked(DWORD error, DWORD bytes)
    {
        CompleteRecordLocked(record_, error, bytes);
        record_ = nullptr;
        output_ = nullptr;
        if (auto file = file_.lock()) {
            auto& pending = file->pending_;
            pending.erase(
                std::remove_if(pending.begin(), pending.end(),
                               [this](const auto& request) { return request.get() == this; }),
                pending.end());
        }
    }

    std::thread::id Thread() const { return thread_; }

private:
    const std::weak_ptr<DeviceFile> file_;
    const Kind kind_;
    const DWORD code_;
    const std::vector<BYTE> input_;
    void* output_;  // the caller's buffer; null once ended
    const DWORD capacity_;
    OVERLAPPED* record_ = nullptr;  // null unless pending
    std::thread::id thread_;
};

namespace {

// The access an I/O control code asks for, in its bits 14 and 15.
bool AccessAllows(DWORD granted, DWORD code)
{
    const DWORD required = (code >> 14) & 3;
    return (!(required & 1) || (granted & GENERIC_READ)) &&
        (!(required & 2) || (granted & GENERIC_WRITE));
}

}  // namespace

DeviceFile::DeviceFile(std::shared_ptr<SimulatedDevice> device, DWORD access, bool overlapped)
    : device_(std::move(device)), access_(access), overlapped_(overlapped)
{
}

DeviceFile::~DeviceFile() = default;

HANDLE DeviceFile::Open(std::shared_ptr<SimulatedDevice> device, DWORD access, DWORD share,
                        DWORD flags)
{
    auto file = std::make_shared<DeviceFile>(device, access, (flags & FILE_FLAG_OVERLAPPED) != 0);
    const DWORD refused = DeviceRegistry::AddHandle(*device, file, access, share);
    if (refused != ERROR_SUCCESS) {
        Fail(refused);
        return INVALID_HANDLE_VALUE;
    }
    try {
        return HandleTable::Insert(file);
    } catch (...) {
        DeviceRegistry::RemoveHandle(*device, file.get());
        throw;
    }
}

BOOL DeviceFile::Read(void* buffer, DWORD len, DWORD* done, OVERLAPPED* record)
{
    if (!(access_ & GENERIC_READ)) return Fail(ERROR_ACCESS_DENIED);
    auto request = std::make_shared<DeviceRequestImpl>(
        std::static_pointer_cast<DeviceFile>(shared_from_this()),
        w32sim::DeviceRequest::Kind::kRead, 0, std::vector<BYTE>(), buffer, len);
    return Submit(request, done, record);
}

BOOL DeviceFile::Write(const void* buffer, DWORD len, DWORD* done, OVERLAPPED* record)
{
    if (!(access_ & GENERIC_WRITE)) return Fail(ERROR_ACCESS_DENIED);
    const BYTE* bytes = static_cast<const BYTE*>(buffer);
    auto request = std::make_shared<DeviceRequestImpl>(
        std::static_pointer_cast<DeviceFile>(shared_from_this()),
        w32sim::DeviceRequest::Kind::kWrite, 0, std::vector<BYTE>(bytes, bytes + len), nullptr, 0);
    return Submit(request, done, record);
}

BOOL DeviceFile::IoControl(DWORD code, const void* in, DWORD inLen, void* out, DWORD outLen,
                           DWORD* done, OVERLAPPED* record)
{
    if (!AccessAllows(access_, code)) return Fail(ERROR_ACCESS_DENIED);
    const BYTE* bytes = static_cast<const BYTE*>(in);
    auto request = std::make_shared<DeviceRequestImpl>(
        std::static_pointer_cast<DeviceFile>(shared_from_this()),
        w32sim::DeviceRequest::Kind::kIoControl, code,
        std::vector<BYTE>(bytes, bytes + (in ? inLen : 0)), out, out ? outLen : 0);
    return Submit(request, done, record);
}

BOOL DeviceFile::Submit(const std::shared_ptr<DeviceRequestImpl>& request, DWORD* done,
                        OVERLAPPED* record)
{
    if (!record && (overlapped_ || !done)) return Fail(ERROR_INVALID_PARAMETER);
    if (record) ChangeRecordEvent(record->hEvent, false);
    OVERLAPPED local{};
    OVERLAPPED* outcome = record ? record : &local;
    {
        FileIoLock lock(FileIoMutex());
        if (endedWith_ != ERROR_SUCCESS) return Fail(endedWith_);
        request->StartLocked(outcome);
        pending_.push_back(request);
    }
    const w32sim::DeviceHandler& handler = device_->Description().handler;
    if (handler) {
        handler(request);
    } else {
        request->Complete(ERROR_INVALID_FUNCTION, nullptr, 0);
    }
    FileIoLock lock(FileIoMutex());
    return AwaitRecordLocked(lock, FileIoCompleted(), outcome, done, overlapped_);
}

template <class Match> void DeviceFile::EndLocked(DWORD error, Match match)
{
    // Ending a request takes it out of pending_, so work on a copy.
    const auto pending = pending_;
    for (const auto& request : pending) {
        if (match(*request)) request->EndLocked(error, 0);
    }
}

void DeviceFile::Cancel(std::thread::id thread)
{
    const auto fromThread = [thread](const DeviceRequestImpl& request) {
        return request.Thread() == thread;
    };
    const w32sim::DeviceHandler& cancelHandler = device_->Description().cancelHandler;
    if (!cancelHandler) {
        FileIoLock lock(FileIoMutex());
        EndLocked(ERROR_OPERATION_ABORTED, fromThread);
        return;
    }
    // The device ends them itself, and may do so inside its handler, which
    // takes the lock: it is called without it.
    std::vector<std::shared_ptr<DeviceRequestImpl>> cancelled;
    {
        FileIoLock lock(FileIoMutex());
        std::copy_if(pending_.begin(), pending_.end(), std::back_inserter(cancelled),
                     [&fromThread](const auto& request) { return fromThread(*request); });
    }
    for (const auto& request : cancelled) cancelHandler(request);
}

void DeviceFile::EndAll(DWORD error)
{
    FileIoLock lock(FileIoMutex());
    if (endedWith_ == ERROR_SUCCESS) endedWith_ = error;
    EndLocked(error, [](const DeviceRequestImpl&) { return true; });
}

void DeviceFile::HandleClosed()
{
    EndAll(ERROR_OPERATION_ABORTED);
    DeviceRegistry::RemoveHandle(*device_, this);
}

}  // namespace w32
