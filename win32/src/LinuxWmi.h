#ifndef QX_W32_LINUXWMI_H
#define QX_W32_LINUXWMI_H

// The live host's adapters as WMI's Win32_NetworkAdapterConfiguration objects.
#include <w32sim/wmi.h>

#include <vector>

namespace w32 {

// One object per interface but the loopback, with Index, InterfaceIndex,
// Description, SettingID (the adapter name of the IP helper functions),
// ServiceName (the Linux driver's name), MACAddress ("02:FC:00:00:00:01";
// null without one), IPEnabled (true), and the arrays IPAddress (IPv4 texts,
// then IPv6), IPSubnet (masks for IPv4, prefix lengths for IPv6) and
// DefaultIPGateway, each null when empty.
std::vector<w32sim::WmiObject> ReadLinuxAdapterConfigurations();

}  // namespace w32

#endif
