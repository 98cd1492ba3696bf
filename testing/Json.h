#ifndef QX_TESTING_JSON_H
#define QX_TESTING_JSON_H

#include <map>
#include <string>
#include <vector>

namespace qxtest {

// A parsed JSON value, enough to read what command-line tools print (the
// host's `ip -j` output): objects, arrays, strings, numbers, true, false, null.
struct JsonValue {
    enum class Kind { Null, Bool, Number, String, Array, Object };
    Kind kind = Kind::Null;
    bool boolean = false;
    double number = 0;
    std::string string;
    std::vector<JsonValue> array;
    std::map<std::string, JsonValue> object;

    // The member name of an object; a null value when there is none.
    const JsonValue& operator[](const std::string& name) const;
    bool Has(const std::string& name) const { return object.count(name) != 0; }
};

// Parses text; throws std::runtime_error at the first thing that is not JSON.
JsonValue ParseJson(const std::string& text);

}  // namespace qxtest

#endif
