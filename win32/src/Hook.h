#ifndef QX_W32_HOOK_H
#define QX_W32_HOOK_H

#include <functional>
#include <mutex>
#include <utility>

namespace w32 {

// A test's replacement for where some output goes (the debugger, the system
// log), or its way to be told of a call (a wait, a priority). Setting and
// calling may happen on any thread; the hook is called without the lock, so
// it may take as long as it likes.
template <class Arg>
class Hook {
public:
    void Set(std::function<void(const Arg&)> fn)
    {
        std::lock_guard<std::mutex> guard(mutex_);
        fn_ = std::move(fn);
    }

    // Calls the hook with arg; false when none is set.
    bool Call(const Arg& arg)
    {
        std::function<void(const Arg&)> fn;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            fn = fn_;
        }
        if (!fn) return false;
        fn(arg);
        return true;
    }

private:
    std::mutex mutex_;
    std::function<void(const Arg&)> fn_;
};

}  // namespace w32

#endif
