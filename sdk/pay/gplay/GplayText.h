#pragma once
// The texts the Google Play proxy builds from a store purchase: the completed-payment
// record, its JSON form, the signature escaping and the verification payload.
#include <string>

#include <orb/platform/Billing.h>
#include <orb/platform/Json.h>

#include "sdk/pay/gplay/PayFileFormat.h"

namespace ORB::Gplay {

// The ten record keys, in record order.
extern const char* const kRecordKeys[10];

// URL escaping of a store signature: space as "+", the reserved and non-printable
// bytes as "%" + two lower-case hex digits.
std::string EscapeSignature(const std::string& text);

// The record of one store purchase.
PayRecord MakeRecord(const Platform::Billing::Purchase& purchase);

// Lookup in a record; "" when the key is missing.
std::string Get(const PayRecord& record, const std::string& key);
void Set(PayRecord& record, const std::string& key, const std::string& value);

// The record's JSON text: its ten keys in order (any other key left out).
std::string RecordJson(const PayRecord& record);

// The Base64 verification payload for a record's JSON text; "" for an empty text.
// Values that come from the game or the service are escaped, so none can add a field.
std::string CreatePayloadText(const std::string& jsonParam);

// The obfuscated account id of a purchase: account|character|server.
std::string ObfuscatedAccountId(const std::string& accountId, const std::string& characterId,
                                const std::string& serverId);

}  // namespace ORB::Gplay
