/*
 * Turns URL-encoded text and multipart bodies into name and value records with plain string
 * searches and no shared state. For multipart, MultipartBoundary takes the boundary out of the
 * Content-Type and ParseMultipart cuts the body with it; both read header parameters through the
 * same helper. URL-encoded parsing has no failure result, while multipart parsing stops with false
 * at the first malformed part.
 */
#include "FormDecoding.h"

#include <cctype>

namespace orb::services::detail {

namespace {

// Returns -1 for anything but a hex digit, so callers must test before computing with it; 'b'
// gives 11.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string Lower(std::string s) {
    // The cast matters because tolower is undefined for negative char values.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string Trim(const std::string& s) {
    std::size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
    return s.substr(b, e - b);
}

// `value; key=v; key2="v 2"`: the parameters after the first ';', names lower-cased.
std::vector<std::pair<std::string, std::string>> HeaderParameters(const std::string& value) {
    std::vector<std::pair<std::string, std::string>> out;
    std::size_t pos = value.find(';');
    while (pos != std::string::npos) {
        ++pos;
        std::size_t eq = value.find('=', pos);
        if (eq == std::string::npos) break;
        std::string name = Lower(Trim(value.substr(pos, eq - pos)));
        std::size_t v = eq + 1;
        while (v < value.size() && value[v] == ' ') ++v;
        std::string text;
        if (v < value.size() && value[v] == '"') {
            std::size_t close = value.find('"', v + 1);
            // An unclosed quote ends the parsing, and parameters found before it are kept.
            if (close == std::string::npos) break;
            text = value.substr(v + 1, close - v - 1);
            // The search resumes at the closing quote, so a ';' inside quotes does not separate:
            // `a="x;y"; b=1` gives x;y and 1.
            pos = value.find(';', close);
        } else {
            pos = value.find(';', v);
            text = Trim(value.substr(v, pos == std::string::npos ? std::string::npos : pos - v));
        }
        out.emplace_back(std::move(name), std::move(text));
    }
    return out;
}

}  // namespace

// One pass that does not look at its own output again: "%2541" becomes "%41", not "A".
std::string PercentDecode(const std::string& text, bool plus_is_space) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2])));
            i += 2;
        } else if (c == '+' && plus_is_space) {
            out.push_back(' ');
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// Splits before decoding, so "%26" inside a value is not taken for a separator. The first '='
// divides a pair, so "a=b=c" has the value "b=c", and empty pieces as in "a=1&&b=2" are skipped.
void ParseUrlEncoded(const std::string& text, std::vector<std::pair<std::string, std::string>>& out) {
    std::size_t pos = 0;
    // The last piece moves pos to size + 1, which ends the loop; an empty text runs one round and
    // adds nothing.
    while (pos <= text.size()) {
        std::size_t amp = text.find('&', pos);
        if (amp == std::string::npos) amp = text.size();
        if (amp > pos) {
            std::string pair = text.substr(pos, amp - pos);
            std::size_t eq = pair.find('=');
            std::string name = PercentDecode(pair.substr(0, eq), true);
            std::string value =
                eq == std::string::npos ? std::string() : PercentDecode(pair.substr(eq + 1), true);
            out.emplace_back(std::move(name), std::move(value));
        }
        pos = amp + 1;
    }
}

// The type is compared without regard to case, but the boundary keeps its case because the body
// must match it exactly.
std::string MultipartBoundary(const std::string& content_type) {
    if (Lower(Trim(content_type.substr(0, content_type.find(';')))) != "multipart/form-data") return "";
    for (const auto& [name, value] : HeaderParameters(content_type)) {
        if (name == "boundary") return value;
    }
    return "";
}

// Walks from delimiter to delimiter, ignoring text before the first and after the closing one.
// Parts are appended as they are completed, so on false `out` may already hold some and the caller
// must discard them.
bool ParseMultipart(const std::string& body, const std::string& boundary, std::vector<FormPart>& out) {
    if (boundary.empty()) return false;
    const std::string delimiter = "--" + boundary;
    std::size_t pos = body.find(delimiter);
    if (pos == std::string::npos) return false;
    pos += delimiter.size();
    for (;;) {
        // pos is at most the body's size, which compare accepts, so a body cut off here falls
        // through to the false below.
        if (body.compare(pos, 2, "--") == 0) return true;  // the closing delimiter
        if (body.compare(pos, 2, "\r\n") != 0) return false;
        pos += 2;
        std::size_t head_end = body.find("\r\n\r\n", pos);
        if (head_end == std::string::npos) return false;
        FormPart part;
        bool disposition = false;
        // The bound takes in the CRLF that ends the last header line, so each search for a line
        // end succeeds.
        for (std::size_t line = pos; line < head_end + 2;) {
            std::size_t e = body.find("\r\n", line);
            std::string header = body.substr(line, e - line);
            line = e + 2;
            std::size_t colon = header.find(':');
            if (colon == std::string::npos) return false;
            std::string name = Lower(Trim(header.substr(0, colon)));
            std::string value = Trim(header.substr(colon + 1));
            if (name == "content-type") part.content_type = value;
            if (name != "content-disposition") continue;
            if (Lower(Trim(value.substr(0, value.find(';')))) != "form-data") return false;
            disposition = true;
            for (const auto& [key, text] : HeaderParameters(value)) {
                if (key == "name") part.name = text;
                if (key == "filename") part.filename = text;
            }
        }
        if (!disposition) return false;
        pos = head_end + 4;
        // The CRLF before a delimiter belongs to the delimiter, so it is left out of the content;
        // an empty part matches right at pos.
        std::size_t next = body.find("\r\n" + delimiter, pos);
        if (next == std::string::npos) return false;
        part.content = body.substr(pos, next - pos);
        out.push_back(std::move(part));
        pos = next + 2 + delimiter.size();
    }
}

}  // namespace orb::services::detail
