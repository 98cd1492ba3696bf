/*
 * Answers device-service requests from state held in memory. Answer checks the command number and
 * the exact request size, starts from a zeroed reply of the command's size carrying a status, and
 * hands it to one handler per command. Settings live in settings_, keyed by device id and index,
 * and data blobs live in data_, keyed by id, short name and a number. Forget erases both for an
 * id. Command 3, the event-pipe registration, is refused here with QXAPI_E_NOT_SUPPORTED.
 */
#include "svc/substitute/QxeSubstituteModel.h"

#include "svc/QxeSvcProtocol.h"

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>

using namespace qxe;

namespace {

// A name field as text: up to its terminator, or the whole field when a
// careless client left none.
std::string NameIn(const uint8_t* field, int bytes)
{
    // The search is bounded by the field's size, so a field with no terminator never reads past
    // it.
    const void* end = std::memchr(field, '\0', static_cast<size_t>(bytes));
    const size_t length = end ? static_cast<const uint8_t*>(end) - field : size_t(bytes);
    return std::string(reinterpret_cast<const char*>(field), length);
}

// a + b in 32 bits, wrapping as the numbers on the wire do: whatever a client
// sends, the service's sums do not overflow.
int32_t Sum(int32_t a, int32_t b)
{
    // Adding as unsigned wraps instead of overflowing: INT32_MAX plus 1 gives INT32_MIN, and an
    // index sent as INT32_MIN gives INT32_MAX.
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

// The index a request carries as itself plus one.
int32_t IndexAt(const uint8_t* field) { return Sum(GetI32(field), -1); }

uint64_t Fnv1a(const std::string& text)
{
    uint64_t hash = 0xcbf29ce484222325ull;
    // Each byte is folded in order, so a name always gives the same handle and Open needs no table
    // of names.
    for (unsigned char c : text) hash = (hash ^ c) * 0x100000001b3ull;
    return hash;
}

}  // namespace

QxeSubstituteModel::QxeSubstituteModel(const Version& version) : version_(version) {}

std::vector<uint8_t> QxeSubstituteModel::EmptyReply(uint32_t command, QxStatus status)
{
    // A command that has no size of its own, or no command at all, gets an 8-byte reply.
    const int size = command < kCommandCount ? kReplyBytes[command] : 8;
    std::vector<uint8_t> reply(static_cast<size_t>(size), 0);
    PutU32(&reply[kStatusOffset], status);
    return reply;
}

std::vector<uint8_t> QxeSubstituteModel::Answer(const uint8_t* request, int length)
{
    if (!request || length < 4) return EmptyReply(kCommandCount, QXAPI_E_NOT_SUPPORTED);
    const uint32_t command = GetU32(request);
    if (command >= kCommandCount || command == kRegisterEventPipe)
        return EmptyReply(kCommandCount, QXAPI_E_NOT_SUPPORTED);
    // Sizes must match exactly; a short or long request is refused before any handler reads its
    // fields.
    if (length != kRequestBytes[command]) return EmptyReply(command, QXAPI_E_INVALID_SIZE);
    std::vector<uint8_t> reply = EmptyReply(command, QXAPI_OK);
    switch (command) {
    case 0:
        PutI32(&reply[8], version_.major);
        PutI32(&reply[12], version_.minor);
        PutI32(&reply[16], version_.patch);
        PutI32(&reply[20], version_.build);
        break;
    case 1: Open(request, reply); break;
    case 2: Texts(reply); break;
    case 4: Get(request, reply); break;
    case 5: Set(request, 1); break;
    case 6: {
        // Modes 1 to 3 go as 0 to 2.
        const int32_t sent = GetI32(request + 24);
        // A sent value of 0 to 2 is stored as mode 1 to 3, the same mode 1 that command 5 stores.
        // Any other value stores nothing and replies QXAPI_E_NOT_SUPPORTED.
        if (sent < 0 || sent > 2)
            PutU32(&reply[kStatusOffset], QXAPI_E_NOT_SUPPORTED);
        else
            Set(request, sent + 1);
        break;
    }
    case 7: Describe(request, reply); break;
    case 8: Forget(GetU64(request + 8)); break;
    case 9: ReadData(request, reply); break;
    case 10: PutU32(&reply[kStatusOffset], WriteData(request)); break;
    }
    return reply;
}

void QxeSubstituteModel::Open(const uint8_t* request, std::vector<uint8_t>& reply) const
{
    PutU64(&reply[8], Fnv1a(NameIn(request + 4, kLongNameBytes)));
    // Both the handle and the sum depend only on the request, so opening the same name with the
    // same numbers twice gives the same reply.
    PutI32(&reply[16], Sum(Sum(GetI32(request + 56), GetI32(request + 60)), GetI32(request + 64)));
    PutI32(&reply[20], IndexAt(request + 68));
}

void QxeSubstituteModel::Texts(std::vector<uint8_t>& reply) const
{
    wchar_t version[kWideTextUnits];
    std::swprintf(version, kWideTextUnits, L"%d.%d.%d.%d", version_.major, version_.minor,
                  version_.patch, version_.build);
    PutUtf16(&reply[8], kWideTextUnits, L"Substitute device service");
    PutUtf16(&reply[8 + 2 * kWideTextUnits], kWideTextUnits, version);
}

void QxeSubstituteModel::Get(const uint8_t* request, std::vector<uint8_t>& reply) const
{
    const auto found = settings_.find({GetU64(request + 8), IndexAt(request + 16)});
    // A setting never set reads as a default Setting rather than failing. The value returned is
    // the stored value plus the request's word at offset 4, wrapping.
    const Setting setting = found == settings_.end() ? Setting() : found->second;
    PutI32(&reply[8], Sum(setting.value, GetI32(request + 4)));
    PutI32(&reply[12], setting.mode);
}

void QxeSubstituteModel::Set(const uint8_t* request, int32_t mode)
{
    Setting& setting = settings_[{GetU64(request + 8), IndexAt(request + 16)}];
    setting.value = GetI32(request + 20);
    setting.mode = mode;
}

void QxeSubstituteModel::Describe(const uint8_t* request, std::vector<uint8_t>& reply) const
{
    // Cut to the field, terminator included.
    char* text = reinterpret_cast<char*>(&reply[12]);
    // snprintf cuts the text to the field, so the length written next is the length of the text as
    // cut.
    std::snprintf(text, kNarrowTextBytes, "%s %d %d %d #%d",
                  NameIn(request + 4, kLongNameBytes).c_str(), GetI32(request + 56),
                  GetI32(request + 64), GetI32(request + 60), IndexAt(request + 68));
    PutI32(&reply[8], static_cast<int32_t>(std::strlen(text)));
}

void QxeSubstituteModel::Forget(uint64_t id)
{
    // The two bounds cover every possible index for id, whatever indexes were set. data_ keys hold
    // a string, so they are scanned one by one.
    settings_.erase(settings_.lower_bound({id, INT32_MIN}), settings_.upper_bound({id, INT32_MAX}));
    for (auto it = data_.begin(); it != data_.end();)
        it = std::get<0>(it->first) == id ? data_.erase(it) : std::next(it);
}

void QxeSubstituteModel::ReadData(const uint8_t* request, std::vector<uint8_t>& reply) const
{
    const DataKey key{GetU64(request + 8), NameIn(request + 16, kShortNameBytes),
                      GetI32(request + 24)};
    const auto found = data_.find(key);
    // A key never written leaves the reply zeroed with status OK, which reads as zero bytes.
    if (found == data_.end()) return;
    PutI32(&reply[8], static_cast<int32_t>(found->second.size()));
    std::memcpy(&reply[12], found->second.data(), found->second.size());
}

QxStatus QxeSubstituteModel::WriteData(const uint8_t* request)
{
    const int32_t length = GetI32(request + 28);
    if (length < 0 || length > kMaxDataBytes) return QXAPI_E_INVALID_SIZE;
    const DataKey key{GetU64(request + 8), NameIn(request + 16, kShortNameBytes),
                      GetI32(request + 24)};
    // A non-zero byte at 288 appends to what is stored, and zero replaces it. The work is done on
    // a copy, so a refused write leaves the stored data as it was.
    std::vector<uint8_t> stored = request[288] ? data_[key] : std::vector<uint8_t>();
    if (stored.size() + static_cast<size_t>(length) > size_t(kMaxDataBytes))
        return QXAPI_E_BUF_TOO_SMALL;
    stored.insert(stored.end(), request + 32, request + 32 + length);
    data_[key] = stored;
    return QXAPI_OK;
}
