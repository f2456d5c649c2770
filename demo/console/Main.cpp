/*
 * Turns button presses into SDK calls and their answers into log lines and step results. Start
 * connects the controls; from then on each button handler takes a new press number, starts its
 * call and returns, and the callback later logs the answer and reports under that number. Two
 * steps take longer: a successful pay init reports only after the product list it asks for, and an
 * accepted purchase waits in awaited_ until OnOrderVerified hears the verdict on it. SDK callbacks
 * hold a weak pointer to self_ and do nothing once the console is gone. Output goes through Log,
 * which masks the secrets.
 */
#include "console/Main.h"

#include <any>
#include <utility>

#include <orb/auth/SDKAuth.h>
#include <orb/pay/SDKPayV3.h>
#include <orb/platform/Json.h>
#include <orb/platform/Log.h>

#include "console/ConsoleSettings.h"
#include "console/LogMask.h"

namespace ORB::Demo {

std::int32_t Main::_envDropdownIndex = 1;

namespace {

// The console's fixed texts, in one place for the glyph ranges of the window font.
constexpr const char* kInitLine = "初始化环境";
constexpr const char* kInitCallback = "初始化环境回调 success = ";
constexpr const char* kLoginStart = "开始登录";
constexpr const char* kLoginCallback = "登录回调 code = ";
constexpr const char* kLoginSuccess = "登录成功！";
constexpr const char* kLoginFailure = "登录失败！";
constexpr const char* kTokenSuccess = "获取JWTToken 成功!";
constexpr const char* kTokenFailure = "获取JWTToken 失败!";
constexpr const char* kPayInitLine = "支付初始化";
constexpr const char* kPayInitCallback = "支付初始化回调 = ";
constexpr const char* kPayInitSuccess = "支付初始化成功!";
constexpr const char* kPayInitFailure = "支付初始化失败!";
constexpr const char* kProductListLine = "获取商品列表";
constexpr const char* kProductListCallback = "获取商品列表回调 code = ";
constexpr const char* kProductListSuccess = "获取商品列表成功！";
constexpr const char* kProductListFailure = "获取商品列表失败！";
constexpr const char* kProductItem = "商品 item = ";
constexpr const char* kBuyStart = "开始支付, 支付参数 = ";
constexpr const char* kBuyCallback = "支付回调 =";
constexpr const char* kBuySuccess = "支付成功！";
constexpr const char* kBuyFailure = "支付失败！";
constexpr const char* kBuyPending = "支付等待商店确认";
constexpr const char* kVerifiedSuccess = "支付验证成功!";
constexpr const char* kVerifiedFailure = "支付验证失败!";
constexpr const char* kVerifiedLater = "支付验证未确认, 稍后重试";
// The texts of the store sheet's log lines (StoreSheet.cpp).
constexpr const char* kSheetTexts = "商店购买单选择关闭";

// The token read or made at start-up; the setting wins when set.
std::string& StartupPayToken() {
    // Built at the first call, so it is ready whoever asks first; being static, it is shared by
    // all consoles, and SetPayToken writes through the returned reference.
    static std::string token;
    return token;
}

// The pointer form of any_cast returns null instead of throwing when the type differs, so a
// missing list, a short list and an argument that is not a std::string all give "".
std::string ArgText(const std::optional<V3EventArgs>& args, std::size_t index) {
    if (!args || index >= args->size()) return "";
    if (const auto* text = std::any_cast<std::string>(&(*args)[index])) return *text;
    return "";
}

}  // namespace

// The three ids are read once here, so a later change of their settings does not reach this
// console, while the other settings are read again at each press. self_ is the only lasting owner
// of its pointer cell: when the console is destroyed the cell goes too, and the weak pointers in
// pending callbacks expire.
Main::Main(Screen& screen)
    : SDKInitDropdown(screen.SDKInitDropdown.get()),
      SDKInitButton(screen.SDKInitButton.get()),
      LoginButton(screen.LoginButton.get()),
      SetCharacterButton(screen.SetCharacterButton.get()),
      PayInitButton(screen.PayInitButton.get()),
      BuyItemButton(screen.BuyItemButton.get()),
      text(screen.text.get()),
      productId(ConsoleSettings::Get(ConsoleSettings::ProductId)),
      characterId(ConsoleSettings::Get(ConsoleSettings::CharacterId)),
      serverId(ConsoleSettings::Get(ConsoleSettings::ServerId)),
      screen_(screen),
      self_(std::make_shared<Main*>(this)) {}

// The event handler captures a bare this, with no weak pointer to test, so it has to be removed
// before the object goes. Event name and owner are the same pair that Start registered.
Main::~Main() {
    V3SDKManager::Manager().UnregisterEvent(std::string(SDKPayV3::OnPayOrderVerified), this);
}

void Main::Start() {
    if (SDKInitDropdown) {
        SDKInitDropdown->onValueChanged = [this](int value) { RespondsDropdownValueChange(value); };
    }
    if (SDKInitButton) SDKInitButton->onClick = [this] { RespondsSDKInitButton(); };
    if (LoginButton) LoginButton->onClick = [this] { RespondsLoginButton(); };
    if (SetCharacterButton) SetCharacterButton->onClick = [this] { RespondsSetCharacterButton(); };
    if (PayInitButton) PayInitButton->onClick = [this] { RespondsPayInitButton(); };
    if (BuyItemButton) BuyItemButton->onClick = [this] { RespondsBuyItemButton(); };
    screen_.neverSleep = true;
    // Every purchase ends with the pay service's verdict, which the SDK announces as an
    // event; the console shows it like any other callback.
    V3SDKManager::Manager().RegisterEvent(
        std::string(SDKPayV3::OnPayOrderVerified),
        [this](const std::optional<V3EventArgs>& args) {
            // The event carries order id, product id, code and message in this order. A missing
            // code arrives as "", which OnOrderVerified counts as a failed verification, not as
            // one to wait for.
            OnOrderVerified(ArgText(args, 0), ArgText(args, 1), ArgText(args, 2), ArgText(args, 3));
        },
        this);
}

void Main::RespondsDropdownValueChange(int value) {
    Log("RespondsDropdownValueChange value = " + std::to_string(value));
    _envDropdownIndex = value;
}

SDKAppInfo Main::_appInfo() {
    SDKAppInfo info;
    info.GameId = ConsoleSettings::Get(ConsoleSettings::GameId);
    info.GameVersion = ConsoleSettings::Get(ConsoleSettings::GameVersion);
    // Key and environment are chosen in the same branch, so they cannot drift apart. The returned
    // info holds the real client key; only the label gets the masked one.
    if (_envDropdownIndex == 0) {
        info.ClientKey = ConsoleSettings::Get(ConsoleSettings::ClientKeyDev);
        info.Env = Names::Env::dev;
    } else {
        info.ClientKey = ConsoleSettings::Get(ConsoleSettings::ClientKey);
        info.Env = Names::Env::beta;
    }
    if (text) {
        text->text = "GameId=" + info.GameId + " GameVersion=" + info.GameVersion +
                     " ClientKey=" + MaskValue(info.ClientKey) +
                     " Env=" + (_envDropdownIndex == 0 ? "dev" : "beta");
    }
    return info;
}

void Main::RespondsSDKInitButton() {
    Log("RespondsSDKInitButton");
    Log(kInitLine);
    // The number is taken before the SDK call, so a callback that runs while Init is still on the
    // stack already carries the number LastPress returns.
    const std::uint64_t press = ++press_;
    std::weak_ptr<Main*> weak = self_;
    V3SDKManager::Manager().Init(
        _appInfo(), [weak, press](bool success, const std::string& message, const std::string& data) {
            // The lock keeps only the pointer cell alive, not the console itself, so an SDK
            // callback and the destructor must not run at the same time.
            const auto self = weak.lock();
            if (!self) return;
            Main& main = **self;
            main.Log(std::string(kInitCallback) + (success ? "True" : "False") + " message = " + message +
                     " data = " + data);
            main.Report({"init", press, success, success ? "True" : "False"});
        });
}

void Main::RespondsLoginButton() {
    Log("RespondsLoginButton");
    auto parameter = std::make_shared<SDKAuthInitparameter>(Login::Platform::Anonymous);
    parameter->setAppKey(std::string());
    parameter->setAccount(ConsoleSettings::Get(ConsoleSettings::TestAccount));
    parameter->setPassword(ConsoleSettings::Get(ConsoleSettings::TestPassword));
    parameter->setUdid(ConsoleSettings::Get(ConsoleSettings::Udid));
    Log(kLoginStart);
    const std::uint64_t press = ++press_;
    std::weak_ptr<Main*> weak = self_;
    SDKAuth::InitAndLoginV3(parameter, [weak, press](SDKAuth::AuthV3CallbackCode code,
                                                     const std::string& message, const AuthData& data) {
        const auto self = weak.lock();
        if (!self) return;
        Main& main = **self;
        const std::string name = SDKAuth::ToString(code);
        main.Log(std::string(kLoginCallback) + name + " message = " + message + " data = " + data.AsText());
        const bool success = code == SDKAuth::AuthV3CallbackCode::AUTH_SUCCESS;
        if (!success) {
            main.Log(kLoginFailure);
        } else {
            main.Log(kLoginSuccess);
            main.Log("AccountId = " + V3SDKManager::Manager().AccountId());
            main.Log("AccountToken = " + MaskValue(V3SDKManager::Manager().AccountToken()));
        }
        main.Report({"login", press, success, name});
    });
}

void Main::RespondsSetCharacterButton() {
    Log("RespondsSetCharacterButton");
    auto info = std::make_shared<SDKCharacterInfo>();
    info->CharacterId = characterId;
    info->ServerId = serverId;
    info->NickName = "demo_nick_name";
    info->IconUrl = "IconUrl";
    const std::uint64_t press = ++press_;
    std::weak_ptr<Main*> weak = self_;
    SDKAuth::SetCharacterInfo(info, [weak, press](SDKAuth::AuthV3CallbackCode code,
                                                  const std::string& message, const AuthData& data) {
        const auto self = weak.lock();
        if (!self) return;
        Main& main = **self;
        const std::string name = SDKAuth::ToString(code);
        main.Log("SetCharacterInfo code = " + name + " message = " + message + " data = " + data.AsText());
        // This call has its own success code; AUTH_SUCCESS, which the login step tests for, counts
        // as a failure here.
        const bool success = code == SDKAuth::AuthV3CallbackCode::AUTH_SET_CHARACTER_SUCCESS;
        main.Log(success ? kTokenSuccess : kTokenFailure);
        main.Report({"character", press, success, name});
    });
}

void Main::RespondsPayInitButton() {
    Log("RespondsPayInitButton");
    Log(kPayInitLine);
    const SDKAppInfo info = _appInfo();
    const std::string clientId = info.GameId + ":" + info.GameVersion;
    // Pay init uses the character the SDK holds, not the characterId field; when the SDK holds
    // none, "" is passed and not the configured id.
    const std::shared_ptr<SDKCharacterInfo> character = V3SDKManager::Manager().CharacterInfo();
    const std::string characterIdOfSdk = character ? character->CharacterId : std::string();
    const std::uint64_t press = ++press_;
    std::weak_ptr<Main*> weak = self_;
    SDKPayV3::Init(
        clientId, ConsoleSettings::Get(ConsoleSettings::PayProvider), characterIdOfSdk,
        [weak, press](SDKPayV3ErrorCode code, const std::string& message, const std::string& data) {
            const auto self = weak.lock();
            if (!self) return;
            Main& main = **self;
            const std::string name = ToString(code);
            main.Log(std::string(kPayInitCallback) + name + " message = " + message + " data = " + data);
            if (code != SDKPayV3ErrorCode::IAS_ERROR_NO_ERROR) {
                main.Log(kPayInitFailure);
                main.Report({"payinit", press, false, name});
                return;
            }
            main.Log(kPayInitSuccess);
            // The step succeeds with the product list.
            main.productListPress_ = press;
            // Runs after the press was stored, since GetProductList picks it up from the field;
            // its answer then reports "payinit" under the number of this press.
            main.GetProductList();
        });
}

void Main::GetProductList() {
    Log("GetProductList");
    Log(kProductListLine);
    // Reading and clearing in one step ties the number to this request alone. A direct call,
    // without a pay init before it, finds 0, and its answer is logged but not reported.
    const std::uint64_t press = std::exchange(productListPress_, 0);
    std::weak_ptr<Main*> weak = self_;
    SDKPayV3::GetProductList(ConsoleSettings::Get(ConsoleSettings::PayProvider),
                             [weak, press](SDKPayV3ErrorCode code, const std::string& message,
                                           const std::optional<std::vector<Json>>& buyList) {
                                 const auto self = weak.lock();
                                 if (!self) return;
                                 Main& main = **self;
                                 const std::string name = ToString(code);
                                 std::string listText;
                                 if (buyList) listText = JsonUtil::Write(Json(*buyList));
                                 main.Log(std::string(kProductListCallback) + name + " message = " + message +
                                          " data = " + listText);
                                 const bool success = code == SDKPayV3ErrorCode::IAS_ERROR_NO_ERROR;
                                 if (success) {
                                     main.Log(kProductListSuccess);
                                     if (buyList) {
                                         for (const Json& item : *buyList)
                                             main.Log(kProductItem + JsonUtil::Write(item));
                                     }
                                 } else {
                                     main.Log(kProductListFailure);
                                 }
                                 if (press != 0) main.Report({"payinit", press, success, name});
                             });
}

void Main::RespondsBuyItemButton() {
    Log("RespondsBuyItemButton");
    const SDKAppInfo info = _appInfo();
    BuyItemInfo record;
    record.ClientID = info.GameId + ":" + info.GameVersion;
    record.AccountID = V3SDKManager::Manager().AccountId();
    record.ServerID = serverId;
    record.Provider = ConsoleSettings::Get(ConsoleSettings::PayProvider);
    record.PayToken = GetPayToken();
    record.Quantity = "1";
    record.CPProduct = productId;
    record.ProductID = productId;
    record.CharacterID = characterId;
    record.ExtensionInfo = "ext_info";

    Json shown = Json::object();
    // The token is masked by its key, in the copy for the log only; the record keeps the real one.
    // That way the masking does not depend on the token surviving JSON escaping unchanged, as the
    // text search in Log does.
    for (const auto& [key, value] : BuyItemInfo::DictFromBuyItemInfo(record)) {
        shown[key] = key == "PayToken" ? std::string(kMask) : value;
    }
    Log(kBuyStart + JsonUtil::Write(shown));

    const std::uint64_t press = ++press_;
    // A verdict still awaited by an earlier press no longer decides anything.
    awaited_.reset();
    std::weak_ptr<Main*> weak = self_;
    // Copied by value, because productId is a public field that may change before the answer
    // comes; the verdict has to match what was bought.
    const std::string product = productId;
    SDKPayV3::BuyItem(record, [weak, press, product](SDKPayV3ErrorCode code, const std::string& message,
                                                     const std::string& data) {
        const auto self = weak.lock();
        if (!self) return;
        Main& main = **self;
        const std::string name = ToString(code);
        main.Log(std::string(kBuyCallback) + name + ", message= " + message + ", data = " + data);
        main.Log(code == SDKPayV3ErrorCode::IAS_ERROR_NO_ERROR ? kBuySuccess : kBuyFailure);
        if (code == SDKPayV3ErrorCode::IAS_ERROR_PAYMENT_IS_PAYING) main.Log(kBuyPending);
        // Accepted and pending purchases take the same path: nothing is reported yet, so a
        // listener keeps waiting until OnOrderVerified settles the press.
        if (code == SDKPayV3ErrorCode::IAS_ERROR_NO_ERROR ||
            code == SDKPayV3ErrorCode::IAS_ERROR_PAYMENT_IS_PAYING) {
            // The purchase is the store's now; the step ends with the pay service's verdict
            // on its order (the report's data names it).
            const Json facts = JsonUtil::Parse(data);
            // An order_id that is missing or is not a string becomes "", which makes
            // OnOrderVerified match by product instead of by order.
            const auto order = facts.find("order_id");
            main.awaited_ = AwaitedVerdict{
                press, product, order != facts.end() && order->is_string() ? order->get<std::string>() : ""};
            return;
        }
        main.Report({"buy", press, false, name});
    });
}

// Sorts a verdict by its code: "5004" returns early and leaves awaited_ in place for a later
// answer, "0" means success and everything else means failure. All three are logged, whichever
// purchase they belong to; a step result is sent only for the awaited one.
void Main::OnOrderVerified(const std::string& orderId, const std::string& product, const std::string& code,
                           const std::string& message) {
    Log("OnPayOrderVerified order_id = " + orderId + " product_id = " + product + " code = " + code +
        " message = " + message);
    // "5004": not confirmed yet; the SDK asks again by itself.
    if (code == "5004") {
        Log(kVerifiedLater);
        return;
    }
    const bool success = code == "0";
    Log(success ? kVerifiedSuccess : kVerifiedFailure);
    // Only the verdict on this press's own order decides the buy step (on its product when
    // the report named no order); another purchase, an earlier run's verified now, is
    // just logged.
    const bool own = awaited_ && (awaited_->orderId.empty() ? awaited_->productId == product
                                                            : awaited_->orderId == orderId);
    // For example, while order "A1" is awaited, a verdict on "A2" for the same product is only
    // logged; had the buy report named no order, the verdict on that product would decide.
    if (own) {
        // The number is copied out because reset destroys it. The reset comes before Report so
        // that a listener which presses buy again from inside the report does not have its new
        // state cleared afterwards, and a repeated verdict finds nothing to report.
        const std::uint64_t press = awaited_->press;
        awaited_.reset();
        Report(
            {"buy", press, success, success ? "verified" : "verification answered " + code + ": " + message});
    }
}

std::string Main::GetPayToken() const {
    const std::string configured = ConsoleSettings::Get(ConsoleSettings::PayToken);
    return configured.empty() ? StartupPayToken() : configured;
}

void Main::SetPayToken(std::string token) {
    StartupPayToken() = std::move(token);
}

// Collected anew at each call, so a token that has changed is masked from the next line on. Both
// pay tokens are listed although GetPayToken returns only one of them. Values that are still empty
// are dropped by LogMask.
std::vector<std::string> Main::Secrets() {
    V3SDKManager& sdk = V3SDKManager::Manager();
    const std::string configuredPayToken = ConsoleSettings::Get(ConsoleSettings::PayToken);
    return {sdk.AccountToken(), sdk.CharacterToken(), ConsoleSettings::Get(ConsoleSettings::TestPassword),
            configuredPayToken, StartupPayToken(), ConsoleSettings::Get(ConsoleSettings::ClientKeyDev),
            ConsoleSettings::Get(ConsoleSettings::ClientKey),
            // The sign-in answer's access token and the login platform's own tokens
            // are credentials as well.
            sdk.AuthResultInfo()->access_token, SDKAuth::Token(), SDKAuth::RefreshToken(),
            SDKAuth::IdToken()};
}

// The list is kept by hand: a new text constant has to be added here as well, or the window font
// may lack its characters. The last entry has no constant of its own.
std::vector<std::string> Main::Texts() {
    return {kInitLine,           kInitCallback,   kLoginStart,      kLoginCallback,       kLoginSuccess,
            kLoginFailure,       kTokenSuccess,   kTokenFailure,    kPayInitLine,         kPayInitCallback,
            kPayInitSuccess,     kPayInitFailure, kProductListLine, kProductListCallback, kProductListSuccess,
            kProductListFailure, kProductItem,    kBuyStart,        kBuyCallback,         kBuySuccess,
            kBuyFailure,         kBuyPending,     kVerifiedSuccess, kVerifiedFailure,     kVerifiedLater,
            kSheetTexts,         "环境"};
}

// The mask is rebuilt for each line because the secrets can change between two lines. Text that
// may hold a secret has to go through here; a direct ORB::Log::Info call would skip the masking.
void Main::Log(const std::string& line) const {
    ORB::Log::Info(LogMask(Secrets()).Apply(line));
}

void Main::Report(StepResult result) const {
    if (listener_) listener_(result);
}

}  // namespace ORB::Demo
