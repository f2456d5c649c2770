#pragma once
// Query strings and form bodies (URL-encoded and multipart) into fields, in the order
// they were sent. Pure functions: the body they read is already bounded by the reader.
#include <string>
#include <utility>
#include <vector>

namespace orb::services::detail {

// %XX sequences decoded; with `plus_is_space`, '+' is a space (query and form text).
// A '%' not followed by two hex digits stays as it is.
std::string PercentDecode(const std::string& text, bool plus_is_space);

// "a=1&b=2" into (name, value) pairs, appended to `out`; a pair without '=' has "".
void ParseUrlEncoded(const std::string& text, std::vector<std::pair<std::string, std::string>>& out);

struct FormPart {
    std::string name;
    std::string filename;  // "" for a plain field
    std::string content_type;
    std::string content;
};

// The boundary of a "multipart/form-data" Content-Type, "" for any other type.
std::string MultipartBoundary(const std::string& content_type);
// The parts of a multipart body; false when it is not well formed.
bool ParseMultipart(const std::string& body, const std::string& boundary, std::vector<FormPart>& out);

}  // namespace orb::services::detail
