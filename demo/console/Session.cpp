#include "console/Session.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <thread>

#include <orb/engine/Engine.h>
#include <orb/platform/Billing.h>
#include <orb/platform/Json.h>
#include <orb/platform/SandboxStore.h>
#include <orb/platform/Settings.h>

#include <orb/platform/AtomicFile.h>
#include "console/ConsoleSettings.h"
#include "console/PayToken.h"
#include "console/ScriptRunner.h"

#ifdef ORB_DEMO_HAS_SANDBOX
#include <orb/services/Sandbox.h>
#endif

namespace ORB::Demo {

namespace {

// The environments the drop-down offers, with their discovery setting.
struct EnvTarget {
    const char* env;
    SettingKey discovery;  // no default: the SDK's template
};
constexpr EnvTarget kConsoleEnvs[] = {{"dev", {"discovery_url_dev", ""}},
                                      {"beta", {"discovery_url_beta", ""}}};

// A discovery URL given by the environment (ORB_DISCOVERY_URL_DEV/BETA) or the
// settings file: that service is used and no sandbox is started.
bool HasConfiguredDiscovery() {
    for (const EnvTarget& target : kConsoleEnvs) {
        if (!Settings::Instance().Get(target.discovery).empty()) return true;
    }
    return false;
}

std::chrono::milliseconds StorePendingTime() {
    const std::string text = ConsoleSettings::Get(ConsoleSettings::StorePendingSeconds);
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    const double seconds = (end != text.c_str() && *end == '\0' && value >= 0 && value <= 3600) ? value : 3;
    return std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
}

constexpr const char* kSandboxDbFile = "console_sandbox.db";

#ifdef ORB_DEMO_HAS_SANDBOX
// The store products of the game the console plays, in the sandbox store's own
// reading of a products list (so prices are formatted the way the store does).
std::vector<Platform::Billing::SandboxProduct> StoreProducts(const orb::services::SandboxConfig& config) {
    const std::string gameId = ConsoleSettings::Get(ConsoleSettings::GameId);
    const std::string version = ConsoleSettings::Get(ConsoleSettings::GameVersion);
    const orb::services::GameConfig* game = nullptr;
    for (const orb::services::GameConfig& g : config.games) {
        if (g.game_id == gameId && g.version == version) game = &g;
    }
    if (!game && !config.games.empty()) game = &config.games.front();
    Json list = Json::array();
    if (game) {
        for (const orb::services::Product& p : game->products) {
            list.push_back({{"product_id", p.cp_product.empty() ? p.product_id : p.cp_product},
                            {"provider", p.provider},
                            {"title", p.title},
                            {"price", p.price},
                            {"currency", p.currency}});
        }
    }
    std::string error;
    auto products = Platform::Billing::ParseSandboxProducts(JsonUtil::Write(list), &error);
    return products ? *products : std::vector<Platform::Billing::SandboxProduct>();
}
#endif

}  // namespace

struct Session::SandboxHolder {
#ifdef ORB_DEMO_HAS_SANDBOX
    std::unique_ptr<orb::services::Sandbox> sandbox;
#endif
};

Session::Session(Options options)
    : options_(std::move(options)),
      screen_(Screen::ConsoleLayout()),
      sandbox_(std::make_unique<SandboxHolder>()),
      sheet_(std::make_unique<StoreSheet>(StorePendingTime())) {}

Session::~Session() {
    Stop();
}

std::chrono::milliseconds Session::StepTimeout() const {
    double seconds = 30;
    if (options_.timeoutSeconds) {
        seconds = *options_.timeoutSeconds;
    } else {
        const std::string text = ConsoleSettings::Get(ConsoleSettings::StepTimeout);
        char* end = nullptr;
        const double value = std::strtod(text.c_str(), &end);
        if (end != text.c_str() && *end == '\0' && value > 0) seconds = value;
    }
    return std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
}

bool Session::Start(std::string* error) {
    auto fail = [error](const std::string& why) {
        if (error) *error = why;
        return false;
    };
    if (!options_.settingsFile.empty() && !Settings::Instance().LoadFile(options_.settingsFile)) {
        return fail("settings file " + options_.settingsFile + " is not a readable JSON object");
    }

    host_ = std::make_shared<ConsoleHost>(std::make_shared<Platform::DesktopHost>());
    if (!options_.Windowed()) {
        // Scripted mode: the log is the program's output.
        auto out = std::make_shared<std::mutex>();
        host_->SetEcho([out](Platform::LogLevel level, const std::string& line) {
            std::lock_guard<std::mutex> lock(*out);
            std::cout << LevelPrefix(level) << line << '\n' << std::flush;
        });
    }
    Platform::SetHost(host_);

    // The demo pay token: a setting, else the one kept in the data folder (made now
    // at the first run).
    if (ConsoleSettings::Get(ConsoleSettings::PayToken).empty()) {
        std::string why;
        const auto token = LoadOrCreatePayToken(host_->PersistentDataPath(), &why);
        if (!token) return fail("no demo pay token: " + why);
        Main::SetPayToken(*token);
    }

    if (!options_.discoveryUrl.empty()) {
        for (const EnvTarget& target : kConsoleEnvs)
            Settings::Instance().Set(target.discovery.key, options_.discoveryUrl);
        target_ = "discovery at " + options_.discoveryUrl;
    } else if (HasConfiguredDiscovery()) {
        target_ = "discovery at";
        for (const EnvTarget& target : kConsoleEnvs) {
            const std::string url = Settings::Instance().Get(target.discovery);
            target_ += std::string(" ") + target.env + "=" + (url.empty() ? "(template)" : url);
        }
    } else {
#ifdef ORB_DEMO_HAS_SANDBOX
        try {
            const std::string configFile = ConsoleSettings::Get(ConsoleSettings::SandboxConfig);
            orb::services::SandboxConfig config = configFile.empty()
                                                      ? orb::services::SandboxConfig::Default()
                                                      : orb::services::SandboxConfig::FromFile(configFile);
            // The database outlives the run by default: the SDK keeps its orders and
            // unverified purchases in the data folder, and a later run's sandbox must
            // still know them (and the store key they were signed with).
            const std::string db = ConsoleSettings::Get(ConsoleSettings::SandboxDb);
            if (!db.empty()) {
                config.db_path = db;
            } else if (configFile.empty() || config.db_path == ":memory:") {
                const std::string dir = host_->PersistentDataPath();
                if (!Platform::EnsureDirectory(dir)) return fail("cannot create the data folder " + dir);
                config.db_path = dir + "/" + kSandboxDbFile;
            }
            config.port = 0;
            sandbox_->sandbox = std::make_unique<orb::services::Sandbox>(config);
            sandbox_->sandbox->Start();

            // The desktop store sells the sandbox's products and signs with the key the
            // sandbox verifies; set before the SDK starts, so the SDK never makes its own.
            Platform::Billing::SandboxStore::Options store;
            store.products = StoreProducts(config);
            if (config.store_public_key.empty())
                store.signingKeyPem = sandbox_->sandbox->StoreKey().PrivateKeyPem();
            Platform::Billing::SetBackend(
                std::make_shared<Platform::Billing::SandboxStore>(std::move(store)));
        } catch (const std::exception& e) {
            sandbox_->sandbox.reset();
            return fail(std::string("the services sandbox did not start: ") + e.what());
        }
        for (const EnvTarget& target : kConsoleEnvs) {
            Settings::Instance().Set(target.discovery.key, sandbox_->sandbox->DiscoveryUrl(target.env));
        }
        target_ = "services sandbox on " + sandbox_->sandbox->BaseUrl();
#else
        return fail("this build has no services sandbox: name a discovery service with --discovery URL");
#endif
    }

    Engine::Startup();
    // The purchase sheet goes on whichever sandbox store the SDK uses (the one above,
    // or the SDK's own from its settings when discovery goes elsewhere).
    if (auto store =
            std::dynamic_pointer_cast<Platform::Billing::SandboxStore>(Platform::Billing::CurrentBackend())) {
        const std::optional<StoreChoice> scripted =
            options_.store
                ? options_.store
                : (options_.hasScript ? std::optional<StoreChoice>(StoreChoice::Approve) : std::nullopt);
        sheet_->SetScripted(scripted);
        store->SetPurchaseSheet(sheet_->Hook());
        sheet_attached_ = true;
    }
    // The SDK facade exists before the log host may read its tokens.
    (void)V3SDKManager::Manager();
    main_ = std::make_unique<Main>(screen_);
    host_->SetSecretsProvider([] { return Main::Secrets(); }, std::this_thread::get_id());
    main_->Start();
    started_ = true;
    return true;
}

std::string Session::BuyBlocker() const {
    auto store =
        std::dynamic_pointer_cast<Platform::Billing::SandboxStore>(Platform::Billing::CurrentBackend());
    if (!store || !main_) return "";
    for (const Platform::Billing::Purchase& purchase : store->OwnedPurchases()) {
        for (const std::string& product : purchase.products) {
            if (product == main_->productId)
                return "the store still owns an earlier purchase of " + product + " (order " +
                       purchase.obfuscatedProfileId + ") that the pay service has not accepted yet";
        }
    }
    return "";
}

#ifdef ORB_DEMO_HAS_SANDBOX
orb::services::Sandbox* Session::sandbox() {
    return sandbox_ ? sandbox_->sandbox.get() : nullptr;
}
#endif

void Session::Stop() {
    // A sheet still open is closed with the console, which cancels its purchase; the
    // store's answer is let in (a few frames), so the log shows how the purchase ended.
    const std::uint64_t buyCallbacks = main_ ? main_->BuyCallbacks() : 0;
    if (sheet_ && sheet_->CloseAll() > 0 && started_ && main_) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (main_->BuyCallbacks() == buyCallbacks && std::chrono::steady_clock::now() < until) {
            Engine::Frame();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    if (sheet_attached_) {
        sheet_attached_ = false;
        if (auto store = std::dynamic_pointer_cast<Platform::Billing::SandboxStore>(
                Platform::Billing::CurrentBackend()))
            store->SetPurchaseSheet({});
    }
    if (started_) {
        started_ = false;
        Engine::Quit();
    }
#ifdef ORB_DEMO_HAS_SANDBOX
    if (sandbox_ && sandbox_->sandbox) {
        sandbox_->sandbox->Stop();
        sandbox_->sandbox.reset();
    }
#endif
}

int RunHeadless(const Options& options) {
    Session session(options);
    std::string error;
    if (!session.Start(&error)) {
        std::cerr << "orb-demo: " << error << '\n';
        return kExitStartup;
    }
    std::cerr << "orb-demo: " << session.Target() << '\n';
    ScriptRunner runner(session.main(), options.script, session.StepTimeout(), options.envIndex);
    runner.SetBuyGate([&session] { return session.BuyBlocker(); });
    const bool ok = runner.RunBlocking();
    session.Stop();
    if (!ok) {
        std::cerr << "orb-demo: " << runner.Failure() << '\n';
        return kExitStepFailed;
    }
    std::cerr << "orb-demo: every step succeeded\n";
    return kExitOk;
}

}  // namespace ORB::Demo
