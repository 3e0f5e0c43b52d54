#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// A strict JSON reader (RFC 8259) that tells a handler each value as it meets it, the way a
// manifest of tens of thousands of rows is read: no document tree, one string buffer reused,
// and the common case (plain ASCII text, whole numbers) on a short path.
namespace wendlow::roundtrip {

// What the reader tells. A string's buffer may be taken (moved from) by the handler.
class JsonEvents {
public:
    virtual ~JsonEvents() = default;
    virtual void null() = 0;
    virtual void boolean(bool value) = 0;
    // A number with no fraction and no exponent that fits 64 bits with a sign.
    virtual void integer(int64_t value) = 0;
    // Any other number.
    virtual void otherNumber() = 0;
    virtual void string(std::string& value) = 0;
    virtual void key(std::string& name) = 0;
    virtual void startObject() = 0;
    virtual void endObject() = 0;
    virtual void startArray() = 0;
    virtual void endArray() = 0;
};

// Reads text, a UTF-8 byte order mark at its start allowed, as one JSON value followed by
// nothing but white space. False, with error saying what was wrong and where, when it is not
// JSON; the handler has then been told the values before that point.
bool readJson(std::string_view text, JsonEvents& handler, std::string& error);

} // namespace wendlow::roundtrip
