#ifndef QX_W32_WAITER_H
#define QX_W32_WAITER_H

#include <condition_variable>

namespace w32 {

// One thread blocked in a wait. It is registered with every object it waits
// on; any of them waking it makes it look at all of them again.
class Waiter {
public:
    void Wake() { cv_.notify_one(); }
    std::condition_variable& Condition() { return cv_; }

private:
    std::condition_variable cv_;
};

}  // namespace w32

#endif
