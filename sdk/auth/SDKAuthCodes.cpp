// Result codes and the debug logger of the account module.
#include <orb/auth/SDKAuth.h>
#include <orb/platform/Log.h>

namespace ORB {

// Gives the enumerator's name letter for letter, its spelling included, so the text can be
// searched for in the code. The switch has no default on purpose of the check it allows: compilers
// that warn about unhandled enumerators can then point here when a code is added. A new code needs
// its own case, or it is shown as a number.
std::string SDKAuth::ToString(AuthV3CallbackCode code) {
    using C = AuthV3CallbackCode;
    switch (code) {
        case C::AUTH_SUCCESS:
            return "AUTH_SUCCESS";
        case C::AUTH_UNKNOWN_ERROR:
            return "AUTH_UNKNOWN_ERROR";
        case C::AUTH_MISSING_PARAMTERS:
            return "AUTH_MISSING_PARAMTERS";
        case C::AUTH_EMPTY_CHARACTER:
            return "AUTH_EMPTY_CHARACTER";
        case C::AUTH_HAS_CHARACTER:
            return "AUTH_HAS_CHARACTER";
        case C::AUTH_USER_CANCEL:
            return "AUTH_USER_CANCEL";
        case C::AUTH_SET_CHARACTER_SUCCESS:
            return "AUTH_SET_CHARACTER_SUCCESS";
        case C::AUTH_SET_CHARACTER_ERROR:
            return "AUTH_SET_CHARACTER_ERROR";
        case C::AUTH_DEVICE_BANNED_ERROR:
            return "AUTH_DEVICE_BANNED_ERROR";
        case C::AUTH_ACCOUNT_BANNED_ERROR:
            return "AUTH_ACCOUNT_BANNED_ERROR";
        case C::AUTH_BIND_ACCOUNT_THIRD_CHANNEL_INIT_ERROR:
            return "AUTH_BIND_ACCOUNT_THIRD_CHANNEL_INIT_ERROR";
        case C::AUTH_BIND_ACCOUNT_THIRD_CHANNEL_LOGIN_ERROR:
            return "AUTH_BIND_ACCOUNT_THIRD_CHANNEL_LOGIN_ERROR";
        case C::AUTH_BIND_ACCOUNT_THIRD_CHANNEL_AUTHORIZE_PARAMETER_ERROR:
            return "AUTH_BIND_ACCOUNT_THIRD_CHANNEL_AUTHORIZE_PARAMETER_ERROR";
        case C::AUTH_BIND_ACCOUNT_THIRD_CHANNEL_AUTHORIZE_ERROR:
            return "AUTH_BIND_ACCOUNT_THIRD_CHANNEL_AUTHORIZE_ERROR";
        case C::AUTHBIND_ACCOUNT_THIRD_CHANNEL_AUTHORIZE_JSON_ERROR:
            return "AUTHBIND_ACCOUNT_THIRD_CHANNEL_AUTHORIZE_JSON_ERROR";
        case C::AUTHBIND_ACCOUNT_THIRD_CHANNEL_JWT_ERROR:
            return "AUTHBIND_ACCOUNT_THIRD_CHANNEL_JWT_ERROR";
        case C::AUTH_BIND_ACCOUNT_THIRD_CHANNEL_GET_CHARACTER_LIST_ERROR:
            return "AUTH_BIND_ACCOUNT_THIRD_CHANNEL_GET_CHARACTER_LIST_ERROR";
        case C::AUTH_BIND_ACCOUNT_THIRD_CHANNEL_HAS_CHARACTERS:
            return "AUTH_BIND_ACCOUNT_THIRD_CHANNEL_HAS_CHARACTERS";
        case C::AUTH_BIND_ACCOUNT_THIRD_CHANNEL_BIND_ERROR:
            return "AUTH_BIND_ACCOUNT_THIRD_CHANNEL_BIND_ERROR";
    }
    // Reached only by a value without a case above, for example one cast from an integer; the
    // caller then gets its decimal digits instead of a name.
    return std::to_string(static_cast<std::int32_t>(code));
}

// Writes only while isDebug is set. The caller builds the message before this test, so text that
// must not be shown in full has to be masked by the caller.
void SDKAuth::D::Log(const std::string& message) {
    if (isDebug) ORB::Log::Info("[SDKAuth] : " + message);
}

// Depends on isDebug as well, so a failure must also be reported through the callback: the log
// alone may stay silent.
void SDKAuth::D::Error(const std::string& message) {
    if (isDebug) ORB::Log::Error("[SDKAuth] : " + message);
}

}  // namespace ORB
