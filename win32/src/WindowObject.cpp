#include "WindowObject.h"

#include "HandleTable.h"
#include "LastError.h"

#include <algorithm>
#include <chrono>

namespace w32 {

namespace {

// Every live window, in the order of creation. Under UserMutex(); made on
// first use and never destroyed.
std::vector<std::weak_ptr<WindowObject>>& AllWindowsLocked()
{
    static auto* windows = new std::vector<std::weak_ptr<WindowObject>>;
    return *windows;
}

HANDLE AsHandle(HWND window) { return reinterpret_cast<HANDLE>(window); }

}  // namespace

WindowObject::WindowObject(std::shared_ptr<ThreadQueue> queue) : queue_(std::move(queue)) { }

HWND WindowObject::Create()
{
    auto window = std::make_shared<WindowObject>(ThreadQueue::Current());
    const HWND handle = reinterpret_cast<HWND>(HandleTable::Insert(window));
    UserLock lock(UserMutex());
    window->handle_ = handle;
    window->queue_->windows.push_back(window);
    AllWindowsLocked().push_back(window);
    return handle;
}

std::shared_ptr<WindowObject> WindowObject::Find(HWND handle)
{
    UserLock lock(UserMutex());
    return FindLocked(handle);
}

std::shared_ptr<WindowObject> WindowObject::FindLocked(HWND handle)
{
    const DWORD saved = GetLastError();
    auto window = HandleTable::LookupAs<WindowObject>(AsHandle(handle));
    SetLastError(saved);
    return window && window->alive_ ? window : nullptr;
}

std::vector<std::shared_ptr<WindowObject>> WindowObject::All()
{
    UserLock lock(UserMutex());
    std::vector<std::shared_ptr<WindowObject>> live;
    for (const auto& weak : AllWindowsLocked()) {
        if (auto window = weak.lock()) live.push_back(std::move(window));
    }
    return live;
}

bool WindowObject::OwnedByCaller() const { return queue_ == ThreadQueue::Current(); }

LRESULT WindowObject::Call(UINT message, WPARAM wParam, LPARAM lParam)
{
    Subclass top{};
    {
        UserLock lock(UserMutex());
        if (!subclasses_.empty()) top = subclasses_.back();
    }
    if (top.proc) return top.proc(handle_, message, wParam, lParam, top.id, top.data);
    return DefWindowProcA(handle_, message, wParam, lParam);
}

BOOL WindowObject::AddSubclass(SUBCLASSPROC proc, UINT_PTR id, DWORD_PTR data)
{
    UserLock lock(UserMutex());
    if (!alive_) return FALSE;
    auto it =
        std::find_if(subclasses_.begin(), subclasses_.end(), [proc, id](const Subclass& entry) {
            return entry.proc == proc && entry.id == id;
        });
    if (it != subclasses_.end()) {
        it->data = data;
    } else {
        subclasses_.push_back({proc, id, data});
    }
    return TRUE;
}

LRESULT WindowObject::Send(const std::shared_ptr<SentMessage>& message, bool wait, DWORD waitMs)
{
    UserLock lock(UserMutex());
    if (!alive_ || queue_->ended) return 0;
    queue_->sent.push_back(message);
    queue_->wakeup.notify_all();
    if (!wait) return 0;
    const auto handled = [&message] { return message->done; };
    if (waitMs == INFINITE) {
        SendDone().wait(lock, handled);
    } else if (!SendDone().wait_for(lock, std::chrono::milliseconds(waitMs), handled)) {
        return 0;
    }
    return message->result;
}

BOOL WindowObject::Destroy()
{
    {
        UserLock lock(UserMutex());
        if (!alive_ || destroying_) return Fail(ERROR_INVALID_WINDOW_HANDLE);
        destroying_ = true;
    }
    Call(WM_DESTROY, 0, 0);
    Call(WM_NCDESTROY, 0, 0);
    UserLock lock(UserMutex());
    EndLocked();
    return TRUE;
}

void WindowObject::EndLocked()
{
    if (!alive_) return;
    alive_ = false;
    subclasses_.clear();
    queue_->DropPostedLocked(handle_);
    queue_->DropSentLocked(handle_);
    auto& windows = queue_->windows;
    windows.erase(std::remove_if(windows.begin(), windows.end(),
                                 [this](const auto& window) { return window.get() == this; }),
                  windows.end());
    auto& all = AllWindowsLocked();
    all.erase(std::remove_if(
                  all.begin(), all.end(),
                  [this](const auto& weak) { return weak.expired() || weak.lock().get() == this; }),
              all.end());
    const DWORD saved = GetLastError();
    HandleTable::Remove(AsHandle(handle_));
    SetLastError(saved);
}

}  // namespace w32
