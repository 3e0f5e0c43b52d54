/*
 * Walks a JSON text once, from front to back, and reports what it meets to a handler as a series
 * of calls, building no tree of values. readJson sets up a Reader for one text, whose run loop
 * asks in turn for a value, a name, or what may follow a value. The parsing methods share one
 * position in the text and move it past what they accept; a refusal goes through fail, which
 * records the message that run hands back. Open objects and arrays are kept in a list instead of
 * by recursion, so deep nesting does not use up the call stack. The handler's calls are made along
 * the way, so when an error ends the reading, it has already been given everything before that
 * point.
 */
#include "json_events.h"

#include <algorithm>
#include <charconv>
#include <vector>

namespace wendlow::roundtrip {

namespace {

// Keeps pointers into the text and a reference to the handler, copying neither, so both must
// outlive it. It serves one run: the position is not set back afterwards.
class Reader {
public:
    Reader(std::string_view text, JsonEvents& handler)
        : m_begin(text.data()), m_at(text.data()), m_end(text.data() + text.size()),
          m_handler(handler) {}

    bool run(std::string& error);

private:
    // What the text must hold next. Key is a name with its colon; AfterValue is a comma or the
    // closing sign of the innermost open object or array, or the end of the text when none is
    // open.
    enum class Next { Value, Key, AfterValue };

    bool fail(std::string_view what) {
        // A position a user can find in an editor: the line and the byte within it.
        size_t line = 1;
        const char* lineStart = m_begin;
        for (const char* c = m_begin; c < m_at; ++c)
            if (*c == '\n') {
                ++line;
                lineStart = c + 1;
            }
        m_error = std::string(what) + " at line " + std::to_string(line) + ", byte " +
                  std::to_string(m_at - lineStart + 1);
        return false;
    }
    void skipSpace() {
        while (m_at < m_end && (*m_at == ' ' || *m_at == '\n' || *m_at == '\r' || *m_at == '\t'))
            ++m_at;
    }
    bool isDigit() const { return m_at < m_end && *m_at >= '0' && *m_at <= '9'; }
    bool value();
    bool literal(std::string_view word);
    bool number();
    static bool tooLarge(const char* start, const char* end);
    bool string(std::string& out);
    bool escape(std::string& out);
    bool hex4(uint32_t& out);
    bool utf8Sequence(std::string& out);

    const char* m_begin;
    // Stays between m_begin and m_end. A string_view need not end in a zero byte, so m_at is
    // compared with m_end before a byte is read.
    const char* m_at;
    const char* m_end;
    JsonEvents& m_handler;
    // The open objects ('{') and arrays ('['), innermost last.
    std::vector<char> m_open;
    // The value just read opened an object or an array that is not empty.
    bool m_opened = false;
    // The decoded name or text last read; the next one overwrites it.
    std::string m_text;
    std::string m_error;
};

// For {"a":[1]} the handler gets startObject, key, startArray, integer, endArray and endObject.
// error is written only when the result is false.
bool Reader::run(std::string& error) {
    // A UTF-8 byte order mark is skipped at the very start only.
    if (m_end - m_at >= 3 && std::string_view(m_at, 3) == "\xEF\xBB\xBF")
        m_at += 3;
    Next next = Next::Value;
    for (;;) {
        skipSpace();
        if (next == Next::Value) {
            m_opened = false;
            if (!value())
                break;
            // An object or an array that opened and did not close at once waits for its first
            // member.
            if (m_opened)
                next = m_open.back() == '{' ? Next::Key : Next::Value;
            else
                next = Next::AfterValue;
        } else if (next == Next::Key) {
            // A name is required here even after a comma, so {"a":1,} is refused; an empty object
            // never gets this far, as value() closes it itself.
            if (m_at == m_end || *m_at != '"') {
                fail("a name in quotes was expected");
                break;
            }
            if (!string(m_text))
                break;
            m_handler.key(m_text);
            skipSpace();
            if (m_at == m_end || *m_at != ':') {
                fail("a colon was expected");
                break;
            }
            ++m_at;
            next = Next::Value;
        } else {
            // With nothing open, the outermost value is complete, and only white space may follow
            // it.
            if (m_open.empty()) {
                if (m_at == m_end)
                    return true;
                fail("nothing more was expected");
                break;
            }
            const bool inObject = m_open.back() == '{';
            if (m_at < m_end && *m_at == ',') {
                ++m_at;
                next = inObject ? Next::Key : Next::Value;
            } else if (m_at < m_end && *m_at == (inObject ? '}' : ']')) {
                ++m_at;
                m_open.pop_back();
                inObject ? m_handler.endObject() : m_handler.endArray();
            } else {
                fail(inObject ? "a comma or a closing brace was expected"
                              : "a comma or a closing bracket was expected");
                break;
            }
        }
    }
    error = m_error;
    return false;
}

// One value; an object or an array that is not empty is left open.
bool Reader::value() {
    if (m_at == m_end)
        return fail("a value was expected");
    switch (*m_at) {
    case '{':
    case '[': {
        const char open = *m_at++;
        open == '{' ? m_handler.startObject() : m_handler.startArray();
        skipSpace();
        // An empty object or array is closed here and never enters m_open, so run goes on as after
        // a plain value.
        if (m_at < m_end && *m_at == (open == '{' ? '}' : ']')) {
            ++m_at;
            open == '{' ? m_handler.endObject() : m_handler.endArray();
            return true;
        }
        m_open.push_back(open);
        m_opened = true;
        return true;
    }
    case '"':
        if (!string(m_text))
            return false;
        m_handler.string(m_text);
        return true;
    case 't':
        // The comma operator makes the result true once the handler has been called.
        return literal("true") && (m_handler.boolean(true), true);
    case 'f':
        return literal("false") && (m_handler.boolean(false), true);
    case 'n':
        return literal("null") && (m_handler.null(), true);
    default:
        return number();
    }
}

// Does not look past the word: in "truex" the "x" is refused by run, as something that cannot
// follow a value.
bool Reader::literal(std::string_view word) {
    if (static_cast<size_t>(m_end - m_at) < word.size() ||
        std::string_view(m_at, word.size()) != word)
        return fail("a value was expected");
    m_at += word.size();
    return true;
}

// Checks JSON's own grammar first, since from_chars alone would be laxer or stop early. After a
// leading 0 no further digit is taken, so in 012 the 1 is left for run to refuse.
bool Reader::number() {
    const char* start = m_at;
    if (*m_at == '-')
        ++m_at;
    if (!isDigit())
        return fail("a value was expected");
    if (*m_at == '0')
        ++m_at;
    else
        while (isDigit())
            ++m_at;
    bool whole = true;
    if (m_at < m_end && *m_at == '.') {
        ++m_at;
        if (!isDigit())
            return fail("a digit was expected after the decimal point");
        while (isDigit())
            ++m_at;
        whole = false;
    }
    if (m_at < m_end && (*m_at == 'e' || *m_at == 'E')) {
        ++m_at;
        if (m_at < m_end && (*m_at == '+' || *m_at == '-'))
            ++m_at;
        if (!isDigit())
            return fail("a digit was expected in the exponent");
        while (isDigit())
            ++m_at;
        whole = false;
    }
    int64_t value = 0;
    // Only a number without point or exponent that fits 64 bits is an integer. 1.0, 1e2 and
    // 9223372036854775808 all end at otherNumber, which is not given the value.
    if (whole && std::from_chars(start, m_at, value).ec == std::errc()) {
        m_handler.integer(value);
        return true;
    }
    if (tooLarge(start, m_at))
        return fail("a number is too large");
    m_handler.otherNumber();
    return true;
}

// Whether a number lies past the range of a double, which no JSON reader holds faithfully. One
// too close to zero reads as zero.
bool Reader::tooLarge(const char* start, const char* end) {
    double value = 0;
    if (std::from_chars(start, end, value).ec != std::errc::result_out_of_range)
        return false;
    // Out of range one way or the other: the power of ten of its first digit that is not a zero
    // tells which. JSON writes no zero before another digit of the whole part.
    const char* at = start + (*start == '-');
    const char* digits = at;
    while (at < end && *at >= '0' && *at <= '9')
        ++at;
    // The first digit's power of ten: 123 has three digits before the point, so 2.
    int64_t power = at - digits - 1;
    // A leading zero means the first digit that counts comes after the point: 0.001e400 gives -3,
    // and with the exponent 397, so it is too large.
    if (*digits == '0') {
        power = -1;
        if (at < end && *at == '.')
            for (++at; at < end && *at == '0'; ++at)
                --power;
    }
    while (at < end && *at != 'e' && *at != 'E')
        ++at;
    int64_t exponent = 0;
    if (at < end) {
        ++at;
        const bool negative = *at == '-';
        if (*at == '+' || *at == '-')
            ++at;
        // The cap keeps a very long exponent from overflowing the multiplication, while leaving
        // its sign and its vast size to decide the outcome.
        for (; at < end; ++at)
            exponent = std::min<int64_t>(exponent * 10 + (*at - '0'), int64_t{1} << 40);
        if (negative)
            exponent = -exponent;
    }
    return power + exponent > 0;
}

// Starts on the opening quote and ends past the closing one. Plain ASCII is appended a run at a
// time; the loop stops for a quote, a backslash, a control character or a byte from 0x80 up.
bool Reader::string(std::string& out) {
    out.clear();
    ++m_at;
    for (;;) {
        const char* run = m_at;
        while (m_at < m_end) {
            const auto byte = static_cast<uint8_t>(*m_at);
            if (byte < 0x20 || byte >= 0x80 || byte == '"' || byte == '\\')
                break;
            ++m_at;
        }
        out.append(run, m_at);
        if (m_at == m_end)
            return fail("a text has no closing quote");
        const auto byte = static_cast<uint8_t>(*m_at);
        if (byte == '"') {
            ++m_at;
            return true;
        }
        if (byte == '\\') {
            if (!escape(out))
                return false;
        } else if (byte < 0x20) {
            return fail("a text holds a control character that is not escaped");
        } else if (!utf8Sequence(out)) {
            return false;
        }
    }
}

bool Reader::escape(std::string& out) {
    ++m_at;
    if (m_at == m_end)
        return fail("a text has no closing quote");
    // The escapes of one character each, and the characters they stand for.
    constexpr std::string_view kEscapes = "\"\\/bfnrt";
    constexpr std::string_view kMeant = "\"\\/\b\f\n\r\t";
    const char c = *m_at++;
    // The two lists go in step: the position found in the first picks the character from the
    // second.
    if (const size_t at = kEscapes.find(c); at != std::string_view::npos) {
        out += kMeant[at];
        return true;
    }
    if (c != 'u') {
        // Steps back so that the error points at the unknown character itself.
        --m_at;
        return fail("a text holds an unknown escape");
    }
    uint32_t code = 0;
    if (!hex4(code))
        return false;
    if (code >= 0xDC00 && code <= 0xDFFF)
        return fail("a text holds a low surrogate with no high one before it");
    if (code >= 0xD800 && code <= 0xDBFF) {
        uint32_t low = 0;
        if (m_end - m_at < 2 || m_at[0] != '\\' || m_at[1] != 'u')
            return fail("a text holds a high surrogate with no low one after it");
        m_at += 2;
        if (!hex4(low))
            return false;
        if (low < 0xDC00 || low > 0xDFFF)
            return fail("a text holds a high surrogate with no low one after it");
        // Each half carries ten bits: D83D and DE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
        code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
    }
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
    return true;
}

// Takes exactly four digits; on a refusal m_at stays on the character that is not one.
bool Reader::hex4(uint32_t& out) {
    out = 0;
    for (int i = 0; i < 4; ++i, ++m_at) {
        if (m_at == m_end)
            return fail("a text ends inside a \\u escape");
        const char c = *m_at;
        const int digit = c >= '0' && c <= '9'   ? c - '0'
                          : c >= 'a' && c <= 'f' ? c - 'a' + 10
                          : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                 : -1;
        if (digit < 0)
            return fail("a \\u escape holds a character that is not a hex digit");
        out = out * 16 + static_cast<uint32_t>(digit);
    }
    return true;
}

// One character of two to four bytes, as UTF-8 allows it: no overlong form, no surrogate, nothing
// past U+10FFFF.
bool Reader::utf8Sequence(std::string& out) {
    const auto lead = static_cast<uint8_t>(*m_at);
    int more = 0;
    // Bounds for the second byte, narrowed by some leads: after E0 anything below A0 would be
    // overlong, after ED anything above 9F a surrogate.
    uint8_t low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        more = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        more = 2;
        if (lead == 0xE0)
            low = 0xA0;
        else if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        more = 3;
        if (lead == 0xF0)
            low = 0x90;
        else if (lead == 0xF4)
            high = 0x8F;
    } else {
        // Reached by a continuation byte with no lead, by C0 and C1, and by F5 and up.
        return fail("a text is not UTF-8");
    }
    // The lead counts too, so a three-byte character needs more than two bytes left.
    if (m_end - m_at <= more)
        return fail("a text is not UTF-8");
    for (int i = 1; i <= more; ++i) {
        const auto byte = static_cast<uint8_t>(m_at[i]);
        if (byte < low || byte > high)
            return fail("a text is not UTF-8");
        // The narrowed bounds hold for the second byte alone; later ones take the full range.
        low = 0x80;
        high = 0xBF;
    }
    out.append(m_at, static_cast<size_t>(more + 1));
    m_at += more + 1;
    return true;
}

} // namespace

bool readJson(std::string_view text, JsonEvents& handler, std::string& error) {
    return Reader(text, handler).run(error);
}

} // namespace wendlow::roundtrip
