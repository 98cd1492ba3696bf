#include "svc/ScriptedService_test.h"

#include "svc/PipeMessenger.h"
#include "svc/QxeSvcProtocol.h"
#include "xp/Xp.h"
#include "xp/XpText.h"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>

namespace {

constexpr int kLongMs = 20000;

const CommandSizes* SizesOf(uint32_t command)
{
    for (const CommandSizes& sizes : kCommandSizes) {
        if (sizes.command == command) return &sizes;
    }
    return nullptr;
}

}  // namespace

int RequestBytes(uint32_t command)
{
    const CommandSizes* sizes = SizesOf(command);
    return sizes ? sizes->requestBytes : 0;
}

int ReplyBytes(uint32_t command)
{
    const CommandSizes* sizes = SizesOf(command);
    return sizes ? sizes->replyBytes : 0;
}

Bytes ScriptedService::DefaultReply(const Bytes& request, uint32_t status)
{
    const uint32_t command = request.size() >= 4 ? qxe::GetU32(request.data()) : 99;
    const int size = SizesOf(command) ? ReplyBytes(command) : 8;  // 8: status alone
    Bytes reply(static_cast<size_t>(size), 0);
    qxe::PutU32(&reply[qxe::kStatusOffset], status);
    if (command == qxe::kGetVersion) {
        qxe::PutI32(&reply[8], 2);
        qxe::PutI32(&reply[12], 2);
        qxe::PutI32(&reply[16], 3);
    }
    return reply;
}

bool IsCommand(const Bytes& request, uint32_t command)
{
    return request.size() >= 4 && qxe::GetU32(request.data()) == command;
}

bool IsUnregistration(const Bytes& request)
{
    return IsCommand(request, qxe::kRegisterEventPipe) &&
           request.size() == size_t(RequestBytes(qxe::kRegisterEventPipe)) &&
           qxe::GetU32(&request[4 + 2 * qxe::kEventPipeNameUnits]) == 0;
}

std::string EventPipeName()
{
    // Written out, as the service knows it, rather than taken from the
    // protocol header.
    return "QxapiQxeSvc_EvPipe_" + std::to_string(GetCurrentProcessId());
}

bool EventPipeOffered()
{
    const std::string path = "\\\\.\\pipe\\" + EventPipeName();
    return WaitNamedPipeA(path.c_str(), 0) != FALSE;
}

ScriptedService::Answer ScriptedService::RegisterEventPipe(const Bytes& request)
{
    if (request.size() != size_t(RequestBytes(qxe::kRegisterEventPipe)))
        return Reply(DefaultReply(request, QXAPI_E_INVALID_SIZE));
    wchar_t wide[qxe::kEventPipeNameUnits + 1];
    qxe::GetUtf16(&request[4], qxe::kEventPipeNameUnits, wide);
    char name[qxe::kEventPipeNameUnits + 1];
    XpWideToNarrow(name, wide, sizeof(name));
    const uint32_t mask = qxe::GetU32(&request[4 + 2 * qxe::kEventPipeNameUnits]);
    std::lock_guard<std::mutex> lock(eventMutex_);
    if (mask == 0) {
        eventEnd_.reset();
        return Reply(DefaultReply(request));
    }
    if (eventEnd_) return Reply(DefaultReply(request));
    std::unique_ptr<IXpPipeConnection> end(Xp::Instance()->NewPipeConnection());
    if (end->Init() != QXAPI_OK) return Reply(DefaultReply(request, QXAPI_E_FAILED));
    const QxStatus opened = end->Open(name);
    if (opened == QXAPI_OK) {
        eventEnd_ = std::move(end);
        ++eventOpens_;
    }
    return Reply(DefaultReply(request, opened));
}

Bytes EventMessage(int32_t type, uint64_t id, uint32_t firstWord, size_t bodyBytes)
{
    Bytes message(2 + bodyBytes, 0xAB);
    message[0] = uint8_t(bodyBytes);
    message[1] = uint8_t(bodyBytes >> 8);
    if (bodyBytes >= 4) qxe::PutU32(&message[2], firstWord);
    if (bodyBytes >= 24) {
        qxe::PutU64(&message[2 + 8], id);
        qxe::PutI32(&message[2 + 16], type);
    }
    return message;
}

bool ScriptedService::SendOnEventPipe(const Bytes& bytes)
{
    std::lock_guard<std::mutex> lock(eventMutex_);
    return eventEnd_ &&
           eventEnd_->Write(bytes.data(), static_cast<int>(bytes.size()), kLongMs) == QXAPI_OK;
}

void ScriptedService::CloseEventPipe()
{
    std::lock_guard<std::mutex> lock(eventMutex_);
    eventEnd_.reset();
}

bool ScriptedService::EventPipeOpen()
{
    std::lock_guard<std::mutex> lock(eventMutex_);
    return eventEnd_ != nullptr;
}

int ScriptedService::EventPipeOpens()
{
    std::lock_guard<std::mutex> lock(eventMutex_);
    return eventOpens_;
}

ScriptedService::ScriptedService() : listener_(Xp::Instance()->NewPipeListener())
{
    char name[qxe::kRequestPipeNameBytes];
    XpWideToNarrow(name, qxe::kRequestPipeName, sizeof(name));
    // As a device service does: every user's programs are its clients.
    listener_->CreateForAllUsers(name);
    accepting_ = std::thread(&ScriptedService::Accept, this);
    AwaitListening();  // serving from here on
}

bool ScriptedService::AwaitListening()
{
    char name[qxe::kRequestPipeNameBytes];
    XpWideToNarrow(name, qxe::kRequestPipeName, sizeof(name));
    const std::string path = std::string("\\\\.\\pipe\\") + name;
    for (DWORD start = GetTickCount(); GetTickCount() - start < DWORD(kLongMs); Sleep(1)) {
        if (WaitNamedPipeA(path.c_str(), 1000)) return true;
    }
    return false;
}

ScriptedService::~ScriptedService()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        for (auto& client : clients_) client->Abort();
    }
    listener_->Abort();
    accepting_.join();
    for (std::thread& conversation : conversations_) conversation.join();
}

void ScriptedService::SetScript(Script script)
{
    std::lock_guard<std::mutex> lock(mutex_);
    script_ = std::move(script);
}

std::vector<Bytes> ScriptedService::Requests()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

int ScriptedService::Connections()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return connections_;
}

bool ScriptedService::AwaitRequests(size_t count)
{
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(kLongMs),
                             [&] { return requests_.size() >= count; });
}

void ScriptedService::Accept()
{
    for (;;) {
        IXpPipeConnection* accepted = nullptr;
        const QxStatus status = listener_->WaitConnect(&accepted);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (accepted) clients_.emplace_back(accepted);
            if (stopping_) return;
            if (status == QXAPI_OK) {
                ++connections_;
                conversations_.emplace_back(&ScriptedService::Converse, this, accepted);
                continue;
            }
        }
        // A client that came and went before it was taken (it opened the
        // instance and closed it again at once) fails the accept: the
        // service listens again, as a real one does, after a breath that
        // keeps an accept failing for another reason from spinning.
        Sleep(1);
    }
}

void ScriptedService::Converse(IXpPipeConnection* client)
{
    for (;;) {
        void* message = nullptr;
        int length = 0;
        if (!PipeMessenger::ReceiveOn(*client, &message, &length, -1)) return;
        const Bytes request(static_cast<uint8_t*>(message), static_cast<uint8_t*>(message) + length);
        std::free(message);
        Answer answer;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            requests_.push_back(request);
            if (script_)
                answer = script_(request);
            else if (request.size() >= 4 && qxe::GetU32(request.data()) == qxe::kRegisterEventPipe)
                answer = RegisterEventPipe(request);
            else
                answer = Reply(DefaultReply(request));
        }
        changed_.notify_all();
        if (answer.after.valid()) answer.after.wait();
        switch (answer.kind) {
        case Answer::kReply:
            PipeMessenger::SendOn(*client, answer.bytes.data(), static_cast<int>(answer.bytes.size()));
            break;
        case Answer::kRaw:
            client->Write(answer.bytes.data(), static_cast<int>(answer.bytes.size()), kLongMs);
            break;
        case Answer::kSilent:
            break;
        case Answer::kHangUp:
            client->Close();
            return;
        }
    }
}
