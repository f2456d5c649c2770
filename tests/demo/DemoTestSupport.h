#pragma once
// Helpers of the demo console's tests: a scratch folder for the SDK's files and
// running orb-demo as a child process.
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <orb/platform/Settings.h>

#include "console/Main.h"
#include "platform/billing/BillingTesting.h"
#include "sdk/pay/PayInternal.h"
#include "sdk/pay/gplay/SDKPayGplayProxy.h"

namespace DemoTest {

// The payment side as a new process finds it: no store set, a Google Play proxy that
// never connected, no pay state, no pay token read yet.
inline void FreshPayState() {
    ORB::Demo::Main::SetPayToken("");
    ORB::SDKPayGplayProxy::ResetForTesting();
    ORB::Internal::ResetPayStateForTesting();
    ORB::Platform::Billing::ResetBackendForTesting();
}

// A fresh folder, removed with everything in it at the end of the test.
class ScratchDir {
  public:
    ScratchDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "orb-demo-test-XXXXXX").string();
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        if (mkdtemp(buffer.data())) path_ = buffer.data();
    }
    ~ScratchDir() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

struct RunResult {
    int status = -1;     // exit status, -1 when the child did not exit normally
    std::string output;  // stdout and stderr together
};

// Runs a shell command line; its stdout and stderr are captured together.
inline RunResult RunCommand(const std::string& command) {
    RunResult result;
    std::FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return result;
    std::array<char, 4096> chunk{};
    std::size_t n = 0;
    while ((n = std::fread(chunk.data(), 1, chunk.size(), pipe)) > 0) result.output.append(chunk.data(), n);
    const int raw = pclose(pipe);
    if (raw != -1 && WIFEXITED(raw)) result.status = WEXITSTATUS(raw);
    return result;
}

inline std::string Quote(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    return out + "'";
}

// Lines of a text, without their line feeds.
inline std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

}  // namespace DemoTest
