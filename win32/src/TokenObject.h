#ifndef QX_W32_TOKENOBJECT_H
#define QX_W32_TOKENOBJECT_H

#include "KernelObject.h"

#include <sys/types.h>

namespace w32 {

// An access token: the user a process runs as.
class TokenObject : public KernelObject {
public:
    explicit TokenObject(uid_t user) : user_(user) {}
    uid_t User() const { return user_; }

private:
    const uid_t user_;
};

}  // namespace w32

#endif
