#include "xp/windows/XpDeviceClass.h"

namespace {

// {9051D683-157F-44B7-9A22-6B013CCA676A}
const GUID kClassAGuid = {
    0x9051D683, 0x157F, 0x44B7, {0x9A, 0x22, 0x6B, 0x01, 0x3C, 0xCA, 0x67, 0x6A}};
// {96A04ED6-FAA1-47FB-A209-E7BEEC779E28}
const GUID kClassBGuid = {
    0x96A04ED6, 0xFAA1, 0x47FB, {0xA2, 0x09, 0xE7, 0xBE, 0xEC, 0x77, 0x9E, 0x28}};

// How many indices a scan of either class tries.
constexpr int32_t kScanIndices = 50;

}  // namespace

const XpDeviceClass XpDeviceClassA = {&kClassAGuid, kScanIndices};
const XpDeviceClass XpDeviceClassB = {&kClassBGuid, kScanIndices};
