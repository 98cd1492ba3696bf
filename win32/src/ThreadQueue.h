#ifndef QX_W32_THREADQUEUE_H
#define QX_W32_THREADQUEUE_H

#include <windows.h>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

namespace w32 {

class WindowObject;

// The one lock of windows and message queues. Window procedures are always
// called without it.
std::mutex& UserMutex();
using UserLock = std::unique_lock<std::mutex>;

// A message sent to a window of another thread, waiting to be handled there.
// It may carry the data its lParam points to, so that the sender need not
// keep that alive.
struct SentMessage {
    HWND window;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    std::vector<BYTE> data;
    bool done = false;  // under UserMutex(); senders wait on SendDone()
    LRESULT result = 0;
};

// Notified whenever a sent message has been handled or dropped.
std::condition_variable& SendDone();

// The message queue of one thread: the messages posted to its windows and
// its quit request, the messages sent to its windows from other threads, and
// the windows themselves. Made when the thread first needs it; when the
// thread ends, its windows end with it and what was sent to them is dropped.
class ThreadQueue {
public:
    // The calling thread's queue.
    static std::shared_ptr<ThreadQueue> Current();

    ~ThreadQueue();

    // All under UserMutex().
    std::deque<MSG> posted;
    std::deque<std::shared_ptr<SentMessage>> sent;
    std::vector<std::shared_ptr<WindowObject>> windows;
    bool quit = false;
    int quitCode = 0;
    bool ended = false;
    std::condition_variable wakeup;  // a message has come

    // Under UserMutex(): marks the messages sent to window (to any window
    // when null) and not yet handled as done, with result 0.
    void DropSentLocked(HWND window);
    // Under UserMutex(): drops what is posted to window.
    void DropPostedLocked(HWND window);
    // Under UserMutex(): the thread has ended.
    void EndLocked();
};

}  // namespace w32

#endif
