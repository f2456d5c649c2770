#pragma once
// The full text of a caught error as the SDK logs and reports it: "<type>: <message>".
#include <exception>
#include <string>

namespace ORB::Core {

std::string ErrorText(const std::exception& e);
// For a catch (...) of something that is not a std::exception.
std::string UnknownErrorText();

}  // namespace ORB::Core
