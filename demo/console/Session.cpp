#include "console/Session.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <thread>

#include <orb/engine/Engine.h>
#include <orb/platform/Settings.h>

#include "console/ConsoleSettings.h"
#include "console/ScriptRunner.h"

#ifdef ORB_DEMO_HAS_SANDBOX
#include <orb/services/Sandbox.h>
#endif

namespace ORB::Demo {

namespace {

// The environments the drop-down offers, with their discovery setting.
struct EnvTarget {
    const char* env;
    const char* discoveryKey;
};
constexpr EnvTarget kConsoleEnvs[] = {{"dev", "discovery_url_dev"}, {"beta", "discovery_url_beta"}};

// A discovery URL given by the environment (ORB_DISCOVERY_URL_DEV/BETA) or the
// settings file: that service is used and no sandbox is started.
bool HasConfiguredDiscovery() {
    for (const EnvTarget& target : kConsoleEnvs) {
        if (!Settings::Instance().Get(target.discoveryKey).empty()) return true;
    }
    return false;
}

}  // namespace

struct Session::SandboxHolder {
#ifdef ORB_DEMO_HAS_SANDBOX
    std::unique_ptr<orb::services::Sandbox> sandbox;
#endif
};

Session::Session(Options options)
    : options_(std::move(options)),
      screen_(Screen::ConsoleLayout()),
      sandbox_(std::make_unique<SandboxHolder>()) {}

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

    if (!options_.discoveryUrl.empty()) {
        for (const EnvTarget& target : kConsoleEnvs)
            Settings::Instance().Set(target.discoveryKey, options_.discoveryUrl);
        target_ = "discovery at " + options_.discoveryUrl;
    } else if (HasConfiguredDiscovery()) {
        target_ = "discovery at";
        for (const EnvTarget& target : kConsoleEnvs) {
            const std::string url = Settings::Instance().Get(target.discoveryKey);
            target_ += std::string(" ") + target.env + "=" + (url.empty() ? "(template)" : url);
        }
    } else {
#ifdef ORB_DEMO_HAS_SANDBOX
        try {
            const std::string configFile = ConsoleSettings::Get(ConsoleSettings::SandboxConfig);
            orb::services::SandboxConfig config = configFile.empty()
                                                      ? orb::services::SandboxConfig::Default()
                                                      : orb::services::SandboxConfig::FromFile(configFile);
            const std::string db = ConsoleSettings::Get(ConsoleSettings::SandboxDb);
            if (!db.empty()) config.db_path = db;
            config.port = 0;
            sandbox_->sandbox = std::make_unique<orb::services::Sandbox>(std::move(config));
            sandbox_->sandbox->Start();
        } catch (const std::exception& e) {
            sandbox_->sandbox.reset();
            return fail(std::string("the services sandbox did not start: ") + e.what());
        }
        for (const EnvTarget& target : kConsoleEnvs) {
            Settings::Instance().Set(target.discoveryKey, sandbox_->sandbox->DiscoveryUrl(target.env));
        }
        target_ = "services sandbox on " + sandbox_->sandbox->BaseUrl();
#else
        return fail("this build has no services sandbox: name a discovery service with --discovery URL");
#endif
    }

    Engine::Startup();
    // The SDK facade exists before the log host may read its tokens.
    (void)V3SDKManager::Manager();
    main_ = std::make_unique<Main>(screen_);
    host_->SetSecretsProvider([] { return Main::Secrets(); }, std::this_thread::get_id());
    main_->Start();
    started_ = true;
    return true;
}

void Session::Stop() {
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
