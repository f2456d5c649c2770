#pragma once
// The console's command line.
#include <optional>
#include <string>
#include <vector>

#include "console/StoreSheet.h"

namespace ORB::Demo {

enum class ScriptStep { Init, Login, Character, PayInit, Buy };

// "init", "login", "character", "payinit", "buy".
std::string StepName(ScriptStep step);
// Comma-separated step names; absent (with the reason in *error) for an unknown or empty step.
std::optional<std::vector<ScriptStep>> ParseScript(const std::string& list, std::string* error);

struct Options {
    bool help = false;
    bool gui = false;                      // --gui: the window even with --script
    bool hasScript = false;                // --script given
    std::vector<ScriptStep> script;        // --script init,login,character
    std::optional<int> envIndex;           // --env N: drop-down index chosen before the script
    std::string screenshot;                // --screenshot FILE.png
    std::string discoveryUrl;              // --discovery URL: no in-process sandbox
    std::string settingsFile;              // --settings FILE: an ORB settings file
    std::optional<double> timeoutSeconds;  // --timeout S: longest wait per step
    // --store CHOICE: how a script answers the store's purchase sheet (approve when absent).
    std::optional<StoreChoice> store;

    // The window is shown unless a script runs without --gui.
    bool Windowed() const { return gui || !hasScript; }
};

// Absent (with the reason in *error) for an unknown option or a bad value.
std::optional<Options> ParseOptions(const std::vector<std::string>& args, std::string* error);
std::string Usage();

}  // namespace ORB::Demo
