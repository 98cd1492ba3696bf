#include "UserSid.h"

#include <cstring>

namespace w32 {

namespace {

constexpr BYTE kRevision = 1;
constexpr BYTE kNtAuthority = 5;
constexpr DWORD kLocalSystemRid = 18;
constexpr DWORD kNonUniqueRid = 21;
// The most sub-authorities a SID may have.
constexpr BYTE kMaxSubAuthorities = 15;
constexpr std::size_t kFixedBytes = 8;  // revision, count, authority

}  // namespace

UserSid::UserSid(uid_t user)
{
    const std::vector<DWORD> subs = user == 0
        ? std::vector<DWORD>{kLocalSystemRid}
        : std::vector<DWORD>{kNonUniqueRid, 0, 0, 0, static_cast<DWORD>(user)};
    bytes_.assign(kFixedBytes + subs.size() * sizeof(DWORD), 0);
    bytes_[0] = kRevision;
    bytes_[1] = static_cast<BYTE>(subs.size());
    bytes_[7] = kNtAuthority;
    std::memcpy(bytes_.data() + kFixedBytes, subs.data(), subs.size() * sizeof(DWORD));
}

std::size_t UserSid::LengthOf(const void* sid)
{
    if (!sid) return 0;
    const auto* bytes = static_cast<const BYTE*>(sid);
    if (bytes[0] != kRevision || bytes[1] > kMaxSubAuthorities) return 0;
    return kFixedBytes + bytes[1] * sizeof(DWORD);
}

}  // namespace w32
