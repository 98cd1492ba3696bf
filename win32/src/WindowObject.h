#ifndef QX_W32_WINDOWOBJECT_H
#define QX_W32_WINDOWOBJECT_H

#include "KernelObject.h"
#include "ThreadQueue.h"

#include <commctrl.h>

#include <memory>
#include <vector>

namespace w32 {

// A window of the predefined class "Static", which handles nothing itself,
// with the subclass procedures installed on it. It belongs to the thread
// that made it. Its handle lives in the handle table, so a window's handle is
// never handed out again once it has ended.
class WindowObject : public KernelObject {
public:
    explicit WindowObject(std::shared_ptr<ThreadQueue> queue);

    // Makes a window of the calling thread and gives its handle.
    static HWND Create();
    // The live window of handle, or null.
    static std::shared_ptr<WindowObject> Find(HWND handle);
    static std::shared_ptr<WindowObject> FindLocked(HWND handle);
    // Every live window, for broadcasts.
    static std::vector<std::shared_ptr<WindowObject>> All();

    HWND Handle() const { return handle_; }
    const std::shared_ptr<ThreadQueue>& Queue() const { return queue_; }
    bool OwnedByCaller() const;
    // Under UserMutex(): whether the window still exists.
    bool AliveLocked() const { return alive_; }

    // Hands a message to the window's procedure: the newest subclass
    // procedure, else the default processing. Called without the lock, on
    // the window's own thread.
    LRESULT Call(UINT message, WPARAM wParam, LPARAM lParam);

    BOOL AddSubclass(SUBCLASSPROC proc, UINT_PTR id, DWORD_PTR data);

    // Queues message for the window's thread and, when wait, waits up to
    // waitMs (INFINITE: no limit) for it to be handled there. The result of
    // the window procedure, or 0 when it was not handled (in time).
    LRESULT Send(const std::shared_ptr<SentMessage>& message, bool wait, DWORD waitMs);

    // DestroyWindow, on the window's own thread.
    BOOL Destroy();

    // Under UserMutex(): the window ends without a message; what was posted
    // or sent to it is dropped.
    void EndLocked();

private:
    struct Subclass {
        SUBCLASSPROC proc;
        UINT_PTR id;
        DWORD_PTR data;
    };

    const std::shared_ptr<ThreadQueue> queue_;
    HWND handle_ = nullptr;
    bool alive_ = true;                 // under UserMutex()
    bool destroying_ = false;           // under UserMutex()
    std::vector<Subclass> subclasses_;  // under UserMutex()
};

}  // namespace w32

#endif
