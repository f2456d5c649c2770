#pragma once
// The SDK's log, written through the host's log sink.
#include <string>

#include <orb/platform/Host.h>

namespace ORB::Log {

void Info(const std::string& line);
void Warning(const std::string& line);
void Error(const std::string& line);
void Write(Platform::LogLevel level, const std::string& line);

}  // namespace ORB::Log
