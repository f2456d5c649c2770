#pragma once
// One run of the console: the log host, the settings, the discovery target
// (the in-process services sandbox unless another service is named), the store
// (the sandbox store, selling the sandbox's products and signing with its store key,
// with the console's purchase sheet), the demo pay token, the SDK's start-up and the
// console itself. The window and the scripted mode share it.
#include <chrono>
#include <memory>
#include <string>

#include "console/ConsoleHost.h"
#include "console/Main.h"
#include "console/Options.h"
#include "console/Screen.h"
#include "console/StoreSheet.h"

#ifdef ORB_DEMO_HAS_SANDBOX
namespace orb::services {
class Sandbox;
}
#endif

namespace ORB::Demo {

// Exit status of orb-demo.
enum ExitCode : int {
    kExitOk = 0,
    kExitStepFailed = 1,
    kExitUsage = 2,
    kExitStartup = 3,   // settings file, sandbox
    kExitNoWindow = 4,  // no display to open the window on
};

class Session {
  public:
    explicit Session(Options options);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // false with the reason in *error when the run cannot start.
    bool Start(std::string* error);
    // Engine::Quit(), then the sandbox stops. Idempotent; the destructor calls it.
    void Stop();

    const Options& options() const { return options_; }
    Screen& screen() { return screen_; }
    Main& main() { return *main_; }
    ConsoleHost& host() { return *host_; }
    // Where discovery goes, for the status line ("services sandbox on http://127.0.0.1:PORT").
    const std::string& Target() const { return target_; }
    // The purchase sheet of the sandbox store; null when the store is not a sandbox store.
    StoreSheet* sheet() { return sheet_attached_ ? sheet_.get() : nullptr; }
#ifdef ORB_DEMO_HAS_SANDBOX
    // The in-process services sandbox; null when discovery goes elsewhere.
    orb::services::Sandbox* sandbox();
#endif
    std::chrono::milliseconds StepTimeout() const;
    // The script's buy gate (ScriptRunner::SetBuyGate): "" when the sandbox store owns no
    // purchase of the console's product that still waits for the pay service.
    std::string BuyBlocker() const;

  private:
    struct SandboxHolder;

    Options options_;
    Screen screen_;
    std::shared_ptr<ConsoleHost> host_;
    std::unique_ptr<SandboxHolder> sandbox_;
    std::unique_ptr<Main> main_;
    std::unique_ptr<StoreSheet> sheet_;
    bool sheet_attached_ = false;
    std::string target_;
    bool started_ = false;
};

// Scripted mode without a window: the log on stdout, the outcome on stderr.
// Returns the exit status.
int RunHeadless(const Options& options);

}  // namespace ORB::Demo
