// Windows, their message loop and subclassing.
#include "AsciiCase.h"
#include "Faults.h"
#include "LastError.h"
#include "ThreadQueue.h"
#include "WindowObject.h"

#include <commctrl.h>

#include <algorithm>
#include <new>

namespace {

// A thread's queue takes at most this many posted messages, as on the
// platform.
constexpr std::size_t kPostedLimit = 10000;

enum Taken { kQuit = 0, kMessage = 1, kBadFilter = -1, kNothing = 2 };

bool InRange(UINT message, UINT min, UINT max)
{
    return (min == 0 && max == 0) || (message >= min && message <= max);
}

// Hands a message sent from another thread to its window and tells the
// sender.
void Deliver(const std::shared_ptr<w32::SentMessage>& message)
{
    auto window = w32::WindowObject::Find(message->window);
    const LRESULT result =
        window ? window->Call(message->message, message->wParam, message->lParam) : 0;
    w32::UserLock lock(w32::UserMutex());
    message->result = result;
    message->done = true;
    w32::SendDone().notify_all();
}

// What GetMessageA and PeekMessageA share: sent messages are handled first,
// then the first posted message that fits is taken, then the quit request,
// which fits every range and window filter: a loop that waits for some of
// its messages only must still learn that the thread is to end.
Taken TakeMessage(MSG* out, HWND filter, UINT min, UINT max, bool remove, bool wait)
{
    auto queue = w32::ThreadQueue::Current();
    w32::UserLock lock(w32::UserMutex());
    for (;;) {
        if (filter) {
            auto window = w32::WindowObject::FindLocked(filter);
            if (!window || window->Queue() != queue) {
                SetLastError(ERROR_INVALID_WINDOW_HANDLE);
                return kBadFilter;
            }
        }
        if (!queue->sent.empty()) {
            auto message = queue->sent.front();
            queue->sent.pop_front();
            lock.unlock();
            Deliver(message);
            lock.lock();
            continue;
        }
        auto& posted = queue->posted;
        auto it = std::find_if(posted.begin(), posted.end(), [&](const MSG& message) {
            return (!filter || message.hwnd == filter) && InRange(message.message, min, max);
        });
        if (it != posted.end()) {
            *out = *it;
            if (remove) posted.erase(it);
            return out->message == WM_QUIT ? kQuit : kMessage;
        }
        if (queue->quit) {
            *out =
                MSG{nullptr, WM_QUIT, static_cast<WPARAM>(queue->quitCode), 0, GetTickCount(), {}};
            if (remove) queue->quit = false;
            return kQuit;
        }
        if (!wait) return kNothing;
        queue->wakeup.wait(lock);
    }
}

std::shared_ptr<w32::WindowObject> OwnWindow(HWND hWnd)
{
    auto window = w32::WindowObject::Find(hWnd);
    if (!window) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    if (!window->OwnedByCaller()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    return window;
}

bool IsStaticClass(LPCSTR name)
{
    return name && w32::SameName(name, "static");
}

}  // namespace

HWND WINAPI CreateWindowExA(DWORD, LPCSTR lpClassName, LPCSTR, DWORD, int, int, int, int,
                            HWND hWndParent, HMENU, HINSTANCE, LPVOID)
{
    if (w32::InjectedFailure(w32sim::Call::kCreateWindow)) return nullptr;
    if (!IsStaticClass(lpClassName)) {
        w32::Fail(ERROR_CLASS_DOES_NOT_EXIST);
        return nullptr;
    }
    if (hWndParent) {
        w32::Fail(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    try {
        return w32::WindowObject::Create();
    } catch (const std::bad_alloc&) {
        w32::Fail(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
}

BOOL WINAPI DestroyWindow(HWND hWnd)
{
    auto window = OwnWindow(hWnd);
    return window ? window->Destroy() : FALSE;
}

BOOL WINAPI GetMessageA(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax)
{
    if (!lpMsg) {
        w32::Fail(ERROR_INVALID_PARAMETER);
        return -1;
    }
    return TakeMessage(lpMsg, hWnd, wMsgFilterMin, wMsgFilterMax, true, true);
}

BOOL WINAPI PeekMessageA(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax,
                         UINT wRemoveMsg)
{
    if (!lpMsg) return w32::Fail(ERROR_INVALID_PARAMETER);
    const Taken taken = TakeMessage(lpMsg, hWnd, wMsgFilterMin, wMsgFilterMax,
                                    (wRemoveMsg & PM_REMOVE) != 0, false);
    return taken == kMessage || taken == kQuit;
}

LRESULT WINAPI DispatchMessageA(const MSG* lpMsg)
{
    if (!lpMsg || !lpMsg->hwnd) return 0;
    auto window = OwnWindow(lpMsg->hwnd);
    return window ? window->Call(lpMsg->message, lpMsg->wParam, lpMsg->lParam) : 0;
}

BOOL WINAPI PostMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam)
{
    if (w32::InjectedFailure(w32sim::Call::kPostMessage)) return FALSE;
    w32::UserLock lock(w32::UserMutex());
    auto window = w32::WindowObject::FindLocked(hWnd);
    if (!window || window->Queue()->ended) return w32::Fail(ERROR_INVALID_WINDOW_HANDLE);
    auto& queue = *window->Queue();
    if (queue.posted.size() >= kPostedLimit) return w32::Fail(ERROR_NOT_ENOUGH_QUOTA);
    queue.posted.push_back(MSG{hWnd, Msg, wParam, lParam, GetTickCount(), {}});
    queue.wakeup.notify_all();
    return TRUE;
}

LRESULT WINAPI SendMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam)
{
    auto window = w32::WindowObject::Find(hWnd);
    if (!window) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    if (window->OwnedByCaller()) return window->Call(Msg, wParam, lParam);
    auto message = std::make_shared<w32::SentMessage>();
    message->window = hWnd;
    message->message = Msg;
    message->wParam = wParam;
    message->lParam = lParam;
    return window->Send(message, true, INFINITE);
}

LRESULT WINAPI DefWindowProcA(HWND hWnd, UINT Msg, WPARAM, LPARAM)
{
    if (Msg == WM_CLOSE) DestroyWindow(hWnd);
    return 0;
}

void WINAPI PostQuitMessage(int nExitCode)
{
    auto queue = w32::ThreadQueue::Current();
    w32::UserLock lock(w32::UserMutex());
    queue->quit = true;
    queue->quitCode = nExitCode;
    queue->wakeup.notify_all();
}

BOOL WINAPI SetWindowSubclass(HWND hWnd, SUBCLASSPROC pfnSubclass, UINT_PTR uIdSubclass,
                              DWORD_PTR dwRefData)
{
    auto window = OwnWindow(hWnd);
    if (!window || !pfnSubclass) return FALSE;
    return window->AddSubclass(pfnSubclass, uIdSubclass, dwRefData);
}
