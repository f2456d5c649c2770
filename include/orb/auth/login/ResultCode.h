#pragma once
#include <cstdint>
#include <string>

namespace ORB::Login {

/// What a platform proxy reports. Callers treat anything but OK as a failure.
enum class ResultCode : std::int32_t {
    OK = 1,
    Error = 2,
};

/// The member name ("OK", "Error"), or the decimal value when it names no member.
std::string ToString(ResultCode code);

}  // namespace ORB::Login
