/*
 * Turns registry text into a list of operations, and a key tree back into such text. ParseRegText
 * trims and joins the lines, ParseHeader sets the section that the following values belong to, and
 * ParseValueLine decodes one value into a TextOp. Parsing touches no hive: the operations take
 * effect when a caller runs them in their order, for instance through ApplyTextOp. Writing walks
 * the tree depth first, with AppendKey for sections and AppendValue for values. Both directions
 * must change together, since the writer relies on what the parser accepts.
 */
#include "platform/registry/reg_text.h"

#include <cstdio>
#include <optional>

namespace platform::registry_detail {
namespace {

// Compared after a comma is written, so a line passes it by a little. With "a"=hex: the line
// starts at 8 columns and each byte with its comma adds 3, so it breaks after 23 bytes, at column
// 77, and the backslash follows.
constexpr std::size_t kHexWrapColumn = 76;

bool IsSpace(char c) { return c == ' ' || c == '\t'; }

std::string_view TrimLeft(std::string_view s) {
    while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
    return s;
}

// Dropping '\r' as well lets text with CRLF line ends parse like text with LF, since ParseRegText
// splits at '\n' alone.
std::string_view TrimRight(std::string_view s) {
    while (!s.empty() && (IsSpace(s.back()) || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// Gives 0 to 15, or -1 for a character that is no hex digit; callers test the sign before they use
// the result.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && EqualsNoCase(s.substr(0, prefix.size()), prefix);
}

// 1..8 hex digits and nothing else.
std::optional<DWORD> ParseHex32(std::string_view s) {
    // Eight digits fill a DWORD, so the cap keeps the shift below from pushing bits out. Leading
    // zeros count too: nine digits are refused even when the number is small.
    if (s.empty() || s.size() > 8) return std::nullopt;
    DWORD v = 0;
    for (char c : s) {
        const int d = HexDigit(c);
        if (d < 0) return std::nullopt;
        v = (v << 4) | static_cast<DWORD>(d);
    }
    return v;
}

// Text passes when the trip to UTF-16 and back gives the same bytes, so a sequence that the
// conversion has to alter is refused instead of being stored changed.
bool IsValidUtf8(std::string_view s) { return Utf16ToUtf8(Utf8ToUtf16(s)) == s; }

struct Error {
    std::string what;
};

// A quoted string starting at s[pos] == '"'; on success pos is just past the closing quote.
std::optional<std::string> ParseQuoted(std::string_view s, std::size_t& pos, Error& err) {
    std::string out;
    for (std::size_t i = pos + 1; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '"') {
            pos = i + 1;
            // Tested on the whole unescaped text, because the loop handles single bytes and one
            // character may span several of them.
            if (!IsValidUtf8(out)) {
                err.what = "text is not valid UTF-8";
                return std::nullopt;
            }
            return out;
        }
        if (c == '\\') {
            if (i + 1 >= s.size() || (s[i + 1] != '\\' && s[i + 1] != '"')) {
                err.what = "unknown escape in quoted text (only \\\\ and \\\" exist)";
                return std::nullopt;
            }
            // Taking the next character here steps over an escaped quote, which would otherwise
            // end the text at the top of the loop.
            out += s[++i];
        } else {
            out += c;
        }
    }
    err.what = "quoted text is not closed";
    return std::nullopt;
}

// Comma-separated bytes of two hex digits (one is accepted), blanks around them allowed.
std::optional<std::vector<BYTE>> ParseHexBytes(std::string_view s, Error& err) {
    std::vector<BYTE> out;
    s = TrimRight(TrimLeft(s));
    // A value may have no data: AppendValue writes zero bytes as "hex:" with nothing after it, and
    // that must read back as an empty vector.
    if (s.empty()) return out;
    while (true) {
        const std::size_t comma = s.find(',');
        const auto item = TrimRight(TrimLeft(s.substr(0, comma)));
        // A comma at the very end fails here, because the item after it is empty: "01," gives the
        // byte 01 and then an error.
        if (item.empty() || item.size() > 2 || HexDigit(item[0]) < 0 ||
            (item.size() == 2 && HexDigit(item[1]) < 0)) {
            err.what = "bad byte in hex data: \"" + std::string(item.substr(0, 16)) + "\"";
            return std::nullopt;
        }
        out.push_back(static_cast<BYTE>(item.size() == 1
                                            ? HexDigit(item[0])
                                            : HexDigit(item[0]) * 16 + HexDigit(item[1])));
        // Tested after each byte, so an overlong list stops at the first byte past the limit and
        // is not decoded to its end.
        if (out.size() > kMaxValueSize) {
            err.what = "value data is longer than the limit";
            return std::nullopt;
        }
        if (comma == std::string_view::npos) break;
        s.remove_prefix(comma + 1);
    }
    return out;
}

// Writes the low byte first whatever the byte order of the machine: U+20AC becomes AC 20. The
// terminator is two zero bytes, one UTF-16 unit.
std::vector<BYTE> Utf16Bytes(std::u16string_view text, bool terminate) {
    std::vector<BYTE> out;
    out.reserve((text.size() + 1) * 2);
    for (char16_t c : text) {
        out.push_back(static_cast<BYTE>(c & 0xFF));
        out.push_back(static_cast<BYTE>(c >> 8));
    }
    if (terminate) out.insert(out.end(), {0, 0});
    return out;
}

// Parses one section header (line starts with '[').
bool ParseHeader(std::string_view line, TextOp& op, Error& err) {
    line = TrimRight(line);
    if (line.size() < 2 || line.back() != ']') {
        err.what = "section header does not end with ']'";
        return false;
    }
    std::string_view inner = line.substr(1, line.size() - 2);
    op.kind = TextOp::Kind::CreateKey;
    if (!inner.empty() && inner.front() == '-') {
        op.kind = TextOp::Kind::DeleteKey;
        inner.remove_prefix(1);
    }
    if (!IsValidUtf8(inner)) {
        err.what = "key path is not valid UTF-8";
        return false;
    }
    const std::u16string path = Utf8ToUtf16(inner);
    const std::size_t slash = path.find(u'\\');
    // Without a backslash slash is npos, and substr then takes the whole text as the root's name.
    const auto root = RootFromName(std::u16string_view(path).substr(0, slash));
    if (!root) {
        err.what = "unknown root in \"" + std::string(inner.substr(0, 64)) + "\"";
        return false;
    }
    op.root = *root;
    if (slash != std::u16string::npos) {
        auto parts = SplitKeyPath(std::u16string_view(path).substr(slash + 1));
        // A bare root is accepted, but a root followed by a lone backslash is not: SplitKeyPath
        // turns "" into the empty path, which is refused here. The depth limit depends on the
        // root.
        if (!parts || parts->empty() || parts->size() > MaxDepthBelow(op.root)) {
            err.what = "invalid key path \"" + std::string(inner.substr(0, 64)) + "\"";
            return false;
        }
        op.path = std::move(*parts);
    }
    // Key::DeleteTree must not be given an empty path, and this check keeps that rule for the
    // operations that come out of the parser.
    if (op.kind == TextOp::Kind::DeleteKey && op.path.empty()) {
        err.what = "a root cannot be deleted";
        return false;
    }
    return true;
}

// Parses one value line (starts with '"' or '@') into a SetValue or DeleteValue.
bool ParseValueLine(std::string_view line, TextOp& op, Error& err) {
    std::size_t pos = 0;
    std::u16string name;
    // '@' leaves the name empty, which is how the unnamed value is stored. A quoted empty name is
    // refused below, so that value has a single spelling, the one AppendValue writes.
    if (line[0] == '@') {
        pos = 1;
    } else {
        auto quoted = ParseQuoted(line, pos, err);
        if (!quoted) return false;
        name = Utf8ToUtf16(*quoted);
        if (name.empty() || !IsValidValueName(name)) {
            err.what = "invalid value name";
            return false;
        }
    }
    std::string_view rest = TrimLeft(line.substr(pos));
    if (rest.empty() || rest.front() != '=') {
        err.what = "'=' expected after the value name";
        return false;
    }
    rest = TrimRight(TrimLeft(rest.substr(1)));
    op.value.name = std::move(name);

    // The bare dash deletes the value. A dash in quotes starts with '"', so it goes on to the text
    // form below.
    if (rest == "-") {
        op.kind = TextOp::Kind::DeleteValue;
        return true;
    }
    op.kind = TextOp::Kind::SetValue;
    if (!rest.empty() && rest.front() == '"') {
        std::size_t end = 0;
        auto text = ParseQuoted(rest, end, err);
        if (!text) return false;
        if (end != rest.size()) {
            err.what = "text after the closing quote";
            return false;
        }
        op.value.type = REG_SZ;
        op.value.data = Utf16Bytes(Utf8ToUtf16(*text), true);
        // The limit is tested on the UTF-16 bytes with the terminator, not on the length of the
        // text in the line: 3 ASCII letters count as 8 bytes.
        if (op.value.data.size() > kMaxValueSize) {
            err.what = "value data is longer than the limit";
            return false;
        }
        return true;
    }
    if (StartsWithNoCase(rest, "dword:")) {
        const auto v = ParseHex32(rest.substr(6));
        if (!v) {
            err.what = "dword: needs 1 to 8 hex digits";
            return false;
        }
        op.value.type = REG_DWORD;
        // Stored low byte first: dword:0000000a becomes 0a 00 00 00.
        op.value.data = {static_cast<BYTE>(*v), static_cast<BYTE>(*v >> 8),
                         static_cast<BYTE>(*v >> 16), static_cast<BYTE>(*v >> 24)};
        return true;
    }
    std::string_view hex;
    if (StartsWithNoCase(rest, "hex:")) {
        op.value.type = REG_BINARY;
        hex = rest.substr(4);
    } else if (StartsWithNoCase(rest, "hex(")) {
        // In "hex(2):41,00" close is 5, so the type is the "2" at index 4 and the bytes start at
        // index 7. When "):" is absent, type stays empty and the error return comes before close
        // is used again.
        const std::size_t close = rest.find("):");
        const auto type = close == std::string_view::npos ? std::nullopt
                                                          : ParseHex32(rest.substr(4, close - 4));
        if (!type) {
            err.what = "hex(type): needs a type of 1 to 8 hex digits";
            return false;
        }
        // The type is not compared with the data. A REG_DWORD with three bytes is thus kept as it
        // is, which AppendValue needs for the hex(4): lines it writes.
        op.value.type = *type;
        hex = rest.substr(close + 2);
    } else {
        err.what = "unknown value form (quoted text, dword:, hex: or hex(type): expected)";
        return false;
    }
    auto bytes = ParseHexBytes(hex, err);
    if (!bytes) return false;
    op.value.data = std::move(*bytes);
    return true;
}

// Escaping byte by byte works on UTF-8, because the bytes of a multi-byte character are all 0x80
// or above and cannot look like a quote or a backslash.
void AppendEscaped(std::string& out, std::u16string_view text) {
    out += '"';
    for (char c : Utf16ToUtf8(text)) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    out += '"';
}

// The text of a REG_SZ that the quoted form holds exactly, or nothing.
std::optional<std::u16string> QuotableString(const std::vector<BYTE>& data) {
    if (data.size() < 2 || data.size() % 2 != 0) return std::nullopt;
    std::u16string text;
    // Stops before the last unit, which has to be the terminator tested below. 41 00 00 00 gives
    // "A", and 00 00 alone gives the empty text.
    for (std::size_t i = 0; i + 2 < data.size(); i += 2)
        text += static_cast<char16_t>(data[i] | (data[i + 1] << 8));
    if (data[data.size() - 2] != 0 || data[data.size() - 1] != 0) return std::nullopt;
    if (text.find(u'\0') != std::u16string::npos) return std::nullopt;
    // Control characters and lone surrogates would not read back the same.
    for (char16_t c : text)
        if (c < 0x20 || c == 0x7F) return std::nullopt;
    if (Utf8ToUtf16(Utf16ToUtf8(text)) != text) return std::nullopt;
    return text;
}

// Tries the readable forms first and falls back to hex where they would lose something: a REG_SZ
// without a proper terminator becomes hex(1):, a REG_DWORD that is not four bytes long becomes
// hex(4):.
void AppendValue(std::string& out, const RegValue& v) {
    const std::size_t lineStart = out.size();
    if (v.name.empty()) {
        out += '@';
    } else {
        AppendEscaped(out, v.name);
    }
    out += '=';
    if (v.type == REG_SZ) {
        if (auto text = QuotableString(v.data)) {
            AppendEscaped(out, *text);
            out += '\n';
            return;
        }
    }
    char buf[32];
    if (v.type == REG_DWORD && v.data.size() == 4) {
        const DWORD d = static_cast<DWORD>(v.data[0]) | (static_cast<DWORD>(v.data[1]) << 8) |
                        (static_cast<DWORD>(v.data[2]) << 16) |
                        (static_cast<DWORD>(v.data[3]) << 24);
        std::snprintf(buf, sizeof buf, "dword:%08x\n", d);
        out += buf;
        return;
    }
    if (v.type == REG_BINARY) {
        out += "hex:";
    } else {
        std::snprintf(buf, sizeof buf, "hex(%x):", v.type);
        out += buf;
    }
    std::size_t column = out.size() - lineStart;
    for (std::size_t i = 0; i < v.data.size(); ++i) {
        std::snprintf(buf, sizeof buf, "%02x", v.data[i]);
        out += buf;
        column += 2;
        // The last byte gets no comma, since the parser takes an empty item after a comma as an
        // error.
        if (i + 1 < v.data.size()) {
            out += ',';
            ++column;
            if (column > kHexWrapColumn) {
                // ParseRegText joins a following line when its first character after the blanks is
                // a hex digit, so the break has to come between whole bytes. The two blanks are
                // why column restarts at 2.
                out += "\\\n  ";
                column = 2;
            }
        }
    }
    out += '\n';
}

// path is one buffer shared by the whole recursion: each level appends its name and cuts it off
// again, so the caller gets its path back unchanged. Parents come out before their subkeys.
void AppendKey(std::string& out, std::u16string& path, const Key& key, bool isHiveRoot) {
    if (!isHiveRoot || !key.values.empty()) {
        out += '[';
        out += Utf16ToUtf8(path);
        out += "]\n";
        for (const auto& v : key.values) AppendValue(out, v);
        out += '\n';
    }
    for (const auto& [name, sub] : key.subkeys) {
        const std::size_t keep = path.size();
        path += u'\\';
        path += name;
        AppendKey(out, path, *sub, false);
        path.resize(keep);
    }
}

}  // namespace

ParsedText ParseRegText(std::string_view text) {
    ParsedText result;
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);

    std::vector<std::string_view> lines;
    // The views in lines point into text and are not copies. A newline at the very end adds no
    // empty line: "a\n" gives one line, "a\nb" gives two.
    for (std::size_t start = 0; start <= text.size();) {
        const std::size_t nl = text.find('\n', start);
        if (nl == std::string_view::npos) {
            if (start < text.size()) lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }

    auto problem = [&](std::size_t line, const std::string& what) {
        result.problems.push_back("line " + std::to_string(line) + ": " + what);
    };

    bool headerSeen = false;
    bool inSection = false;   // values below belong to a valid section
    bool skipping = false;    // values below belong to a section that was refused
    RegistryRoot root = RegistryRoot::LocalMachine;
    KeyPath path;

    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::size_t lineNo = i + 1;
        std::string_view line = TrimRight(TrimLeft(lines[i]));
        if (line.empty() || line.front() == ';') continue;
        // Blank lines and comments may come before the header. A first line that is something else
        // is reported and then still parsed as a section or a value.
        if (!headerSeen) {
            headerSeen = true;
            if (line == kRegTextHeader) continue;
            problem(lineNo, "the text does not start with REGEDIT4");
        }

        if (line.front() == '[') {
            TextOp op;
            op.line = lineNo;
            Error err;
            if (!ParseHeader(line, op, err)) {
                problem(lineNo, err.what + "; the values of this section are skipped");
                inSection = false;
                skipping = true;
                continue;
            }
            skipping = false;
            // After a section that deletes a key, inSection and skipping are both false, so values
            // listed under it are reported as being outside of a section.
            inSection = op.kind == TextOp::Kind::CreateKey;
            root = op.root;
            path = op.path;
            result.ops.push_back(std::move(op));
            continue;
        }

        if (line.front() != '"' && line.front() != '@') {
            problem(lineNo, "not a section header or a value");
            continue;
        }
        // Hex data goes on over lines that end with a backslash.
        std::string joined;
        std::string_view logical = line;
        while (!logical.empty() && logical.back() == '\\' && i + 1 < lines.size()) {
            const auto next = TrimRight(TrimLeft(lines[i + 1]));
            if (next.empty() || HexDigit(next.front()) < 0) break;
            if (joined.empty()) joined.assign(logical);
            joined.pop_back();
            joined += next;
            logical = joined;
            ++i;
        }
        // Comes after the join on purpose: the continuation lines of a skipped value must be
        // consumed too, or each would be reported as neither a header nor a value.
        if (skipping) continue;
        if (!inSection) {
            problem(lineNo, "value outside of a key section");
            continue;
        }
        TextOp op;
        op.line = lineNo;
        op.root = root;
        op.path = path;
        Error err;
        if (!ParseValueLine(logical, op, err)) {
            problem(lineNo, err.what);
            continue;
        }
        result.ops.push_back(std::move(op));
    }
    if (!headerSeen) problem(1, "the text does not start with REGEDIT4");
    return result;
}

void AppendRegText(std::string& out, const std::u16string& fullPath, const Key& key,
                   bool isHiveRoot) {
    // AppendKey changes its path argument while it walks, so it gets a copy.
    std::u16string path = fullPath;
    AppendKey(out, path, key, isHiveRoot);
}

// op.root is not looked at and op.path is used as it stands, so the caller has to pass the hive
// that the operation belongs to.
void ApplyTextOp(Key& root, const TextOp& op) {
    switch (op.kind) {
        case TextOp::Kind::CreateKey:
            root.Ensure(op.path);
            break;
        case TextOp::Kind::DeleteKey:
            root.DeleteTree(op.path);
            break;
        case TextOp::Kind::SetValue:
            // Ensure lets a value be set even when its key is absent, while the delete below uses
            // Find so that it creates nothing.
            root.Ensure(op.path).SetValue(op.value.name, op.value.type, op.value.data);
            break;
        case TextOp::Kind::DeleteValue:
            if (Key* k = root.Find(op.path)) k->DeleteValue(op.value.name);
            break;
    }
}

}  // namespace platform::registry_detail
