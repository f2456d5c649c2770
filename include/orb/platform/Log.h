#pragma once
/// @file
/// The SDK's log, written through the host's log sink.
#include <string>

#include <orb/platform/Host.h>

namespace ORB::Log {

/// An information line, to the host's log.
void Info(const std::string& line);
/// A warning line.
void Warning(const std::string& line);
/// An error line.
void Error(const std::string& line);
/// A line at level.
void Write(Platform::LogLevel level, const std::string& line);

}  // namespace ORB::Log
