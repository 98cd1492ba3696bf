#include "xp/windows/XpAdapterAddressList.h"

#include <cstring>
#include <new>

namespace {

// Room for a handful of adapters with their addresses: most hosts need one read.
constexpr ULONG kFirstBufferSize = 14000;

}  // namespace

QxStatus XpAdapterAddressList::Read(bool ipv6, ULONG flags)
{
    const ULONG family = ipv6 ? AF_INET6 : AF_INET;
    ULONG size = kFirstBufferSize;
    for (int attempt = 0; attempt < 2; ++attempt) {
        buffer_.reset(new (std::nothrow) BYTE[size]);
        if (!buffer_) return QXAPI_E_OUT_OF_MEMORY;
        const ULONG answer = GetAdaptersAddresses(
            family, flags, nullptr, reinterpret_cast<PIP_ADAPTER_ADDRESSES>(buffer_.get()), &size);
        if (answer == NO_ERROR) return QXAPI_OK;
        if (answer != ERROR_BUFFER_OVERFLOW) break;
    }
    buffer_.reset();
    return QXAPI_E_ADAPTER_NOT_FOUND;
}

const IP_ADAPTER_ADDRESSES* XpAdapterAddressList::First() const
{
    return reinterpret_cast<const IP_ADAPTER_ADDRESSES*>(buffer_.get());
}

bool XpAdapterAddressList::Matches(const IP_ADAPTER_ADDRESSES& entry, const uint8_t mac[6])
{
    return entry.PhysicalAddressLength == 6 && entry.OperStatus == IfOperStatusUp &&
           std::memcmp(entry.PhysicalAddress, mac, 6) == 0;
}
