#ifndef QX_XP_WINDOWS_XPNETWORKWINDOWS_H
#define QX_XP_WINDOWS_XPNETWORKWINDOWS_H

#include "xp/IXpNetwork.h"

#include <windows.h>

// The neighbour row and socket address of "ResolveIpNetEntry2", declared
// only: their headers must come before <windows.h>, which this header
// cannot ask of the files that include it.
struct _MIB_IPNET_ROW2;
union _SOCKADDR_INET;

// The adapter network driver: its device, and its requests (device type
// 0xB02C, METHOD_BUFFERED, FILE_READ_ACCESS).
constexpr const char* QXAPI_NW_DEVICE_PATH = "\\\\.\\QxaNwAp";
constexpr uint32_t QXAPI_IOCTL_NW_VERSION = 0xB02C7074;       // function 0xC1D: 16-byte reply
constexpr uint32_t QXAPI_IOCTL_NW_ADAPTER_GUID = 0xB02C7070;  // function 0xC1C: 12 bytes in, 16 out
// The driver's answer to an adapter-GUID request for a MAC address and port
// it does not know.
constexpr uint32_t QXAPI_NW_STATUS_NO_SUCH_PORT = 0xE0000006;

// The network queries on Win32: IP helper functions, WMI and the adapter
// network driver. Construction only loads the IP helper library and looks
// up its neighbour resolution, so the object can be built before main at no
// cost to a program that never asks it anything.
class XpNetworkWindows : public IXpNetwork {
public:
    // The signature of the IP helper's "ResolveIpNetEntry2".
    typedef DWORD(WINAPI* ResolveIpNetEntry2Fn)(_MIB_IPNET_ROW2* row, const _SOCKADDR_INET* source);

    // Never fails: without the library or the entry point only the
    // operations that need them answer otherwise.
    XpNetworkWindows();
    ~XpNetworkWindows() override;
    XpNetworkWindows(const XpNetworkWindows&) = delete;
    XpNetworkWindows& operator=(const XpNetworkWindows&) = delete;

    QxStatus GetIpConfig(const uint8_t mac[6], int port, int addressKind, uint8_t* address,
                         uint8_t* subnet, uint8_t* gateway, int* interfaceIndex) override;
    QxStatus ResolveMacAddress(const uint8_t* sourceAddress, const uint8_t* peerAddress, bool ipv6,
                               int interfaceIndex, uint8_t mac[6]) override;
    // An adapter without an IPv4 address is never taken for a duplicate. A
    // list that one record per interface cannot hold (an adapter with many
    // addresses) is read once more at the size the system asks for.
    QxStatus EnumAdapters(int maxCount, int* count, XpAdapterEntry* entries) override;
    QxStatus GetLinkStatus(const uint8_t mac[6], int reserved1, int reserved2, bool* up) override;
    bool IsOsVersion6OrLater() override;
    QxStatus AdapterHasAddress(bool ipv6, const uint8_t mac[6], int reserved,
                               const uint8_t* address) override;
    bool IsIpFamilySupported(bool ipv6) override;
    // The four words only when the driver answers with all 16 bytes, else
    // QXAPI_E_NOT_SUPPORTED; the arguments are written only on success.
    QxStatus GetDriverVersion(int* word0, int* word1, int* word2, int* word3) override;

private:
    HMODULE ipHelper_;              // "IPHLPAPI.DLL"; null when it did not load
    ResolveIpNetEntry2Fn resolve_;  // null before Windows 6 or without the library
};

#endif
