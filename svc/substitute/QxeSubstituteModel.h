#ifndef QX_SVC_SUBSTITUTE_QXESUBSTITUTEMODEL_H
#define QX_SVC_SUBSTITUTE_QXESUBSTITUTEMODEL_H

#include "xp/QxStatus.h"

#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

// What the substitute device service answers to the requests of the device
// library's client, apart from the event pipe registration (command 3),
// which the service handles itself. Every answer has exactly its command's
// reply size. The meanings are the substitute's own; they keep a little
// state so that what one command stores another gives back:
//   0  the version given at construction
//   1  "open": identifier = 64-bit FNV-1a of the name, output 1 = first +
//      second + third, output 2 = the index
//   2  two texts: "Substitute device service" and the version
//   4  output 1 = the value stored for (identifier, index) + the parameter,
//      output 2 = its mode (0 when none is stored)
//   5  stores a value for (identifier, index) with mode 1
//   6  stores a value for (identifier, index) with the given mode (1 to 3)
//   7  text "<name> <first> <second> <third> #<index>", output = its length
//   8  forgets everything stored for the identifier
//   9  the data stored for (identifier, name, value), 0 bytes when none
//   10 stores data for (identifier, name, value); with the flag set it is
//      appended to what is there (QXAPI_E_BUF_TOO_SMALL past 256 bytes)
// A request of another size than its command's is answered with its
// command's reply, status QXAPI_E_INVALID_SIZE; an unknown command (or a
// request too short to name one) with 8 bytes, QXAPI_E_NOT_SUPPORTED.
// Not thread-safe: the service serialises the calls.
class QxeSubstituteModel {
public:
    struct Version {
        int major, minor, patch, build;
    };

    explicit QxeSubstituteModel(const Version& version);

    // The reply to one request.
    std::vector<uint8_t> Answer(const uint8_t* request, int length);

    // A reply of command's size with status, the rest zero (8 bytes for an
    // unknown command).
    static std::vector<uint8_t> EmptyReply(uint32_t command, QxStatus status);

private:
    struct Setting {
        int32_t value = 0;
        int32_t mode = 0;
    };
    using SettingKey = std::pair<uint64_t, int32_t>;                         // identifier, index
    using DataKey = std::tuple<uint64_t, std::string, int32_t>;              // identifier, name, value

    void Open(const uint8_t* request, std::vector<uint8_t>& reply) const;
    void Texts(std::vector<uint8_t>& reply) const;
    void Get(const uint8_t* request, std::vector<uint8_t>& reply) const;
    void Set(const uint8_t* request, int32_t mode);
    void Describe(const uint8_t* request, std::vector<uint8_t>& reply) const;
    void Forget(uint64_t id);
    void ReadData(const uint8_t* request, std::vector<uint8_t>& reply) const;
    QxStatus WriteData(const uint8_t* request);

    Version version_;
    std::map<SettingKey, Setting> settings_;
    std::map<DataKey, std::vector<uint8_t>> data_;
};

#endif
