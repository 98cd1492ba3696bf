#include "testing/Json.h"

#include <cstdlib>
#include <stdexcept>

namespace qxtest {
namespace {

class Parser {
public:
    explicit Parser(const std::string& text) : text_(text) {}

    JsonValue ParseDocument()
    {
        JsonValue value = ParseValue();
        SkipSpace();
        if (at_ != text_.size()) Fail("text after the value");
        return value;
    }

private:
    [[noreturn]] void Fail(const char* what)
    {
        throw std::runtime_error(std::string("JSON: ") + what + " at offset " +
                                 std::to_string(at_));
    }

    void SkipSpace()
    {
        while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\n' ||
                                      text_[at_] == '\r' || text_[at_] == '\t'))
            ++at_;
    }

    bool Take(char c)
    {
        SkipSpace();
        if (at_ < text_.size() && text_[at_] == c) {
            ++at_;
            return true;
        }
        return false;
    }

    void Expect(char c)
    {
        if (!Take(c)) Fail("unexpected character");
    }

    bool TakeWord(const char* word)
    {
        const std::string w(word);
        if (text_.compare(at_, w.size(), w) != 0) return false;
        at_ += w.size();
        return true;
    }

    JsonValue ParseValue()
    {
        SkipSpace();
        if (at_ >= text_.size()) Fail("end of text");
        JsonValue value;
        const char c = text_[at_];
        if (c == '{') {
            value.kind = JsonValue::Kind::Object;
            ++at_;
            if (Take('}')) return value;
            do {
                SkipSpace();
                const std::string name = ParseString();
                Expect(':');
                value.object[name] = ParseValue();
            } while (Take(','));
            Expect('}');
        } else if (c == '[') {
            value.kind = JsonValue::Kind::Array;
            ++at_;
            if (Take(']')) return value;
            do value.array.push_back(ParseValue());
            while (Take(','));
            Expect(']');
        } else if (c == '"') {
            value.kind = JsonValue::Kind::String;
            value.string = ParseString();
        } else if (TakeWord("true") || TakeWord("false")) {
            value.kind = JsonValue::Kind::Bool;
            value.boolean = c == 't';
        } else if (TakeWord("null")) {
        } else {
            char* end = nullptr;
            value.kind = JsonValue::Kind::Number;
            value.number = std::strtod(text_.c_str() + at_, &end);
            if (end == text_.c_str() + at_) Fail("not a value");
            at_ = static_cast<size_t>(end - text_.c_str());
        }
        return value;
    }

    // A string; \u escapes outside ASCII become '?', which no field read
    // here holds.
    std::string ParseString()
    {
        if (at_ >= text_.size() || text_[at_] != '"') Fail("not a string");
        std::string result;
        for (++at_; at_ < text_.size() && text_[at_] != '"'; ++at_) {
            char c = text_[at_];
            if (c == '\\' && ++at_ < text_.size()) {
                c = text_[at_];
                if (c == 'n')
                    c = '\n';
                else if (c == 't')
                    c = '\t';
                else if (c == 'u') {
                    const long code = std::strtol(text_.substr(at_ + 1, 4).c_str(), nullptr, 16);
                    c = code < 0x80 ? static_cast<char>(code) : '?';
                    at_ += 4;
                }
            }
            result += c;
        }
        if (at_ >= text_.size()) Fail("unterminated string");
        ++at_;
        return result;
    }

    const std::string& text_;
    size_t at_ = 0;
};

}  // namespace

const JsonValue& JsonValue::operator[](const std::string& name) const
{
    static const JsonValue none;
    const auto found = object.find(name);
    return found == object.end() ? none : found->second;
}

JsonValue ParseJson(const std::string& text) { return Parser(text).ParseDocument(); }

}  // namespace qxtest
