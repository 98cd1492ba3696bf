#include "ThreadQueue.h"

#include "WindowObject.h"

#include <algorithm>

namespace w32 {

std::mutex& UserMutex()
{
    static std::mutex* mutex = new std::mutex;
    return *mutex;
}

std::condition_variable& SendDone()
{
    static std::condition_variable* done = new std::condition_variable;
    return *done;
}

namespace {

// Holds the thread's queue for as long as the thread runs, and ends it with
// the thread.
struct QueueOwner {
    std::shared_ptr<ThreadQueue> queue;
    ~QueueOwner()
    {
        if (!queue) return;
        UserLock lock(UserMutex());
        queue->EndLocked();
    }
};

thread_local QueueOwner owner;

}  // namespace

std::shared_ptr<ThreadQueue> ThreadQueue::Current()
{
    if (!owner.queue) owner.queue = std::make_shared<ThreadQueue>();
    return owner.queue;
}

ThreadQueue::~ThreadQueue() = default;

void ThreadQueue::DropSentLocked(HWND window)
{
    auto dropped = std::stable_partition(sent.begin(), sent.end(), [window](const auto& message) {
        return window && message->window != window;
    });
    for (auto it = dropped; it != sent.end(); ++it) (*it)->done = true;
    if (dropped != sent.end()) SendDone().notify_all();
    sent.erase(dropped, sent.end());
}

void ThreadQueue::DropPostedLocked(HWND window)
{
    posted.erase(std::remove_if(posted.begin(), posted.end(),
                                [window](const MSG& message) { return message.hwnd == window; }),
                 posted.end());
}

void ThreadQueue::EndLocked()
{
    ended = true;
    // Ending a window takes it out of windows: work on a copy.
    const auto ending = windows;
    for (const auto& window : ending) window->EndLocked();
    DropSentLocked(nullptr);
    posted.clear();
    quit = false;
}

}  // namespace w32
