// The SDK log, written through the current host.
#include <orb/platform/Log.h>

namespace ORB::Log {

void Write(Platform::LogLevel level, const std::string& line) {
    try {
        Platform::CurrentHost()->Log(level, line);
    } catch (...) {
        // A failing log sink must not turn a log line into an error of the caller.
    }
}

void Info(const std::string& line) {
    Write(Platform::LogLevel::Info, line);
}
void Warning(const std::string& line) {
    Write(Platform::LogLevel::Warning, line);
}
void Error(const std::string& line) {
    Write(Platform::LogLevel::Error, line);
}

}  // namespace ORB::Log
