/*
 * Sends HTTP requests to backend services that are addressed by name. The public ORB functions
 * wrap the game's callback and pass on to their Internal counterparts; AccountRequest and
 * CharacterRequest add their token as a bearer header and end in Send, which resolves the name
 * through Names, adds the client id and sends. SDKCore::Request is a route of its own, with its
 * own rules for parameters and token. Along the Internal route, a missing token or a method that
 * is not HTTP is reported through the callback and nothing is sent.
 */
#include <orb/core/SDKCore.h>

#include <stdexcept>

#include <orb/core/Http2.h>
#include <orb/core/Names.h>
#include <orb/core/V3SDKManager.h>
#include <orb/platform/UrlEncoding.h>
#include "platform/Callbacks.h"
#include "sdk/core/Http2Internal.h"
#include "sdk/core/SDKCoreInternal.h"

namespace ORB {

const std::string SDKCore::JWTTokenKey = "Authorization";

namespace {

const char* const kAccountTokenMissing = "error : Authorization V3SDKManager.Manager.AccountToken is null!";
const char* const kCharacterTokenMissing =
    "error : Authorization V3SDKManager.Manager.CharacterToken is null! ";

// Empty as long as the manager has no app info; a request made then still goes out, with an empty
// client_id.
std::string ClientId() {
    const auto info = V3SDKManager::Manager().appInfo();
    return info ? info->ClientId() : std::string();
}

bool IsHttpMethod(SDKCore::Method method) {
    return method != SDKCore::Method::TCP && method != SDKCore::Method::UDP;
}

// The cast relies on both enums numbering the HTTP methods alike, so a change to one must be made
// in the other. Callers turn TCP and UDP away with IsHttpMethod first.
Platform::HttpMethod ToHttpMethod(SDKCore::Method method) {
    return static_cast<Platform::HttpMethod>(static_cast<std::int32_t>(method));
}

std::string MethodName(SDKCore::Method method) {
    switch (method) {
        case SDKCore::Method::Get:
            return "Get";
        case SDKCore::Method::Head:
            return "Head";
        case SDKCore::Method::Post:
            return "Post";
        case SDKCore::Method::Put:
            return "Put";
        case SDKCore::Method::Delete:
            return "Delete";
        case SDKCore::Method::Patch:
            return "Patch";
        case SDKCore::Method::Merge:
            return "Merge";
        case SDKCore::Method::Options:
            return "Options";
        case SDKCore::Method::TCP:
            return "TCP";
        case SDKCore::Method::UDP:
            return "UDP";
    }
    return std::to_string(static_cast<std::int32_t>(method));
}

// Changes the map in place. Request and Send take their parameters by value, so the caller's own
// map is not touched.
void PrepareParams(StringMap& param) {
    param.Set("client_id", ClientId());
}

// The path is appended as it stands. The fallback URL from GetServerUrl ends in the service name
// without a slash, so the path has to bring its own.
std::string BaseUrl(const std::string& name, const std::string& path) {
    return Names::SharedInstance().GetServerUrl(name) + path;
}

// Keys and values are percent-encoded so that no value can add, change or cut off a
// parameter.
std::string WithQuery(const std::string& url, const StringMap& param) {
    std::string out = url + "?";
    bool first = true;
    for (const auto& [key, value] : param) {
        if (!first) out += "&";
        first = false;
        // A value such as "a&b" goes out as "a%26b" and stays one value.
        out += EncodeQueryComponent(key) + "=" + EncodeQueryComponent(value);
    }
    return out;
}

// The path may already bring a query, and a second "?" would not start a new one: "/list?x=1"
// continues with "&client_id=", "/list" with "?client_id=".
std::string WithClientIdQuery(const std::string& url) {
    return url + (url.find('?') != std::string::npos ? "&client_id=" : "?client_id=") +
           EncodeQueryComponent(ClientId());
}

// An empty callback stays empty instead of being wrapped, so that checks such as the one in Fail
// still see that nobody is listening. The public callback receives success, message and content
// only; the rest of the outcome, such as Retry-After, ends here.
Internal::OutcomeCallBack Deliver(SDKCore::NamesRequestCallBack callBack) {
    if (!callBack) return nullptr;
    return [callBack = std::move(callBack)](const Internal::TextOutcome& outcome) {
        callBack(outcome.success, outcome.message, outcome.content);
    };
}

// Runs the callback at once, before the request function returns, so callers must be ready for it
// to arrive within their own call.
void Fail(const Internal::OutcomeCallBack& callBack, const std::string& message) {
    if (callBack) callBack(Internal::TextOutcome{false, message, std::nullopt, {}});
}

void Fail(const SDKCore::NamesRequestCallBack& callBack, const std::string& message) {
    // Nothing was sent: no completion detail, even inside another request's callback.
    Internal::CurrentCompletionScope none(nullptr);
    Platform::CallIfSet(callBack, false, message, std::nullopt);
}

void AddForm(Platform::HttpRequest& request, const StringMap& param) {
    for (const auto& [key, value] : param) request.AddField(key, value);
}

void SetHeaders(Platform::HttpRequest& request, const StringMap& header) {
    for (const auto& [key, value] : header) request.SetHeader(key, value);
}

// A duplicate is thrown to whoever called the request function and does not go through the
// callback. This happens before Send, so nothing has gone out yet.
void AddAuthorization(StringMap& header, const std::string& token) {
    // Authorization is the SDK's to set here; a second one would be ambiguous.
    if (header.Has(SDKCore::JWTTokenKey))
        throw std::invalid_argument("SDKCore: Header already carries an Authorization entry");
    header.Set(SDKCore::JWTTokenKey, SDKCore::CreateJWTToken(token));
}

}  // namespace

std::string SDKCore::CreateJWTToken(const std::string& token) {
    return "Bearer " + token;
}

void SDKCore::Request(const std::string& Name, const std::string& Path, Method NameMethod, StringMap Param,
                      NamesRequestCallBack CallBack, const StringMap& Header) {
    // Options, TCP and UDP end here without a call to the callback. Send differs: it accepts
    // Options and reports the other two as failures.
    if (NameMethod == Method::Options || !IsHttpMethod(NameMethod)) return;
    // The token travels in the Authorization header on this route, so a parameter of that name is
    // dropped before the URL or form is built.
    Param.Remove("access_token");
    PrepareParams(Param);
    std::string url = BaseUrl(Name, Path);
    // Get carries all parameters in the query; the other methods have only client_id there and the
    // parameters as form fields.
    url = NameMethod == Method::Get ? WithQuery(url, Param) : WithClientIdQuery(url);

    // The callback is copied into the request and not moved, because the token check below may
    // still need it.
    auto request = Internal::CreateRequest(url, ToHttpMethod(NameMethod), Deliver(CallBack));
    if (!request) return;
    if (NameMethod != Method::Get) AddForm(*request, Param);
    SetHeaders(*request, Header);

    const std::string token = V3SDKManager::Manager().CharacterToken();
    if (token.empty()) {
        // The request object exists by now but Send was not called, so the callback hears only of
        // the missing token.
        Fail(CallBack, kCharacterTokenMissing);
        return;
    }
    request->AddHeader(JWTTokenKey, CreateJWTToken(token));
    request->Send();
}

void Internal::Send(const std::string& Name, const std::string& Path, SDKCore::Method NameMethod,
                    StringMap Param, Internal::OutcomeCallBack CallBack, const StringMap& Header) {
    using Method = SDKCore::Method;
    if (!IsHttpMethod(NameMethod)) {
        // TCP and UDP have no HTTP request to make.
        Fail(CallBack, "error : method " + MethodName(NameMethod) + " is not an HTTP method");
        return;
    }
    std::string url = BaseUrl(Name, Path);
    PrepareParams(Param);
    // Delete has its parameters in the query here, unlike in SDKCore::Request, where only Get
    // does.
    const bool paramsInQuery = NameMethod == Method::Get || NameMethod == Method::Delete;
    url = paramsInQuery ? WithQuery(url, Param) : WithClientIdQuery(url);

    // The callback is moved away here, so failures that need it must be reported above this line.
    auto request = Internal::CreateRequest(url, ToHttpMethod(NameMethod), std::move(CallBack));
    if (!request) return;
    // Only Get goes without form fields, so a Delete carries its parameters in the query and in
    // the form.
    if (NameMethod != Method::Get) AddForm(*request, Param);
    SetHeaders(*request, Header);
    request->Send();
}

void Internal::AccountRequest(const std::string& Name, const std::string& Path, SDKCore::Method NameMethod,
                              StringMap Param, Internal::OutcomeCallBack CallBack, StringMap Header) {
    const std::string token = V3SDKManager::Manager().AccountToken();
    // Checked before anything is built, so without a token neither the URL lookup nor the header
    // check takes place.
    if (token.empty()) {
        Fail(CallBack, kAccountTokenMissing);
        return;
    }
    // Header is this function's own copy, so the token does not end up in a map the caller keeps.
    AddAuthorization(Header, token);
    Send(Name, Path, NameMethod, std::move(Param), std::move(CallBack), Header);
}

// Takes the same steps as AccountRequest with the character's token. The two tokens are separate
// values: holding an account token does not satisfy this check.
void Internal::CharacterRequest(const std::string& Name, const std::string& Path, SDKCore::Method NameMethod,
                                StringMap Param, Internal::OutcomeCallBack CallBack, StringMap Header) {
    const std::string token = V3SDKManager::Manager().CharacterToken();
    if (token.empty()) {
        Fail(CallBack, kCharacterTokenMissing);
        return;
    }
    AddAuthorization(Header, token);
    Send(Name, Path, NameMethod, std::move(Param), std::move(CallBack), Header);
}

// Adds no token: the headers go out as the caller gave them, and an Authorization entry among them
// is accepted, which the account and character variants refuse.
void SDKCore::ORBResuest(const std::string& Name, const std::string& Path, Method NameMethod, StringMap Param,
                         NamesRequestCallBack CallBack, const StringMap& Header) {
    Internal::Send(Name, Path, NameMethod, std::move(Param), Deliver(std::move(CallBack)), Header);
}

void SDKCore::ORBAccountRequest(const std::string& Name, const std::string& Path, Method NameMethod,
                                StringMap Param, NamesRequestCallBack CallBack, StringMap Header) {
    Internal::AccountRequest(Name, Path, NameMethod, std::move(Param), Deliver(std::move(CallBack)),
                             std::move(Header));
}

void SDKCore::ORBCharacterRequest(const std::string& Name, const std::string& Path, Method NameMethod,
                                  StringMap Param, NamesRequestCallBack CallBack, StringMap Header) {
    Internal::CharacterRequest(Name, Path, NameMethod, std::move(Param), Deliver(std::move(CallBack)),
                               std::move(Header));
}

}  // namespace ORB
