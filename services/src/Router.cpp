/*
 * Turns a complete ReadRequest into an httplib::Request, runs it through the routes and returns
 * the answer as bytes. Handle does this in a fixed order: parameters and form parts, the
 * pre-routing step, the first matching route, the error body, then the log. Routes and hooks are
 * only read while requests are handled, so they must all be set before the first one.
 */
#include "Router.h"

#include <cctype>

#include "FormDecoding.h"
#include "RequestReader.h"

namespace orb::services::detail {

namespace {

// "Text/HTML ; charset=utf-8" gives "text/html".
std::string MediaType(const std::string& content_type) {
    std::string t = content_type.substr(0, content_type.find(';'));
    while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.pop_back();
    for (char& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return t;
}

// Status line and headers; the body's length is declared as `length`.
std::string Head(const httplib::Response& res, std::size_t length, bool keep_alive) {
    std::string out = "HTTP/1.1 " + std::to_string(res.status) + " " + ReasonPhrase(res.status) + "\r\n";
    for (const auto& [name, value] : res.headers) {
        // Both are written below from the real length and decision, so a handler's own are left
        // out rather than sent twice.
        if (name == "Content-Length" || name == "Connection") continue;
        out += name + ": " + value + "\r\n";
    }
    out += "Content-Length: " + std::to_string(length) + "\r\n";
    out += keep_alive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
    return out;
}

}  // namespace

void Router::Add(const char* method, const std::string& pattern, Handler h) {
    // The pattern is compiled here, so a malformed one throws when the route is added and not
    // during a request.
    routes_.push_back({method, std::regex(pattern), std::move(h)});
}

bool Router::ReadParams(const ReadRequest& in, httplib::Request& req) {
    std::vector<std::pair<std::string, std::string>> fields;
    ParseUrlEncoded(in.query, fields);
    const std::string content_type = in.Header("Content-Type");
    if (MediaType(content_type) == "application/x-www-form-urlencoded") {
        ParseUrlEncoded(in.body, fields);
    }
    for (auto& [k, v] : fields) req.params.emplace(std::move(k), std::move(v));
    const std::string boundary = MultipartBoundary(content_type);
    // Having no boundary is fine for any other type, but a multipart body cannot be split without
    // one.
    if (boundary.empty()) return MediaType(content_type) != "multipart/form-data";
    std::vector<FormPart> parts;
    if (!ParseMultipart(in.body, boundary, parts)) return false;
    for (auto& p : parts) {
        // A copy, because the key and the stored part both need the name.
        std::string name = p.name;
        req.files.emplace(std::move(name),
                          httplib::MultipartFormData{p.name, std::move(p.content), std::move(p.filename),
                                                     std::move(p.content_type)});
    }
    return true;
}

void Router::Dispatch(httplib::Request& req, httplib::Response& res) const {
    const std::string method = req.method == "HEAD" ? std::string("GET") : req.method;
    for (const auto& route : routes_) {
        // The first match in the order of adding wins. req.matches points into req.path, so the
        // path must not change while the handler runs.
        if (route.method != method || !std::regex_match(req.path, req.matches, route.pattern)) continue;
        route.handler(req, res);
        return;
    }
    res.status = 404;
}

FrontResponse Router::Handle(const FrontRequest& request) const {
    const ReadRequest& in = request.request;
    httplib::Request req;
    req.method = in.method;
    req.target = in.target;
    req.path = PercentDecode(in.path, false);
    req.version = "HTTP/1.1";
    for (const auto& [name, value] : in.headers) req.headers.emplace(name, value);
    req.body = in.body;
    req.remote_addr = request.peer_ip;
    req.remote_port = request.peer_port;
    httplib::Response res;
    res.status = 200;
    Early early = Early::Unhandled;
    try {
        if (!ReadParams(in, req)) {
            res.status = 400;
        } else {
            if (pre_routing_) early = pre_routing_(req, res);
            if (early == Early::Unhandled) Dispatch(req, res);
        }
    } catch (...) {
        // Drops whatever a failed handler had already filled in, so that the error body is added
        // below.
        res = httplib::Response();
        res.status = 500;
        early = Early::Unhandled;
    }
    if (res.status >= 400 && res.body.empty() && error_body_) error_body_(res);
    if (logger_) logger_(req, res);

    if (early == Early::CutOff) {
        // A long body promised, a little of it sent, then the connection closed.
        return {Head(res, 64 * 1024, false) + "{\"partial\":", false};
    }
    const bool keep_alive = in.keep_alive;
    std::string bytes = Head(res, res.body.size(), keep_alive);
    // HEAD ran the GET route and declares that body's length, but sends none of it.
    if (in.method != "HEAD") bytes += res.body;
    return {std::move(bytes), keep_alive};
}

}  // namespace orb::services::detail
