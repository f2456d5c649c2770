#pragma once
// The sandbox's routes: complete requests from the front to the handler whose method
// and path pattern match, and each answer as the bytes to send. Handlers see an
// httplib::Request and fill an httplib::Response, plain value types, so the services
// read a request the way the tests' httplib clients build one.
#include <httplib.h>

#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "HttpFront.h"

namespace orb::services::detail {

class Router {
  public:
    using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;
    // What a pre-routing step did with a request: nothing (route it), answered it, or
    // asked for the answer to be cut off part-way (the connection dropped mid-body).
    enum class Early { Unhandled, Answered, CutOff };
    using PreRouting = std::function<Early(const httplib::Request&, httplib::Response&)>;
    using Logger = std::function<void(const httplib::Request&, const httplib::Response&)>;
    // Fills the body of an error status that its handler (or the router) left empty.
    using ErrorBody = std::function<void(httplib::Response&)>;

    explicit Router(ErrorBody error_body) : error_body_(std::move(error_body)) {}

    // `pattern` matches the whole decoded path (std::regex); groups go to req.matches.
    void Get(const std::string& pattern, Handler h) { Add("GET", pattern, std::move(h)); }
    void Post(const std::string& pattern, Handler h) { Add("POST", pattern, std::move(h)); }
    void Delete(const std::string& pattern, Handler h) { Add("DELETE", pattern, std::move(h)); }
    void SetPreRouting(PreRouting fn) { pre_routing_ = std::move(fn); }
    void SetLogger(Logger fn) { logger_ = std::move(fn); }

    // Any thread, once the routes are added. Never throws.
    FrontResponse Handle(const FrontRequest& request) const;

  private:
    struct Route {
        std::string method;
        std::regex pattern;
        Handler handler;
    };
    void Add(const char* method, const std::string& pattern, Handler h);
    // False when the body is not the form its Content-Type says.
    static bool ReadParams(const ReadRequest& in, httplib::Request& req);
    void Dispatch(httplib::Request& req, httplib::Response& res) const;

    std::vector<Route> routes_;
    PreRouting pre_routing_;
    Logger logger_;
    ErrorBody error_body_;
};

}  // namespace orb::services::detail
