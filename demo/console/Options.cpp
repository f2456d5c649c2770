/*
 * Turns the command line into an Options value, or into nothing plus an error text. ParseOptions
 * walks the arguments once, hands a step list to ParseScript and numbers to the two small parsers,
 * and lets a repeated option overwrite the earlier one. Rules that involve two options are checked
 * after the loop, so the order on the command line does not matter for them. The first problem
 * found ends the parsing, and the error pointer may be null.
 */
#include "console/Options.h"

#include <cstdlib>
#include <sstream>

namespace ORB::Demo {

// The names are those ParseScript accepts and those Main puts into StepResult::step, so the three
// places have to change together.
std::string StepName(ScriptStep step) {
    switch (step) {
        case ScriptStep::Init:
            return "init";
        case ScriptStep::Login:
            return "login";
        case ScriptStep::Character:
            return "character";
        case ScriptStep::PayInit:
            return "payinit";
        case ScriptStep::Buy:
            return "buy";
    }
    return "?";
}

std::optional<std::vector<ScriptStep>> ParseScript(const std::string& list, std::string* error) {
    std::vector<ScriptStep> steps;
    std::stringstream in(list);
    std::string name;
    while (std::getline(in, name, ',')) {
        if (name == "init") {
            steps.push_back(ScriptStep::Init);
        } else if (name == "login") {
            steps.push_back(ScriptStep::Login);
        } else if (name == "character") {
            steps.push_back(ScriptStep::Character);
        } else if (name == "payinit") {
            steps.push_back(ScriptStep::PayInit);
        } else if (name == "buy") {
            steps.push_back(ScriptStep::Buy);
        } else {
            if (error)
                *error = "unknown script step \"" + name + "\" (steps: init, login, character, payinit, buy)";
            return std::nullopt;
        }
    }
    // std::getline yields no last field after a closing comma, so "init," gives just one step and
    // needs the test on the last character. An empty list gives no steps at all. A gap in the
    // middle, as in "init,,buy", has already failed above as an unknown step.
    if (steps.empty() || (!list.empty() && list.back() == ',')) {
        if (error) *error = "empty script step in \"" + list + "\"";
        return std::nullopt;
    }
    return steps;
}

namespace {

bool ParseInt(const std::string& text, int* out) {
    if (text.empty()) return false;
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    // The end pointer must have reached the terminator, so "12x" fails, and so does a text without
    // digits. Overflowing numbers come back from strtol as its limits and fall outside 0 to 1000.
    if (*end != '\0' || value < 0 || value > 1000) return false;
    *out = static_cast<int>(value);
    return true;
}

bool ParseSeconds(const std::string& text, double* out) {
    if (text.empty()) return false;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // Written as !(value > 0) so that "nan", which strtod accepts, is refused too; "inf" fails the
    // upper bound of 86400.
    if (*end != '\0' || !(value > 0) || value > 86400) return false;
    *out = value;
    return true;
}

}  // namespace

std::optional<Options> ParseOptions(const std::vector<std::string>& args, std::string* error) {
    Options options;
    // The returned nullopt converts to the function's empty result, so setting the message and
    // leaving fit in one statement.
    auto fail = [error](const std::string& why) {
        if (error) *error = why;
        return std::nullopt;
    };
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Takes the next argument whatever it looks like and moves i past it: in "--settings
        // --gui" the file name is "--gui" and no window is asked for. Nothing is moved when the
        // list is at its end.
        auto value = [&](std::string* out) {
            if (i + 1 >= args.size()) return false;
            *out = args[++i];
            return true;
        };
        std::string v;
        if (arg == "-h" || arg == "--help") {
            options.help = true;
        } else if (arg == "--gui") {
            options.gui = true;
        } else if (arg == "--script") {
            if (!value(&v)) return fail("--script needs a list of steps");
            // On failure ParseScript has already written its own message, so fail is not used
            // here.
            auto steps = ParseScript(v, error);
            if (!steps) return std::nullopt;
            options.hasScript = true;
            options.script = *steps;
        } else if (arg == "--env") {
            int index = 0;
            if (!value(&v) || !ParseInt(v, &index))
                return fail("--env needs a drop-down index (0 dev, 1 beta)");
            options.envIndex = index;
        } else if (arg == "--screenshot") {
            if (!value(&v) || v.empty()) return fail("--screenshot needs a file name");
            options.screenshot = v;
        } else if (arg == "--discovery") {
            if (!value(&v) || v.empty()) return fail("--discovery needs a URL");
            options.discoveryUrl = v;
        } else if (arg == "--settings") {
            if (!value(&v) || v.empty()) return fail("--settings needs a file name");
            options.settingsFile = v;
        } else if (arg == "--store") {
            // A missing value and an unknown word both end as an empty choice and share one
            // message.
            const auto choice = value(&v) ? ParseStoreChoice(v) : std::nullopt;
            if (!choice) return fail("--store needs approve, cancel, pending or hold");
            options.store = choice;
        } else if (arg == "--timeout") {
            double seconds = 0;
            if (!value(&v) || !ParseSeconds(v, &seconds)) return fail("--timeout needs a number of seconds");
            options.timeoutSeconds = seconds;
        } else {
            return fail("unknown option \"" + arg + "\"");
        }
    }
    if (!options.screenshot.empty() && !options.Windowed()) {
        return fail("--screenshot needs the window (--gui)");
    }
    // An empty store compares unequal to Hold, so this test concerns only a choice that has been
    // set.
    if (options.store == StoreChoice::Hold && !options.Windowed()) {
        return fail("--store hold keeps the sheet open in the window: it needs --gui");
    }
    return options;
}

std::string Usage() {
    return "usage: orb-demo [--script init,login,character,payinit,buy] [--store CHOICE] [--env N] [--gui]\n"
           "                [--screenshot FILE.png] [--discovery URL] [--settings FILE] [--timeout SECONDS]\n"
           "\n"
           "  (no option)        the console window\n"
           "  --script STEPS     run the steps one after another, each waiting for its callback;\n"
           "                     without --gui no window is opened and the log goes to stdout.\n"
           "                     Exit status 0 only when every step succeeded.\n"
           "  --store CHOICE     how a script answers the store's purchase sheet: approve (default),\n"
           "                     cancel, pending (completes after console_store_pending_seconds), or\n"
           "                     hold (the sheet stays open; with --screenshot the picture shows it)\n"
           "  --env N            select drop-down index N first (0 dev, any other beta; default 1)\n"
           "  --gui              play the script in the window\n"
           "  --screenshot FILE  save a PNG of the window when the script has finished (with\n"
           "                     --store hold: once the purchase sheet is open)\n"
           "  --discovery URL    discovery base URL of both environments; no sandbox is started\n"
           "                     (ORB_DISCOVERY_URL_DEV / ORB_DISCOVERY_URL_BETA do the same per "
           "environment)\n"
           "  --settings FILE    an ORB settings file (JSON object of key -> text)\n"
           "  --timeout SECONDS  longest wait of one step (setting console_step_timeout, default 30)\n";
}

}  // namespace ORB::Demo
