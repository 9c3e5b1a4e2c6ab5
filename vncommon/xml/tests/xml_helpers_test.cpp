/*
 * Checks the XML helpers from both sides: what the writers produce and what the readers make of
 * it. The main test writes a table of rows into one document, saves it in two encodings, and
 * compares each value as seen by the external xmllint program and by the typed readers. Results
 * are turned into strings first, so that one table can hold values of different types as well as
 * failure codes. The other tests load small documents from memory, or drive the writers with a
 * handler that fails on demand, to pin down error codes, conversions and untouched outputs.
 */
#include <gtest/gtest.h>

#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <sstream>

#include "platform/core/wstring.h"
#include "platform/xml/text_file.h"
#include "vncommon/xml/xml_helpers.h"

// POSIX leaves this declaration to the program. It is handed to posix_spawn so that the child runs
// with the test's own environment.
extern char** environ;

namespace fs = std::filesystem;
using platform::Utf16ToUtf8;
using platform::xml::SaxWriter;
using platform::xml::TextEncoding;

namespace {

// A directory of its own for one test, deleted with its contents at the end of the scope. If it
// could not be made, path() is empty, which the test has to check before it writes files.
class TempDir {
public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "tarn-xmlhelpers-XXXXXX").string();
        // mkdtemp replaces the six X characters inside the string itself, so the pattern holds the
        // real name only after success.
        if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    ~TempDir() {
        // The error_code overload reports a failed removal without throwing, which matters in a
        // destructor.
        std::error_code ec;
        if (!path_.empty()) fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// Runs xmllint --xpath on a file and returns what it prints, without the final line feed.
std::string Xmllint(const std::string& xpath, const fs::path& file) {
    // Failures come back as text in angle brackets rather than as exceptions, so the caller's
    // comparison fails and prints the reason.
    int out[2];
    if (::pipe(out) != 0) return "<pipe failed>";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // In the child, standard output becomes the write end of the pipe. The read end is closed
    // there because only the parent reads.
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    // argv needs writable char pointers, so the arguments are copied into local strings that live
    // until the spawn call has returned.
    std::string program = TARN_XMLLINT, option = "--xpath", path = file.string(), expr = xpath;
    char* argv[] = {program.data(), option.data(), expr.data(), path.data(), nullptr};
    pid_t pid = 0;
    // posix_spawn returns its error number directly and does not search PATH, so the program has
    // to be given as a path.
    const int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string text;
    char buffer[4096];
    // The parent has closed its write end by now, otherwise read would never see the end of the
    // data. Draining the pipe before waitpid also keeps a child with much output from blocking on
    // a full pipe while the parent waits for it.
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
    ::close(out[0]);
    // Tested only after both descriptors are closed, so a failed spawn leaks none, and before
    // waitpid, because there is no child to wait for.
    if (rc != 0) return "<spawn failed>";
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "<xmllint failed>";
    // Removes one line feed only, the one xmllint adds, so a value that itself ends in a line feed
    // keeps it.
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

// Formats a failure code as the readers' results are shown, for example hr=0x80004005 for E_FAIL.
// The cast to 32 unsigned bits keeps it at eight digits.
std::string Hr(HRESULT hr) {
    std::ostringstream s;
    s << "hr=0x" << std::hex << static_cast<std::uint32_t>(hr);
    return s.str();
}

// Gives the text form that the expected strings use. The type alone picks the branch, and the bool
// branch has to come before the integer one, which would print 1 for true.
template <typename T>
std::string Show(const T& v) {
    if constexpr (std::is_same_v<T, std::u16string>) {
        // The quotes make a string result distinct from a number or a failure code.
        return "\"" + Utf16ToUtf8(v) + "\"";
    } else if constexpr (std::is_same_v<T, bool>) {
        return v ? "true" : "false";
    } else if constexpr (std::is_same_v<T, std::vector<BYTE>>) {
        std::string s;
        // Each byte is followed by a space, the last one too, so 0x0A and 0xFF give "10 255 " and
        // expected strings must end the same way.
        for (BYTE b : v) s += std::to_string(b) + " ";
        return s;
    } else if constexpr (std::is_floating_point_v<T>) {
        std::ostringstream s;
        // Seventeen significant digits identify a double exactly, so a small rounding difference
        // shows up in the comparison. The price is that -2.9 prints as -2.8999999999999999.
        s.precision(17);
        s << v;
        return s.str();
    } else {
        // Unary plus promotes the narrow types to int, so a byte of 44 prints as the digits 44.
        return std::to_string(+v);
    }
}

using ReadFn = std::function<std::string(const XmlNode&, std::u16string_view)>;

// A reader as a function that answers the value it read, or the HRESULT it failed with.
template <typename T>
ReadFn Via(HRESULT (*reader)(const XmlNode&, std::u16string_view, T&)) {
    // T is deduced from the reader's signature, so naming the reader is enough to choose both the
    // output type and the way it is shown. The value is new on each call, and nothing carries over
    // between checks.
    return [reader](const XmlNode& node, std::u16string_view path) {
        T value{};
        const HRESULT hr = reader(node, path, value);
        // Only S_OK counts as a value: any other code, even a success code such as S_FALSE, is
        // shown as a code.
        return hr == S_OK ? Show(value) : Hr(hr);
    };
}

// XmlGetText has a fourth argument, so its address does not fit Via; the wrapper fixes that
// argument and shows results in the same way.
ReadFn ViaText(bool fold) {
    return [fold](const XmlNode& node, std::u16string_view path) {
        std::u16string value;
        const HRESULT hr = XmlGetText(node, path, value, fold);
        return hr == S_OK ? Show(value) : Hr(hr);
    };
}

// One reading of a written value. The reader name is used just for the failure message, path is
// relative to the row's context node, and expected is in the format of Show or Hr.
struct Check {
    const char* reader;
    ReadFn read;
    std::u16string path;
    std::string expected;
};

// One value to write and the ways to read it. All rows go into the same document and are found by
// element name, so each row needs a name of its own; with a repeated name the xmllint query would
// take the first element for both rows.
struct Row {
    const char* what;
    std::function<HRESULT(XmlContentHandler*)> write;
    std::string xpath;    // for xmllint, below the document element
    std::string xmllint;  // what xmllint reads there
    std::vector<Check> checks;
    std::u16string context = {};  // the node the checks start from, below the document element
};

// The set has a byte that needs a leading zero and a zero in the middle, so dropped padding or a
// length taken from a terminator would change the result.
const BYTE kBytes[] = {0x0A, 0xFF, 0x00, 0x7F};

// The expected values record how the readers convert, not just that they read. Wider values clamp
// when a signed reader is too narrow: 3000000000 read as a LONG gives 2147483647. Negative values
// read as unsigned wrap instead: -1 gives 4294967295 in 32 bits and 18446744073709551615 in 64.
std::vector<Row> Matrix() {
    const auto i = [](const char* name, INT v) {
        // The lambda keeps only the pointer to name, which is enough because the callers pass
        // string literals.
        return [=](XmlContentHandler* h) { return XmlWriteInt(h, nullptr, platform::W(name), v); };
    };
    // The 8-bit readers keep the low bits without an error: 300 is 256 + 44 and reads as 44. For
    // -1, XmlGetBool answers true because the number is not zero, while XmlGetTextBool answers
    // false because it accepts just the word.
    return {
        {"int minimum",
         i("IntMin", INT_MIN),
         "IntMin",
         "-2147483648",
         {{"XmlGetInt", Via(XmlGetInt), u"IntMin/text()", "-2147483648"},
          {"XmlGetLong", Via(XmlGetLong), u"IntMin/text()", "-2147483648"},
          {"XmlGetInt64", Via(XmlGetInt64), u"IntMin/text()", "-2147483648"},
          {"XmlGetULong", Via(XmlGetULong), u"IntMin/text()", "2147483648"},
          {"XmlGetDouble", Via(XmlGetDouble), u"IntMin/text()", "-2147483648"}}},
        {"int minus one",
         i("Minus", -1),
         "Minus",
         "-1",
         {{"XmlGetUInt", Via(XmlGetUInt), u"Minus/text()", "4294967295"},
          {"XmlGetULong", Via(XmlGetULong), u"Minus/text()", "4294967295"},
          {"XmlGetUInt64", Via(XmlGetUInt64), u"Minus/text()", "18446744073709551615"},
          {"XmlGetShort", Via(XmlGetShort), u"Minus/text()", "-1"},
          {"XmlGetUShort", Via(XmlGetUShort), u"Minus/text()", "65535"},
          {"XmlGetChar", Via(XmlGetChar), u"Minus/text()", "-1"},
          {"XmlGetByte", Via(XmlGetByte), u"Minus/text()", "255"},
          {"XmlGetBool", Via(XmlGetBool), u"Minus/text()", "true"},
          {"XmlGetTextBool", Via(XmlGetTextBool), u"Minus", "false"}}},
        {"int zero",
         i("Zero", 0),
         "Zero",
         "0",
         {{"XmlGetBool", Via(XmlGetBool), u"Zero/text()", "false"},
          {"XmlGetFloat", Via(XmlGetFloat), u"Zero/text()", "0"}}},
        {"int beyond 8 bits",
         i("Three", 300),
         "Three",
         "300",
         {{"XmlGetShort", Via(XmlGetShort), u"Three/text()", "300"},
          {"XmlGetByte", Via(XmlGetByte), u"Three/text()", "44"},
          {"XmlGetChar", Via(XmlGetChar), u"Three/text()", "44"}}},
        {"long maximum",
         [](XmlContentHandler* h) {
             // The 16-bit readers take the low half of the 32-bit value. For 2147483647, or
             // 0x7FFFFFFF, that half is 0xFFFF, which is 65535 unsigned and -1 signed.
             return XmlWriteLong(h, nullptr, u"LongMax", std::numeric_limits<LONG>::max());
         },
         "LongMax",
         "2147483647",
         {{"XmlGetLong", Via(XmlGetLong), u"LongMax/text()", "2147483647"},
          {"XmlGetULong", Via(XmlGetULong), u"LongMax/text()", "2147483647"},
          {"XmlGetUShort", Via(XmlGetUShort), u"LongMax/text()", "65535"},
          {"XmlGetShort", Via(XmlGetShort), u"LongMax/text()", "-1"}}},
        {"unsigned 64 maximum",
         [](XmlContentHandler* h) {
             // Too large for the signed 64-bit reader, which stops at 9223372036854775807 rather
             // than wrapping to -1.
             return XmlWriteUInt64(h, nullptr, u"U64Max", std::numeric_limits<ULONGLONG>::max());
         },
         "U64Max",
         "18446744073709551615",
         {{"XmlGetUInt64", Via(XmlGetUInt64), u"U64Max/text()", "18446744073709551615"},
          {"XmlGetInt64", Via(XmlGetInt64), u"U64Max/text()", "9223372036854775807"},
          {"XmlGetULong", Via(XmlGetULong), u"U64Max/text()", "4294967295"}}},
        {"unsigned 32 above the signed range",
         [](XmlContentHandler* h) { return XmlWriteUInt64(h, nullptr, u"U32", 3000000000u); },
         "U32",
         "3000000000",
         {{"XmlGetULong", Via(XmlGetULong), u"U32/text()", "3000000000"},
          {"XmlGetUInt", Via(XmlGetUInt), u"U32/text()", "3000000000"},
          {"XmlGetLong", Via(XmlGetLong), u"U32/text()", "2147483647"}}},
        {"int64 minimum",
         [](XmlContentHandler* h) {
             // The unsigned reader accepts the minus sign and wraps: -9223372036854775808 becomes
             // 9223372036854775808, the same 64 bits.
             return XmlWriteInt64(h, nullptr, u"I64Min", std::numeric_limits<LONGLONG>::min());
         },
         "I64Min",
         "-9223372036854775808",
         {{"XmlGetInt64", Via(XmlGetInt64), u"I64Min/text()", "-9223372036854775808"},
          {"XmlGetTextInt64", Via(XmlGetTextInt64), u"I64Min", "-9223372036854775808"},
          {"XmlGetUInt64", Via(XmlGetUInt64), u"I64Min/text()", "9223372036854775808"}}},
        {"SAX int64",
         [](XmlContentHandler* h) { return SaxWriteInt64(h, nullptr, u"SaxI64", 1234567890123); },
         "SaxI64",
         "1234567890123",
         {{"XmlGetInt64", Via(XmlGetInt64), u"SaxI64/text()", "1234567890123"},
          {"XmlGetTextInt64", Via(XmlGetTextInt64), u"SaxI64/text()", "1234567890123"},
          {"XmlGetInt", Via(XmlGetInt), u"SaxI64/text()", "2147483647"}}},
        {"double",
         [](XmlContentHandler* h) { return XmlWriteDouble(h, nullptr, u"Gain", -1234.5); },
         "Gain",
         "-1234.500000",
         {{"XmlGetDouble", Via(XmlGetDouble), u"Gain/text()", "-1234.5"},
          {"XmlGetFloat", Via(XmlGetFloat), u"Gain/text()", "-1234.5"},
          {"XmlGetTextDouble", Via(XmlGetTextDouble), u"Gain", "-1234.5"},
          {"XmlGetInt", Via(XmlGetInt), u"Gain/text()", "-1234"}}},
        {"double below the written precision",
         [](XmlContentHandler* h) { return XmlWriteDouble(h, nullptr, u"Tiny", 1e-7); },
         "Tiny",
         "0.000000",
         {{"XmlGetDouble", Via(XmlGetDouble), u"Tiny/text()", "0"}}},
        {"SAX double",
         [](XmlContentHandler* h) { return SaxWriteDouble(h, nullptr, u"Ratio", 0.1); },
         "Ratio",
         "0.100000",
         {{"XmlGetDouble", Via(XmlGetDouble), u"Ratio/text()", Show(0.1)},
          {"XmlGetTextDouble", Via(XmlGetTextDouble), u"Ratio", Show(0.1)}}},
        {"bool true",
         [](XmlContentHandler* h) { return SaxWriteBool(h, nullptr, u"On", true); },
         "On",
         "TRUE",
         {{"XmlGetBool", Via(XmlGetBool), u"On/text()", "true"},
          {"XmlGetTextBool", Via(XmlGetTextBool), u"On", "true"},
          {"XmlGetInt", Via(XmlGetInt), u"On/text()", "0"}}},
        {"bool false",
         [](XmlContentHandler* h) { return SaxWriteBool(h, nullptr, u"Off", false); },
         "Off",
         "FALSE",
         {{"XmlGetBool", Via(XmlGetBool), u"Off/text()", "false"},
          {"XmlGetTextBool", Via(XmlGetTextBool), u"Off", "false"}}},
        {"string",
         [](XmlContentHandler* h) {
             // Markup characters test the escaping, and the outer spaces must survive although the
             // file is indented. The text has the same letter twice, once as a single code point
             // and once as u with a combining mark; plain reads keep the difference, and the
             // folding read turns both into the single code point.
             return XmlWriteString(h, nullptr, u"Name", u" a & b <c> \"q\" \u00fcu\u0308 ");
         },
         "Name",
         " a & b <c> \"q\" \xC3\xBC"
         "u\xCC\x88 ",
         {{"XmlGetNodeValue", Via(XmlGetNodeValue), u"Name/text()",
           Show(std::u16string(u" a & b <c> \"q\" \u00fcu\u0308 "))},
          {"XmlGetText", ViaText(false), u"Name",
           Show(std::u16string(u" a & b <c> \"q\" \u00fcu\u0308 "))},
          {"XmlGetText folded", ViaText(true), u"Name/text()",
           Show(std::u16string(u" a & b <c> \"q\" \u00fc\u00fc "))}}},
        {"empty string",
         [](XmlContentHandler* h) { return XmlWriteString(h, nullptr, u"Empty", u""); },
         "Empty",
         "",
         {{"XmlGetText", ViaText(false), u"Empty", "\"\""},
          {"XmlGetTextBool", Via(XmlGetTextBool), u"Empty", "false"},
          {"XmlGetTextInt64", Via(XmlGetTextInt64), u"Empty", "0"},
          {"XmlGetNodeValue", Via(XmlGetNodeValue), u"Empty/text()", Hr(E_FAIL)},
          {"XmlGetInt", Via(XmlGetInt), u"Empty/text()", Hr(E_FAIL)}}},
        {"hex bytes",
         [](XmlContentHandler* h) { return XmlWriteHexBytes(h, nullptr, u"Key", kBytes, 4); },
         "Key",
         "0aff007f",
         {{"XmlGetHexBytes", Via(XmlGetHexBytes), u"Key/text()", "10 255 0 127 "},
          {"XmlGetText", ViaText(false), u"Key", "\"0aff007f\""}}},
        {"element",
         [](XmlContentHandler* h) { return SaxWriteElement(h, u"Label", u"Main Out"); },
         "Label",
         "Main Out",
         {{"XmlGetText", ViaText(false), u"Label", "\"Main Out\""}}},
        {"attributes",
         [](XmlContentHandler* h) {
             // The attributes are read from the Board element, which the row names as context, so
             // each path is just an attribute name. XmlGetAttributeInt cuts -3.75 to -3, and
             // XmlReadAttributeBool takes 7 as false because it is not the word true.
             XmlAttributes a;
             HRESULT hr = S_OK;
             // The first entry is spelled as std::pair so that the list has a type to deduce; the
             // braced entries after it convert to that type.
             for (auto [n, v] : {std::pair{u"ID", u"7"},
                                 {u"Gain", u"-3.75"},
                                 {u"Flag", u"true"},
                                 {u"Big", u"4294967295"},
                                 {u"Name", u"e\u0301t\u00e9"},
                                 {u"Wide", u"-9000000000"}}) {
                 // After a failure the remaining steps are skipped and the first error is
                 // returned, which the test then reports with the row's name.
                 if (SUCCEEDED(hr)) hr = a.Add(n, v);
             }
             if (SUCCEEDED(hr)) hr = SaxStartElement(h, u"Board", &a);
             if (SUCCEEDED(hr)) hr = SaxCharacters(h, u"body");
             if (SUCCEEDED(hr)) hr = SaxEndElement(h, u"Board");
             return hr;
         },
         "Board/@Gain",
         "-3.75",
         {{"XmlGetAttributeLong", Via(XmlGetAttributeLong), u"ID", "7"},
          {"XmlGetAttributeInt", Via(XmlGetAttributeInt), u"Gain", "-3"},
          {"XmlGetAttributeUInt", Via(XmlGetAttributeUInt), u"Big", "4294967295"},
          {"XmlGetAttributeULong", Via(XmlGetAttributeULong), u"ID", "7"},
          {"XmlGetAttributeInt64", Via(XmlGetAttributeInt64), u"Wide", "-9000000000"},
          {"XmlReadAttributeInt64", Via(XmlReadAttributeInt64), u"Wide", "-9000000000"},
          {"XmlGetAttributeDouble", Via(XmlGetAttributeDouble), u"Gain", "-3.75"},
          {"XmlReadAttributeDouble", Via(XmlReadAttributeDouble), u"Gain", "-3.75"},
          {"XmlGetAttributeFloat", Via(XmlGetAttributeFloat), u"Gain", "-3.75"},
          {"XmlReadAttributeBool", Via(XmlReadAttributeBool), u"Flag", "true"},
          {"XmlReadAttributeBool", Via(XmlReadAttributeBool), u"ID", "false"},
          {"XmlGetAttributeString", Via(XmlGetAttributeString), u"Name",
           Show(std::u16string(u"e\u0301t\u00e9"))},
          {"XmlGetAttributeString", Via(XmlGetAttributeString), u"Missing", Hr(E_FAIL)},
          {"XmlGetAttributeLong", Via(XmlGetAttributeLong), u"Missing", Hr(E_FAIL)}},
         u"Board"},
    };
}

}  // namespace

// One document carries the whole table. Steps that later ones depend on use ASSERT and end the
// test, while the single comparisons use EXPECT, so one run lists every mismatch in both
// encodings.
TEST(XmlHelpers, WhatIsWrittenReadsBackInBothEncodings) {
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    const std::vector<Row> rows = Matrix();

    SaxWriter writer;
    writer.SetStandalone(true);
    // Indentation puts white space between the elements, so the readers also have to cope with
    // text nodes that hold no data.
    writer.SetIndent(true);
    ASSERT_EQ(writer.StartDocument(), S_OK);
    ASSERT_EQ(SaxStartElement(&writer, u"VNPropertySheet", nullptr), S_OK);
    ASSERT_EQ(SaxWriteElement(&writer, u"Version", u"1"), S_OK);
    // The rows must be written between the start and end of the root element, since the queries
    // below look for them directly under it.
    for (const Row& row : rows) ASSERT_EQ(row.write(&writer), S_OK) << row.what;
    ASSERT_EQ(SaxEndElement(&writer, u"VNPropertySheet"), S_OK);
    ASSERT_EQ(writer.EndDocument(), S_OK);

    for (const TextEncoding encoding : {TextEncoding::Utf16, TextEncoding::Utf8}) {
        const bool utf16 = encoding == TextEncoding::Utf16;
        SCOPED_TRACE(utf16 ? "UTF-16" : "UTF-8");
        // Fetched afresh for each encoding, because the UTF-8 pass edits its copy.
        std::u16string text = writer.Output();
        // The writer's declaration names UTF-16, and for the second file it has to agree with the
        // bytes on disk or a parser may reject them. Only the first occurrence is replaced, which
        // relies on no earlier text containing that name.
        if (!utf16) text.replace(text.find(u"UTF-16"), 6, u"UTF-8");
        const fs::path file = dir.path() / (utf16 ? "sheet16.xml" : "sheet8.xml");
        ASSERT_EQ(platform::xml::WriteTextFile(file, text, encoding), S_OK);

        XmlDocument doc;
        ASSERT_EQ(doc.LoadFile(file), S_OK) << Utf16ToUtf8(doc.LastParseError().reason);
        const XmlNode root = doc.Root();
        ASSERT_EQ(root.Name(), u"VNPropertySheet");
        EXPECT_EQ(root.FirstChild().NextSibling().Name(), u"Version");  // after the indentation

        // A fixed value checked first, so a fault in running xmllint shows up apart from the rows.
        EXPECT_EQ(Xmllint("string(/VNPropertySheet/Version)", file), "1");
        for (const Row& row : rows) {
            SCOPED_TRACE(row.what);
            // The string() function makes xmllint print the bare text of an element or attribute,
            // with entities resolved, so it compares directly with the value that was written.
            EXPECT_EQ(Xmllint("string(/VNPropertySheet/" + row.xpath + ")", file), row.xmllint);
            // Rows without a context start at the root element, and their paths then begin with
            // the element name.
            const XmlNode context = row.context.empty() ? root : root.SelectSingleNode(row.context);
            for (const Check& c : row.checks)
                EXPECT_EQ(c.read(context, c.path), c.expected)
                    << c.reader << " " << Utf16ToUtf8(c.path);
        }
    }
}

// Separates the failure codes of the readers: E_FAIL for nothing found or no value, E_INVALIDARG
// for a path that does not parse, E_POINTER for a null node. In each case the caller's variable
// must keep what it had, so callers can preset a default.
TEST(XmlHelpers, ReadersFailWithoutTouchingTheValue) {
    XmlDocument doc;
    ASSERT_EQ(doc.LoadText(u"<r><Gain>5</Gain><Empty/><Hex>0AfF</Hex><Odd>abc</Odd>"
                           u"<Bad>0g</Bad><Wide>\u0660\u0661</Wide></r>"),
              S_OK);
    const XmlNode root = doc.Root();

    // A number that occurs nowhere in the document, so a stray write is noticed. It is compared
    // once, after all four failures.
    LONG value = 99;
    EXPECT_EQ(XmlGetLong(root, u"Missing/text()", value), E_FAIL);
    EXPECT_EQ(XmlGetLong(root, u"Gain", value), E_FAIL);  // an element has no value of its own
    EXPECT_EQ(XmlGetLong(root, u"Gain[", value), E_INVALIDARG);
    EXPECT_EQ(XmlGetLong(XmlNode(), u"Gain/text()", value), E_POINTER);
    EXPECT_EQ(value, 99);

    std::u16string text = u"kept";
    EXPECT_EQ(XmlGetText(root, u"Missing", text), E_FAIL);
    EXPECT_EQ(XmlGetText(XmlNode(), u"Gain", text), E_POINTER);
    EXPECT_EQ(text, u"kept");

    // Hex digits of either case; odd lengths and other characters are refused.
    std::vector<BYTE> bytes{1, 2, 3};
    // The three bytes already in the vector are replaced, not extended: 0AfF gives two bytes.
    ASSERT_EQ(XmlGetHexBytes(root, u"Hex/text()", bytes), S_OK);
    EXPECT_EQ(bytes, (std::vector<BYTE>{0x0A, 0xFF}));
    // Three digits cannot form whole bytes, and g is no hex digit. The Wide text has two
    // characters that Unicode counts as decimal digits but that are not ASCII, so a check based on
    // general digit classes would let them through.
    for (const char16_t* path : {u"Odd/text()", u"Bad/text()", u"Wide/text()"})
        EXPECT_EQ(XmlGetHexBytes(root, path, bytes), HRESULT_FROM_WIN32(ERROR_INVALID_DATA));
    // A missing node keeps its own code, E_FAIL, apart from the invalid data error for text that
    // exists but is not hex.
    EXPECT_EQ(XmlGetHexBytes(root, u"Missing/text()", bytes), E_FAIL);
    EXPECT_EQ(bytes, (std::vector<BYTE>{0x0A, 0xFF}));
}

// The text readers accept the path of an element as well as the path of its text node, unlike
// XmlGetLong above, which fails on a bare element path.
TEST(XmlHelpers, TextReadersAddTheTextStep) {
    XmlDocument doc;
    ASSERT_EQ(doc.LoadText(u"<r><Gain>-6.5</Gain><Strip><Gain>2</Gain></Strip><Empty/>"
                           u"<Parent><Child/></Parent></r>"),
              S_OK);
    const XmlNode root = doc.Root();
    // Both spellings of the path must give the same answer, for the string and for the number.
    for (const char16_t* path : {u"Gain", u"Gain/text()"}) {
        std::u16string text;
        ASSERT_EQ(XmlGetText(root, path, text), S_OK);
        EXPECT_EQ(text, u"-6.5");
        double d = 0;
        ASSERT_EQ(XmlGetTextDouble(root, path, d), S_OK);
        EXPECT_EQ(d, -6.5);
    }
    std::u16string text;
    // There are two Gain elements with different values. Getting 2 and not -6.5 shows that the
    // whole path is followed from the given node.
    ASSERT_EQ(XmlGetText(root, u"Strip/Gain", text), S_OK);
    EXPECT_EQ(text, u"2");
    ASSERT_EQ(XmlGetText(root.SelectSingleNode(u"Strip/Gain"), u"", text), S_OK);
    EXPECT_EQ(text, u"2");
    ASSERT_EQ(XmlGetText(root.SelectSingleNode(u"Strip/Gain"), u"text()", text), S_OK);
    EXPECT_EQ(text, u"2");
    // Preset so that a reader which returns S_OK without writing would be caught.
    text = u"x";
    ASSERT_EQ(XmlGetText(root, u"Parent", text), S_OK);  // present, but no text of its own
    EXPECT_EQ(text, u"");
}

// Compares the two notions of a bool. The text reader is true for the word true alone, in any
// letter case, and false for everything else, including 1 and a word with a leading space; none of
// these is an error.
TEST(XmlHelpers, TextBoolReadsOnlyTrue) {
    struct Case {
        const char16_t* xml;
        bool expected;
    };
    const Case cases[] = {
        {u"<B>true</B>", true},   {u"<B>TRUE</B>", true}, {u"<B>True</B>", true},
        {u"<B>1</B>", false},     {u"<B/>", false},       {u"<B>FALSE</B>", false},
        {u"<B> TRUE</B>", false}, {u"<B>yes</B>", false},
    };
    for (const auto& c : cases) {
        XmlDocument doc;
        ASSERT_EQ(doc.LoadText(std::u16string(u"<r>") + c.xml + u"</r>"), S_OK);
        // Starting from the opposite value makes the check fail if the reader leaves the variable
        // alone.
        bool value = !c.expected;
        EXPECT_EQ(XmlGetTextBool(doc.Root(), u"B", value), S_OK) << Utf16ToUtf8(c.xml);
        EXPECT_EQ(value, c.expected) << Utf16ToUtf8(c.xml);
    }
    // The element readers' bool takes words and numbers.
    const std::pair<const char16_t*, bool> numbers[] = {{u"<B>2</B>", true},
                                                        {u"<B>0</B>", false},
                                                        {u"<B> true </B>", true},
                                                        {u"<B>False</B>", false},
                                                        {u"<B>x</B>", false}};
    // Here any number but zero is true, so 2 counts, and spaces around the word are ignored. Text
    // that is neither, such as x, reads as false and still returns S_OK.
    for (const auto& [xml, expected] : numbers) {
        XmlDocument doc;
        ASSERT_EQ(doc.LoadText(std::u16string(u"<r>") + xml + u"</r>"), S_OK);
        bool value = !expected;
        EXPECT_EQ(XmlGetBool(doc.Root(), u"B/text()", value), S_OK);
        EXPECT_EQ(value, expected) << Utf16ToUtf8(xml);
    }
}

// Covers attribute values that already have a type, where the conversion starts from an integer, a
// double or a string and not always from text.
TEST(XmlHelpers, TypedAttributeValuesConvert) {
    struct Case {
        XmlAttributeValue value;
        std::string asString, asDouble, asLong, asULong, asInt64;
    };
    // A number is not turned into text: asking for a string succeeds only when the value already
    // is one.
    const std::string fail = Hr(E_FAIL);
    // Fractions are cut toward zero, so -2.9 gives -2, and -2 as ULONG wraps to 4294967294. Large
    // values clamp: 1e12 gives 2147483647 as LONG and 4294967295 as ULONG. For -1e30 the ULONG
    // result is 2147483648, the same 32 bits as the smallest LONG. Not-a-number becomes 0 in the
    // integer types.
    const Case cases[] = {
        {std::int32_t{-7}, fail, "-7", "-7", "4294967289", "-7"},
        {-2.9, fail, "-2.8999999999999999", "-2", "4294967294", "-2"},
        {1e12, fail, "1000000000000", "2147483647", "4294967295", "1000000000000"},
        {-1e30, fail, "-1e+30", "-2147483648", "2147483648", "-9223372036854775808"},
        {std::numeric_limits<double>::quiet_NaN(), fail, "nan", "0", "0", "0"},
        {std::u16string(u"12.5"), "\"12.5\"", "12.5", "12", "12", "12"},
    };
    for (const auto& c : cases) {
        // The argument serves to choose the target type; its initial value is shown only if the
        // conversion reports success without writing it.
        const auto run = [&](auto value) {
            const HRESULT hr = XmlConvertAttribute(c.value, value);
            return hr == S_OK ? Show(value) : Hr(hr);
        };
        // The double text labels the failing case, since asString is the same failure code for
        // every case but the last.
        EXPECT_EQ(run(std::u16string()), c.asString) << c.asDouble;
        EXPECT_EQ(run(double{}), c.asDouble);
        EXPECT_EQ(run(LONG{}), c.asLong) << c.asDouble;
        EXPECT_EQ(run(ULONG{}), c.asULong) << c.asDouble;
        EXPECT_EQ(run(LONGLONG{}), c.asInt64) << c.asDouble;
    }
    float f = 0;
    // 1e300 is beyond the range of float, and the conversion answers infinity with S_OK rather
    // than an error.
    ASSERT_EQ(XmlConvertAttribute(XmlAttributeValue{1e300}, f), S_OK);
    EXPECT_EQ(f, std::numeric_limits<float>::infinity());

    XmlDocument doc;
    ASSERT_EQ(doc.LoadText(u"<r a=\"1\"><c/></r>"), S_OK);
    XmlAttributeValue v;
    EXPECT_EQ(XmlGetAttribute(doc.Root(), u"a", v), S_OK);
    // An attribute read from a document arrives as a string even when it looks like a number.
    // std::get throws if the variant holds another type.
    EXPECT_EQ(std::get<std::u16string>(v), u"1");
    EXPECT_EQ(XmlGetAttribute(doc.AsNode(), u"a", v), E_FAIL);  // not an element
    EXPECT_EQ(XmlGetAttribute(XmlNode(), u"a", v), E_POINTER);
}

namespace {

// A handler that records the calls and fails the one named.
class ScriptedHandler final : public XmlContentHandler {
public:
    // The argument is a prefix of the recorded call, so "chars" fails every Characters call
    // whatever its text. Without one, each call succeeds.
    explicit ScriptedHandler(std::string failOn = {}) : failOn_(std::move(failOn)) {}
    HRESULT StartDocument() override { return Call("startDocument"); }
    HRESULT EndDocument() override { return Call("endDocument"); }
    HRESULT StartElement(std::u16string_view name, const XmlAttributes* a) override {
        // The mark depends on the pointer alone: an empty attribute list is recorded as attrs too.
        return Call("start " + Utf16ToUtf8(name) + (a ? " attrs" : ""));
    }
    HRESULT EndElement(std::u16string_view name) override {
        return Call("end " + Utf16ToUtf8(name));
    }
    HRESULT Characters(std::u16string_view text) override {
        return Call("chars " + Utf16ToUtf8(text));
    }
    std::string calls;

private:
    HRESULT Call(const std::string& what) {
        // Recorded before the result is decided, so the failing call is the last entry when the
        // writer stops as it should.
        calls += what + ";";
        // Searching backwards from position 0 can match only at the start. An empty prefix would
        // match everything, hence the second test.
        return what.rfind(failOn_, 0) == 0 && !failOn_.empty() ? E_ACCESSDENIED : S_OK;
    }
    std::string failOn_;
};

}  // namespace

// A writer makes three calls, start, text and end, and must return the first error without making
// the calls after it. The test fails each step in turn and reads the order from the handler's log.
TEST(XmlHelpers, WritersStopAtTheFirstFailure) {
    XmlAttributes attrs;
    ASSERT_EQ(attrs.Add(u"ID", u"1"), S_OK);
    {
        ScriptedHandler h;
        EXPECT_EQ(XmlWriteInt(&h, &attrs, u"A", 5), S_OK);
        // The element carries no attributes; the caller's list is left as it was.
        EXPECT_EQ(h.calls, "start A;chars 5;end A;");
        EXPECT_EQ(attrs.Count(), 1u);
    }
    for (const char* failing : {"start", "chars", "end"}) {
        ScriptedHandler h(failing);
        EXPECT_EQ(XmlWriteString(&h, nullptr, u"A", u"x"), E_ACCESSDENIED) << failing;
        // Checks that the failed call is the last one in the log. With chars failing, the log is
        // "start A;chars x;", 16 characters long. The search for a semicolon from position 14
        // finds the one at 7, so the last entry begins at 8, where chars is found. With start
        // failing there is no earlier semicolon, and npos + 1 wraps to 0.
        EXPECT_EQ(h.calls.rfind(failing), h.calls.rfind(';', h.calls.size() - 2) + 1) << h.calls;
        ScriptedHandler s(failing);
        EXPECT_EQ(SaxWriteElement(&s, u"A", u"x"), E_ACCESSDENIED) << failing;
    }
    const BYTE b[] = {1};
    ScriptedHandler h;
    // No bytes is not an error but S_FALSE, and a null pointer with a length is refused. The empty
    // log below shows that both are decided before the start tag, so no half-written element is
    // left.
    EXPECT_EQ(XmlWriteHexBytes(&h, nullptr, u"H", b, 0), S_FALSE);
    EXPECT_EQ(XmlWriteHexBytes(&h, nullptr, u"H", nullptr, 1), E_INVALIDARG);
    EXPECT_EQ(h.calls, "");
    // A null handler is reported by each of these entry points with its own code, not passed on to
    // a call through the pointer.
    EXPECT_EQ(XmlWriteInt(nullptr, nullptr, u"A", 1), E_POINTER);
    EXPECT_EQ(SaxStartElement(nullptr, u"A", nullptr), E_POINTER);
    EXPECT_EQ(SaxEndElement(nullptr, u"A"), E_POINTER);
    EXPECT_EQ(SaxCharacters(nullptr, u"A"), E_POINTER);
    // In contrast to XmlWriteInt above, SaxStartElement does pass the caller's attributes on.
    EXPECT_EQ(SaxStartElement(&h, u"A", &attrs), S_OK);
    EXPECT_EQ(h.calls, "start A attrs;");

    // A value the writer refuses is reported, not swallowed by the end tag.
    SaxWriter w;
    // U+0007 is not a legal character in XML 1.0, so the text call fails after the start tag was
    // accepted. In the next line the name itself is refused, since an element name cannot begin
    // with a digit.
    EXPECT_EQ(XmlWriteString(&w, nullptr, u"A", u"bell\u0007"), E_INVALIDARG);
    EXPECT_EQ(XmlWriteString(&w, nullptr, u"1A", u"x"), E_INVALIDARG);
}

// Builds a tree through the DOM helpers and compares its exact serialised text, so a misplaced
// line feed counts as a failure.
TEST(XmlHelpers, DomBuildersPlaceElementsTextAndLineFeeds) {
    XmlDocument doc;
    XmlNode root, page, nested;
    ASSERT_EQ(XmlCreateElement(doc, doc.AsNode(), u"VNPropertySheet", root, true), S_OK);
    ASSERT_EQ(XmlAddTextElement(doc, root, u"Version", u"1", true), S_OK);
    // Page and Name are made with false, so no line feed separates their tags from what follows
    // them.
    ASSERT_EQ(XmlCreateElement(doc, root, u"Page", page, false), S_OK);
    ASSERT_EQ(XmlAddTextElement(doc, page, u"Name", u"A & B", false), S_OK);
    ASSERT_EQ(XmlAppendText(doc, page, u"tail"), S_OK);
    ASSERT_EQ(XmlAppendNewline(doc, root, true), S_OK);
    // With false the call succeeds and adds nothing, so just one line feed stands between Page and
    // the end of the root.
    ASSERT_EQ(XmlAppendNewline(doc, root, false), S_OK);
    EXPECT_EQ(doc.Xml(),
              u"<VNPropertySheet>\n<Version>1</Version>\n<Page><Name>A &amp; B</Name>tail</Page>\n"
              u"</VNPropertySheet>\n");

    std::u16string text;
    ASSERT_EQ(XmlGetText(root, u"Page/Name", text), S_OK);
    // The ampersand is escaped only in the serialised form; a reader gets the original text back.
    EXPECT_EQ(text, u"A & B");

    // Failures are reported and leave no element behind in the out value.
    nested = page;
    EXPECT_EQ(XmlCreateElement(doc, root, u"bad name", nested, true), E_INVALIDARG);
    EXPECT_TRUE(nested.IsNull());
    // A document can have one root element, and it already has one; the null parent in the next
    // line gives a different code, E_POINTER.
    EXPECT_EQ(XmlCreateElement(doc, doc.AsNode(), u"SecondRoot", nested, false), E_INVALIDARG);
    EXPECT_EQ(XmlCreateElement(doc, XmlNode(), u"X", nested, false), E_POINTER);
    // U+FFFF and U+0001 are outside the characters XML 1.0 allows, so the builders refuse them
    // when the text is added and not later when the document is written.
    EXPECT_EQ(XmlAppendText(doc, root, u"\uFFFF"), E_INVALIDARG);
    EXPECT_EQ(XmlAddTextElement(doc, root, u"T", u"\u0001", false), E_INVALIDARG);
    XmlDocument other;
    EXPECT_EQ(XmlAppendText(other, root, u"x"), E_INVALIDARG);  // a node of another document
}
