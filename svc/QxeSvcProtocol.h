#ifndef QX_SVC_QXESVCPROTOCOL_H
#define QX_SVC_QXESVCPROTOCOL_H

#include <cstdint>
#include <cwchar>

// The request and reply messages of the device service: what the client
// (QxeSvcClient) and the substitute service both build and read. Every
// message is framed as PipeMessenger frames it; numbers are little-endian.
// A request begins with its command number (uint32); a reply begins with a
// word nobody reads, then the service's status for the request (uint32).
namespace qxe {

// The service's request pipe, without the "\\.\pipe\" prefix.
constexpr wchar_t kRequestPipeName[] = L"QxeRecvPipe";
// Its narrow form needs this many bytes, terminator included.
constexpr int kRequestPipeNameBytes = 12;

constexpr uint32_t kGetVersion = 0;
constexpr uint32_t kRegisterEventPipe = 3;
constexpr uint32_t kCommandCount = 11;  // 0 to 10

// Sizes of each command's request and reply, by command number.
constexpr int kRequestBytes[kCommandCount] = {4, 72, 4, 136, 24, 24, 32, 72, 16, 32, 296};
constexpr int kReplyBytes[kCommandCount] = {24, 24, 408, 8, 16, 8, 8, 108, 8, 268, 8};

constexpr int kStatusOffset = 4;  // in every reply

// Narrow names in requests: at most the field's size less one characters,
// then a zero byte.
constexpr int kLongNameBytes = 50;   // commands 1 and 7, at offset 4
constexpr int kShortNameBytes = 8;   // commands 9 and 10, at offset 16
// Command 2's two texts: UTF-16, 100 units each, at offsets 8 and 208.
constexpr int kWideTextUnits = 100;
// Command 7's text: narrow, at offset 12.
constexpr int kNarrowTextBytes = 96;
// Commands 9 and 10: data of 0 to 256 bytes.
constexpr int kMaxDataBytes = 256;
// Command 3: the event pipe's name, UTF-16, 64 units at offset 4.
constexpr int kEventPipeNameUnits = 64;

// A client's event pipe: this prefix, then the client's process number in
// decimal.
constexpr char kEventPipePrefix[] = "QxapiQxeSvc_EvPipe_";
// The event message on it: a short header and this body, whose first word is
// zero, with the device's identity (uint64) and the event type (int32) at
// these offsets.
constexpr int kEventBodyBytes = 24;
constexpr int kEventIdentityOffset = 8;
constexpr int kEventTypeOffset = 16;

inline void PutU32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void PutI32(uint8_t* p, int32_t v) { PutU32(p, static_cast<uint32_t>(v)); }
inline void PutU64(uint8_t* p, uint64_t v)
{
    PutU32(p, static_cast<uint32_t>(v));
    PutU32(p + 4, static_cast<uint32_t>(v >> 32));
}
inline uint32_t GetU32(const uint8_t* p)
{
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}
inline int32_t GetI32(const uint8_t* p) { return static_cast<int32_t>(GetU32(p)); }
inline uint64_t GetU64(const uint8_t* p) { return GetU32(p) | uint64_t(GetU32(p + 4)) << 32; }

// Writes text into a UTF-16 field of units code units: as much of it as
// leaves room for the terminating zero unit, which always follows. Characters
// beyond the 16-bit range become surrogate pairs (and are left out whole
// where the pair would not fit).
void PutUtf16(uint8_t* field, int units, const wchar_t* text);

// Reads the UTF-16 text of a field of units code units into out, a buffer of
// units + 1 wide characters: up to its terminator, or the whole field when
// it has none; never beyond the field. out is always terminated.
void GetUtf16(const uint8_t* field, int units, wchar_t* out);

}  // namespace qxe

#endif
