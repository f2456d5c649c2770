/*
 * Converts the purchase record to and from keyed text and compares two records, each time by
 * walking one table of key and member pointer. A member without a row there would be dropped by
 * the conversions and ignored by the comparison.
 */
#include <orb/pay/BuyItemInfo.h>

#include <stdexcept>

namespace ORB {
namespace {

// One table of the record's keys and fields keeps both conversions in step.
struct Field {
    const char* key;
    std::string BuyItemInfo::*member;
};

constexpr Field kFields[] = {
    {"ClientID", &BuyItemInfo::ClientID},       {"AccountID", &BuyItemInfo::AccountID},
    {"ServerID", &BuyItemInfo::ServerID},       {"Provider", &BuyItemInfo::Provider},
    {"PayToken", &BuyItemInfo::PayToken},       {"ProductID", &BuyItemInfo::ProductID},
    {"Quantity", &BuyItemInfo::Quantity},       {"CPProduct", &BuyItemInfo::CPProduct},
    {"CharacterID", &BuyItemInfo::CharacterID}, {"ExtensionInfo", &BuyItemInfo::ExtensionInfo},
};

}  // namespace

StringMap BuyItemInfo::DictFromBuyItemInfo(const BuyItemInfo& Info) {
    StringMap dict;
    for (const Field& f : kFields) dict.Set(f.key, Info.*f.member);
    return dict;
}

// Extra keys are ignored. The first missing one in table order throws: without both "ServerID" and
// "PayToken", the message names "ServerID". The record is built locally, so the caller never gets
// a half-filled one.
BuyItemInfo BuyItemInfo::DictToBuyItemInfo(const StringMap& Data) {
    BuyItemInfo info;
    for (const Field& f : kFields) {
        const std::string* value = Data.Find(f.key);
        if (!value) throw std::out_of_range(std::string("The given key '") + f.key + "' was not present.");
        info.*f.member = *value;
    }
    return info;
}

// Here a missing or unsuitable member is left to MemberTextOrThrow() to judge.
BuyItemInfo BuyItemInfo::DictToBuyItemInfo(const Json* Data) {
    BuyItemInfo info;
    for (const Field& f : kFields) info.*f.member = JsonUtil::MemberTextOrThrow(Data, f.key);
    return info;
}

bool BuyItemInfo::operator==(const BuyItemInfo& o) const {
    for (const Field& f : kFields)
        if (this->*f.member != o.*f.member) return false;
    return true;
}

}  // namespace ORB
