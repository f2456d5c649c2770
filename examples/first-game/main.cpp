// A first game on the ORB SDK: initialise, sign in anonymously, select a character,
// initialise payment, list the products, buy one and wait for the pay service's verdict,
// printing each step. Every SDK call answers later, on the main thread, from inside
// ORB::Engine::Frame(); the game's loop calls that once a frame and moves on to the next
// step when the last one answered.
//
// Run it against a local services sandbox (orb-services prints its URL):
//   ORB_DISCOVERY_URL_BETA=http://127.0.0.1:PORT/beta ./first-game [PRODUCT]
// Exits 0 when the purchase was verified.
#include <orb/orb.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

namespace {

// The game's identity as its maker's services know it (orb-services' built-in game).
const char* const kGameId = "kq";
const char* const kGameVersion = "0.0.1";
const char* const kClientKey = "Hq4Lm7ZpWc";  // the beta environment's client key
const char* const kCharacterId = "1";
const char* const kServerId = "1";

enum class Step { Init, SignIn, Character, PayInit, Products, Buy, Verdict, Done, Failed };

struct Game {
    Step step = Step::Init;
    bool waiting = false;  // the current step's call is out, its answer not in yet
    std::string product;
    std::string orderId;
    std::string verdict;

    void Next(Step s) {
        step = s;
        waiting = false;
    }
    void Fail(const std::string& why) {
        std::printf("FAILED: %s\n", why.c_str());
        Next(Step::Failed);
    }

    // Starts the current step once; its callback decides the next one.
    void Run() {
        if (waiting || step == Step::Done || step == Step::Failed) return;
        waiting = true;
        switch (step) {
            case Step::Init: {
                std::printf("1. init %s:%s\n", kGameId, kGameVersion);
                ORB::SDKAppInfo info;
                info.GameId = kGameId;
                info.GameVersion = kGameVersion;
                info.ClientKey = kClientKey;
                info.Env = ORB::Names::Env::beta;
                // Reports every discovery attempt; a failed one is retried every 30 s.
                ORB::V3SDKManager::Manager().Init(
                    info, [this](bool ok, const std::string& message, const std::string&) {
                        if (step != Step::Init) return;
                        std::printf("   discovery: %s %s\n", ok ? "ok" : "failed", message.c_str());
                        if (ok) Next(Step::SignIn);
                    });
                break;
            }
            case Step::SignIn: {
                std::printf("2. anonymous sign-in\n");
                auto login = std::make_shared<ORB::SDKAuthInitparameter>(ORB::Login::Platform::Anonymous);
                login->setAccount("first-game-player");
                login->setPassword("first-game-password");
                login->setUdid("first-game-device");
                ORB::SDKAuth::InitAndLoginV3(login, [this](ORB::SDKAuth::AuthV3CallbackCode code,
                                                           const std::string& message, const ORB::AuthData&) {
                    std::printf("   %s %s\n", ORB::SDKAuth::ToString(code).c_str(), message.c_str());
                    if (code != ORB::SDKAuth::AuthV3CallbackCode::AUTH_SUCCESS) return Fail("sign-in");
                    std::printf("   account %s\n", ORB::V3SDKManager::Manager().AccountId().c_str());
                    Next(Step::Character);
                });
                break;
            }
            case Step::Character: {
                std::printf("3. select character %s on server %s\n", kCharacterId, kServerId);
                auto character = std::make_shared<ORB::SDKCharacterInfo>();
                character->CharacterId = kCharacterId;
                character->ServerId = kServerId;
                character->NickName = "First Hero";
                ORB::SDKAuth::SetCharacterInfo(
                    character, [this](ORB::SDKAuth::AuthV3CallbackCode code, const std::string& message,
                                      const ORB::AuthData&) {
                        std::printf("   %s %s\n", ORB::SDKAuth::ToString(code).c_str(), message.c_str());
                        if (code != ORB::SDKAuth::AuthV3CallbackCode::AUTH_SET_CHARACTER_SUCCESS)
                            return Fail("character");
                        Next(Step::PayInit);
                    });
                break;
            }
            case Step::PayInit: {
                std::printf("4. pay init (gplay)\n");
                ORB::SDKPayV3::Init(
                    ORB::MakeClientId(kGameId, kGameVersion), "gplay", kCharacterId,
                    [this](ORB::SDKPayV3ErrorCode code, const std::string& message, const std::string&) {
                        // The store may report here again later (a lost connection).
                        if (step != Step::PayInit) return;
                        std::printf("   %s %s\n", ORB::ToString(code).c_str(), message.c_str());
                        if (code != ORB::SDKPayV3ErrorCode::IAS_ERROR_NO_ERROR) return Fail("pay init");
                        Next(Step::Products);
                    });
                break;
            }
            case Step::Products: {
                std::printf("5. product list\n");
                ORB::SDKPayV3::GetProductList(
                    "gplay", [this](ORB::SDKPayV3ErrorCode code, const std::string& message,
                                    const std::optional<std::vector<ORB::Json>>& products) {
                        std::printf("   %s %s\n", ORB::ToString(code).c_str(), message.c_str());
                        if (code != ORB::SDKPayV3ErrorCode::IAS_ERROR_NO_ERROR || !products ||
                            products->empty())
                            return Fail("no products to buy");
                        for (const ORB::Json& p : *products) {
                            std::printf("   %s  %s  %s\n", p.value("cp_product", "").c_str(),
                                        p.value("title", "").c_str(), p.value("formatted_price", "").c_str());
                        }
                        if (product.empty()) product = products->front().value("cp_product", "");
                        Next(Step::Buy);
                    });
                break;
            }
            case Step::Buy: {
                std::printf("6. buy %s\n", product.c_str());
                ORB::BuyItemInfo item;
                item.ClientID = ORB::MakeClientId(kGameId, kGameVersion);
                item.AccountID = ORB::V3SDKManager::Manager().AccountId();
                item.ServerID = kServerId;
                item.Provider = "gplay";
                item.PayToken = "";  // none: the game server issues no pay tokens here
                item.ProductID = product;
                item.Quantity = "1";
                item.CPProduct = product;
                item.CharacterID = kCharacterId;
                item.ExtensionInfo = "first-game";
                ORB::SDKPayV3::BuyItem(item, [this](ORB::SDKPayV3ErrorCode code, const std::string& message,
                                                    const std::string&) {
                    std::printf("   %s %s\n", ORB::ToString(code).c_str(), message.c_str());
                    if (code != ORB::SDKPayV3ErrorCode::IAS_ERROR_NO_ERROR) return Fail("purchase");
                    // The store has the purchase; the verdict comes as "OnPayOrderVerified".
                    Next(Step::Verdict);
                    waiting = true;
                    std::printf("7. waiting for the verdict\n");
                });
                break;
            }
            default:
                break;
        }
    }

    // "OnPayOrderVerified": order id, product id, code, message (all text).
    void OnVerified(const std::optional<ORB::V3EventArgs>& args) {
        if (!args || args->size() < 4) return;
        const auto text = [&](std::size_t i) { return std::any_cast<std::string>((*args)[i]); };
        std::printf("   OnPayOrderVerified order %s product %s code %s %s\n", text(0).c_str(),
                    text(1).c_str(), text(2).c_str(), text(3).c_str());
        if (text(2) == "5004") return;  // not confirmed yet: the SDK asks again by itself
        orderId = text(0);
        verdict = text(2);
        if (verdict == "0") {
            std::printf("purchase verified\n");
            Next(Step::Done);
        } else {
            Fail("the pay service refused the purchase: " + verdict);
        }
    }
};

}  // namespace

int main(int argc, char** argv) {
    Game game;
    if (argc > 1) game.product = argv[1];

    ORB::Engine::Startup();
    ORB::V3SDKManager::Manager().RegisterEvent(
        ORB::SDKPayV3::OnPayOrderVerified,
        [&game](const std::optional<ORB::V3EventArgs>& args) { game.OnVerified(args); }, &game);

    // The game's main loop: one SDK frame per frame, then the game's own work.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (game.step != Step::Done && game.step != Step::Failed) {
        ORB::Engine::Frame();
        game.Run();
        if (std::chrono::steady_clock::now() > deadline) game.Fail("no answer within 90 s");
        std::this_thread::sleep_for(std::chrono::milliseconds(16));
    }

    ORB::V3SDKManager::Manager().UnregisterEvent(ORB::SDKPayV3::OnPayOrderVerified, &game);
    ORB::Engine::Quit();
    return game.step == Step::Done ? 0 : 1;
}
