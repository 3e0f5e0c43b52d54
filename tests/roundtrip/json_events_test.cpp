// The JSON reader under the manifest: strict JSON, every value told as it comes.
#include <gtest/gtest.h>

#include "roundtrip/json_events.h"

namespace wendlow {
namespace {

using namespace std::string_view_literals;

// Writes down what the reader tells, one short word a value.
class Trace : public roundtrip::JsonEvents {
public:
    // Each callback appends one token and a closing space, so every expected trace of a completed
    // read ends in a space too.
    std::string text;
    void null() override { text += "null "; }
    void boolean(bool value) override { text += value ? "true " : "false "; }
    void integer(int64_t value) override { text += std::to_string(value) + " "; }
    // No value comes with this call, so the trace shows only that a number was met: 1.5 and 1e-400
    // look the same in it.
    void otherNumber() override { text += "number "; }
    void string(std::string& value) override { text += "'" + value + "' "; }
    // Names get a colon and no quotes, which tells them apart from string values in the trace.
    void key(std::string& name) override { text += name + ": "; }
    void startObject() override { text += "{ "; }
    void endObject() override { text += "} "; }
    void startArray() override { text += "[ "; }
    void endArray() override { text += "] "; }
};

TEST(JsonEvents, ReadsEveryKindOfValueAsItComes) {
    struct Case {
        const char* name;
        std::string_view text;
        // A view made from a plain literal ends at its first NUL. The expected text with \0 inside
        // therefore needs the sv suffix, or the comparison would lose everything from that byte
        // on.
        std::string_view told;
    };
    // In the surrogate pair, d83d gives 0x3D << 10 = 0xF400 and de00 gives 0x200; with 0x10000
    // added that is U+1F600, the bytes F0 9F 98 80. The raw text ends with F4 8F BF BF, which is
    // U+10FFFF, the last code point there is.
    const Case cases[] = {
        {"Nesting", R"( {"a": [1, {"b": {}}, []], "c": {"d": null}} )",
         "{ a: [ 1 { b: { } } [ ] ] c: { d: null } } "},
        {"Literals", "[true,false,null]", "[ true false null ] "},
        // Whole numbers that fit 64 bits with a sign are integers; the rest are other numbers.
        {"Numbers",
         "[0, -0, 1.5, 1e3, -2E-2, 9223372036854775807, 9223372036854775808, "
         "-9223372036854775808, -9223372036854775809]",
         "[ 0 0 number number number 9223372036854775807 number -9223372036854775808 number ] "},
        // Too close to zero for a double reads as zero, and is taken.
        {"Tiny", "[1e-400, -0.0000001e-330]", "[ number number ] "},
        {"Escapes", R"(["\"\\\/\b\f\n\r\t"])", "[ '\"\\/\b\f\n\r\t' ] "},
        {"UnicodeEscapes", R"(["\u0041\u00e9\u20AC\ud83d\ude00\u0000!"])",
         "[ 'A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\0!' ] "sv},
        {"RawUtf8", "[\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF\"]",
         "[ '\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF' ] "},
        {"ByteOrderMark", "\xEF\xBB\xBF" R"({"a":1})", "{ a: 1 } "},
        {"AloneAtTheTop", "\"x\"", "'x' "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The trace only ever grows, so each case needs a new one.
        Trace trace;
        std::string error;
        EXPECT_TRUE(roundtrip::readJson(c.text, trace, error)) << error;
        EXPECT_EQ(trace.text, c.told);
    }
}

TEST(JsonEvents, RefusesWhatIsNotJsonAndSaysWhere) {
    // Too large through its digits and not an exponent: 400 nines pass a double's limit of about
    // 1.8e308, and the fraction keeps it from being a whole number. It is a named string because
    // the case holds only a view, which must not outlive the text.
    const std::string manyNines = "[-" + std::string(400, '9') + ".5]";
    struct Case {
        const char* name;
        std::string_view text;
        const char* says;
    };
    // Several UTF-8 cases sit right at a limit: E0 9F BF would be U+07FF, which fits two bytes, ED
    // A0 80 would be the surrogate U+D800, and F4 90 80 80 would be U+110000, one past the last
    // code point. In "[01]" the 0 is already a whole number, so the complaint is about the missing
    // comma.
    const Case cases[] = {
        {"Empty", "", "a value was expected at line 1, byte 1"},
        {"OnlySpace", " \n ", "a value was expected at line 2, byte 2"},
        {"TrailingText", "{} x", "nothing more was expected at line 1, byte 4"},
        {"TrailingNul", "{}\0"sv, "nothing more was expected"},
        {"TrailingComma", "[1,]", "a value was expected at line 1, byte 4"},
        {"TrailingMember", R"({"a":1,})", "a name in quotes was expected"},
        {"NoColon", R"({"a" 1})", "a colon was expected"},
        {"NoComma", "[1 2]", "a comma or a closing bracket was expected"},
        {"Unclosed", "[[1]", "a comma or a closing bracket was expected"},
        {"WrongCloser", R"({"a":1])", "a comma or a closing brace was expected"},
        {"LeadingZero", "[01]", "a comma or a closing bracket was expected"},
        {"NoFraction", "[1.]", "a digit was expected after the decimal point"},
        {"NoExponent", "[1e]", "a digit was expected in the exponent"},
        {"LoneMinus", "[-]", "a value was expected"},
        {"PastADouble", "[1e309]", "a number is too large"},
        {"PastADoubleByDigits", manyNines, "a number is too large"},
        {"Plus", "[+1]", "a value was expected"},
        {"BadLiteral", "[tru]", "a value was expected"},
        {"SingleQuotes", "['a']", "a value was expected"},
        {"Unterminated", R"(["abc)", "a text has no closing quote"},
        {"RawControl", "[\"a\x01\"]", "a control character that is not escaped"},
        {"RawNewline", "[\"a\nb\"]", "a control character that is not escaped"},
        {"UnknownEscape", R"(["\x41"])", "an unknown escape"},
        {"ShortUnicode", R"(["\u12"])", "not a hex digit"},
        {"LoneHigh", R"(["\ud83d"])", "a high surrogate with no low one after it"},
        {"HighThenOther", R"(["\ud83d\u0041"])", "a high surrogate with no low one after it"},
        {"LoneLow", R"(["\ude00"])", "a low surrogate with no high one before it"},
        {"Overlong", "[\"\xC0\x80\"]", "a text is not UTF-8"},
        {"OverlongThree", "[\"\xE0\x9F\xBF\"]", "a text is not UTF-8"},
        {"EncodedSurrogate", "[\"\xED\xA0\x80\"]", "a text is not UTF-8"},
        {"PastUnicode", "[\"\xF4\x90\x80\x80\"]", "a text is not UTF-8"},
        {"CutShort", "[\"\xE2\x82\"]", "a text is not UTF-8"},
        {"StrayContinuation", "[\"\x80\"]", "a text is not UTF-8"},
        {"Latin1", "[\"\xE9t\xE9\"]", "a text is not UTF-8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Trace trace;
        std::string error;
        // What was told before the refusal is not compared, only printed if the text is wrongly
        // accepted.
        EXPECT_FALSE(roundtrip::readJson(c.text, trace, error)) << trace.text;
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
    }
}

} // namespace
} // namespace wendlow
