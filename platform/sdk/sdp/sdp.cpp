/*
 * Turns a session description into SDP text and SDP text back into a description. Writing emits
 * the lines in a fixed order through put_line, and parsing takes the text one line at a time,
 * cleaning each line with the same put_plain, so both directions agree on what a field may hold.
 * While parsing, the last media description added decides where connection and attribute lines go.
 * Attribute lines become objects through the caller's factory and are written back from their name
 * and value. Equality rests on the writer, so a change to the output also changes what counts as
 * equal.
 */
#include "platform/sdk/sdp/sdp.h"

namespace sdp {
namespace {

// Splits at runs of blanks and tabs, so no word is ever empty: "a  b" gives two words, and blank
// text gives none. The callers rely on this when they count fields.
std::vector<std::string> words(std::string_view text) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at < text.size()) {
        auto begin = text.find_first_not_of(" \t", at);
        if (begin == std::string_view::npos) break;
        auto end = text.find_first_of(" \t", begin);
        if (end == std::string_view::npos) end = text.size();
        out.emplace_back(text.substr(begin, end - begin));
        at = end;
    }
    return out;
}

std::string join(const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& p : parts) {
        // The blank depends on text already being there, so an empty first part leaves no leading
        // blank.
        if (!out.empty()) out += ' ';
        out += p;
    }
    return out;
}

// A line ends only where the writer ends it: a tab is a blank, and every other control byte
// (CR, LF, NUL...) is left out, so that no text of the model can end its line early or add one
// of its own. The parser reads each line the same way: what it gives is written unchanged.
void put_plain(std::string& out, std::string_view text) {
    // The byte must be unsigned: UTF-8 bytes from 0x80 up would be negative as a signed char, fall
    // below 0x20 and be dropped.
    for (unsigned char c : text) {
        if (c == '\t')
            out += ' ';
        else if (c >= 0x20 && c != 0x7F)
            out += static_cast<char>(c);
    }
}

// The CR LF is added after the body is filtered, because put_plain would drop it.
void put_line(std::string& out, char type, const std::string& body) {
    out += type;
    out += '=';
    put_plain(out, body);
    out += "\r\n";
}

void put_connection(std::string& out, const connection& c) {
    put_line(out, 'c', c.network_type + " " + c.address_type + " " + c.address_text);
}

void put_attributes(std::string& out, const std::vector<attribute_ptr>& list) {
    // Null pointers in the list are passed over, so the model may hold them.
    for (const auto& a : list)
        if (a) put_line(out, 'a', a->text());
}

// Missing words become empty strings instead of the struct's defaults, and words after the third
// are dropped. "IN IP4" gives an empty address_text and no error.
connection read_connection(std::string_view body) {
    auto w = words(body);
    connection c;
    c.network_type = w.size() > 0 ? w[0] : std::string();
    c.address_type = w.size() > 1 ? w[1] : std::string();
    c.address_text = w.size() > 2 ? w[2] : std::string();
    return c;
}

}  // namespace

std::string attribute::text() const {
    auto v = value();
    return v.empty() ? name() : name() + ":" + v;
}

// Later colons stay in the value: "a:b:c" gives name "a" and value "b:c". "x:" gives an empty
// value, so it is written back as "x".
attribute_ptr make_basic_attribute(const std::string& text) {
    auto colon = text.find(':');
    if (colon == std::string::npos) return std::make_shared<basic_attribute>(text);
    return std::make_shared<basic_attribute>(text.substr(0, colon), text.substr(colon + 1));
}

std::string connection::address() const {
    auto slash = address_text.find('/');
    return slash == std::string::npos ? address_text : address_text.substr(0, slash);
}

std::string write(const session_description& d) {
    std::string out;
    put_line(out, 'v', d.version);
    const auto& o = d.orig;
    put_line(out, 'o',
             o.user + " " + o.session_id + " " + o.session_version + " " + o.network_type + " " +
                 o.address_type + " " + o.address);
    put_line(out, 's', d.session_name);
    if (d.conn) put_connection(out, *d.conn);
    put_line(out, 't', d.start_time + " " + d.stop_time);
    // These must come before the first m line, since the parser gives each later attribute to a
    // media description.
    put_attributes(out, d.attributes);
    for (const auto& m : d.media) {
        std::string body = m.media + " " + m.port + " " + m.protocol;
        // parse wants at least four words in an m line, so a media description needs one format to
        // be read back.
        if (!m.formats.empty()) body += " " + join(m.formats);
        put_line(out, 'm', body);
        if (m.conn) put_connection(out, *m.conn);
        put_attributes(out, m.attributes);
    }
    return out;
}

session_description parse(std::string_view text, const attribute_factory& factory) {
    session_description d;
    bool seen_version = false;
    bool seen_origin = false;
    std::size_t at = 0;
    while (at < text.size()) {
        auto end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        auto raw = text.substr(at, end - at);
        // After a last line without a line feed this is one past the size, which ends the loop.
        at = end + 1;
        if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
        std::string plain;
        put_plain(plain, raw);
        // line and body are views into plain, which lives for one pass of the loop, so whatever is
        // kept must be copied into strings.
        const std::string_view line = plain;
        // Tested after the cleaning, so a line of nothing but control bytes counts as empty and is
        // skipped.
        if (line.empty()) continue;
        if (line.size() < 2 || line[1] != '=') throw parse_error("malformed SDP line");
        const char type = line[0];
        const auto body = line.substr(2);
        // The first line that is not empty must be v=. A later v= line falls to the default case
        // and changes nothing.
        if (!seen_version) {
            if (type != 'v') throw parse_error("SDP does not start with v=");
            seen_version = true;
            d.version = std::string(body);
            continue;
        }
        // Looked up anew for each line, because adding a media description may move the vector's
        // elements.
        media_description* media = d.media.empty() ? nullptr : &d.media.back();
        switch (type) {
            case 'o': {
                auto w = words(body);
                if (w.size() != 6) throw parse_error("malformed SDP origin");
                d.orig = {w[0], w[1], w[2], w[3], w[4], w[5]};
                seen_origin = true;
                break;
            }
            case 's':
                d.session_name = std::string(body);
                break;
            case 't': {
                auto w = words(body);
                if (w.size() != 2) throw parse_error("malformed SDP time");
                d.start_time = w[0];
                d.stop_time = w[1];
                break;
            }
            // Before the first m line this sets the session's connection, after it that of the
            // latest media description. A repeated line replaces the earlier one.
            case 'c':
                (media ? media->conn : d.conn) = read_connection(body);
                break;
            case 'm': {
                auto w = words(body);
                if (w.size() < 4) throw parse_error("malformed SDP media");
                media_description m;
                m.media = w[0];
                m.port = w[1];
                m.protocol = w[2];
                m.formats.assign(w.begin() + 3, w.end());
                d.media.push_back(std::move(m));
                break;
            }
            case 'a': {
                // What the factory throws passes through to the caller unchanged; a null result
                // becomes a parse_error.
                auto a = factory(std::string(body));
                if (!a) throw parse_error("unusable SDP attribute");
                (media ? media->attributes : d.attributes).push_back(std::move(a));
                break;
            }
            default:
                break;  // i, u, e, p, b, z, k, r: not kept
        }
    }
    if (!seen_version) throw parse_error("empty SDP");
    // Every description has an origin (RFC 8866): without one, the model's placeholder origin
    // would be taken for the sender's and written back as a line no reader accepts.
    if (!seen_origin) throw parse_error("SDP without o=");
    return d;
}

// Attribute objects of different classes compare equal when their text is the same, and a tab in a
// field equals a blank.
bool operator==(const session_description& a, const session_description& b) {
    return write(a) == write(b);
}

}  // namespace sdp
