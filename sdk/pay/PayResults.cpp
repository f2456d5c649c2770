// Names of the typed pay outcomes, and the service codes read from their texts.
#include <orb/pay/PayResults.h>
#include <orb/pay/PayServiceCode.h>

namespace ORB {

namespace {

// One row serves both directions: text to code when parsing, code to name when printing.
struct CodeName {
    const char* text;
    PayServiceCode code;
    const char* name;
};

// NoAnswer and Other have no row because neither stands for a single service text; the two
// functions below deal with them outside their loops.
const CodeName kCodes[] = {
    {"0", PayServiceCode::Accepted, "Accepted"},
    {"5001", PayServiceCode::UnpaidOrder, "UnpaidOrder"},
    {"5002", PayServiceCode::UnknownProduct, "UnknownProduct"},
    {"5003", PayServiceCode::UnknownOrder, "UnknownOrder"},
    {"5004", PayServiceCode::NotConfirmed, "NotConfirmed"},
    {"5005", PayServiceCode::SignatureRefused, "SignatureRefused"},
    {"5006", PayServiceCode::PurchaseMismatch, "PurchaseMismatch"},
    {"5007", PayServiceCode::PurchaseCancelled, "PurchaseCancelled"},
    {"5009", PayServiceCode::InvalidPurchaseData, "InvalidPurchaseData"},
};

}  // namespace

PayServiceCode ParsePayServiceCode(const std::string& code) {
    // Tested before the table, since an empty text or "-1" would otherwise fall through to Other.
    if (code.empty() || code == "-1") return PayServiceCode::NoAnswer;
    for (const CodeName& c : kCodes)
        if (code == c.text) return c.code;
    // The match is on the exact text, so a code without a row, such as "5008", ends here, and so
    // would "05001".
    return PayServiceCode::Other;
}

std::string ToString(PayServiceCode code) {
    // Without this test NoAnswer, having no row, would print as "Other".
    if (code == PayServiceCode::NoAnswer) return "NoAnswer";
    for (const CodeName& c : kCodes)
        if (code == c.code) return c.name;
    return "Other";
}

bool IsFinal(PayServiceCode code) {
    return code == PayServiceCode::Accepted;
}

std::string ToString(BuyItemReason reason) {
    // There is no default label, so a compiler that checks enum switches can point out a reason
    // added without a name. Other leaves the switch and shares the final return with any value
    // that has no case.
    switch (reason) {
        case BuyItemReason::Purchased:
            return "Purchased";
        case BuyItemReason::Pending:
            return "Pending";
        case BuyItemReason::Cancelled:
            return "Cancelled";
        case BuyItemReason::StoreRefused:
            return "StoreRefused";
        case BuyItemReason::ServiceRefused:
            return "ServiceRefused";
        case BuyItemReason::NetworkFailure:
            return "NetworkFailure";
        case BuyItemReason::OrderCheckFailed:
            return "OrderCheckFailed";
        case BuyItemReason::NoStoreChannel:
            return "NoStoreChannel";
        case BuyItemReason::Other:
            break;
    }
    return "Other";
}

std::string ToString(NetworkFailure failure) {
    switch (failure) {
        case NetworkFailure::None:
            return "None";
        case NetworkFailure::Connect:
            return "Connect";
        case NetworkFailure::TimeOut:
            return "TimeOut";
        case NetworkFailure::Tls:
            return "Tls";
        case NetworkFailure::HttpStatus:
            return "HttpStatus";
        case NetworkFailure::Transfer:
            return "Transfer";
        case NetworkFailure::Aborted:
            return "Aborted";
    }
    // Each case above returns, so only a value without a case gets here.
    return "None";
}

}  // namespace ORB
