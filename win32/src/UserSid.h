#ifndef QX_W32_USERSID_H
#define QX_W32_USERSID_H

#include <windows.h>

#include <sys/types.h>

#include <cstddef>
#include <vector>

namespace w32 {

// The security identifiers of this system's users: root is the local system
// account (S-1-5-18), as the system account is the one that may do anything;
// every other user u is S-1-5-21-0-0-0-u, an account of one local domain.
class UserSid {
public:
    explicit UserSid(uid_t user);

    PSID Get() { return bytes_.data(); }
    std::size_t Size() const { return bytes_.size(); }

    // The length of a SID in bytes, or 0 when sid is not a valid SID.
    static std::size_t LengthOf(const void* sid);

private:
    std::vector<BYTE> bytes_;
};

}  // namespace w32

#endif
