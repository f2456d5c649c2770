/*
 * Builds log text for caught errors from the exception's type name and its what() message.
 */
#include "sdk/core/ErrorText.h"

#include <cstdlib>
#include <memory>
#include <typeinfo>

#if defined(__GNUC__) || defined(__clang__)
#include <cxxabi.h>
#endif

namespace ORB::Core {
namespace {

std::string TypeName(const std::type_info& type) {
#if defined(__GNUC__) || defined(__clang__)
    int status = 0;
    // __cxa_demangle returns memory from malloc, so std::free has to release it.
    std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                                std::free);
    // If demangling fails, the raw type name is used.
    if (status == 0 && name) return name.get();
#endif
    return type.name();
}

}  // namespace

std::string ErrorText(const std::exception& e) {
    // std::exception is polymorphic, so typeid on the reference gives the thrown type, not the
    // base.
    return TypeName(typeid(e)) + ": " + e.what();
}

std::string UnknownErrorText() {
    return "unknown exception: not a std::exception";
}

}  // namespace ORB::Core
