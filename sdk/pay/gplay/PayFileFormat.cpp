#include "sdk/pay/gplay/PayFileFormat.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "sdk/pay/gplay/NrbfReader.h"

namespace ORB::Gplay {
namespace {

using Nrbf::Graph;
using Nrbf::Object;
using Nrbf::Value;

// ---------------------------------------------------------------- names

// The identity BinaryFormatter gives the system library's types on every .NET flavour.
const std::string kMscorlib = "mscorlib, Version=4.0.0.0, Culture=neutral, PublicKeyToken=b77a5c561934e089";
const std::string kStringArg = "[System.String, " + kMscorlib + "]";
const std::string kDictionaryName =
    "System.Collections.Generic.Dictionary`2[" + kStringArg + "," + kStringArg + "]";
const std::string kDictionaryArrayName = kDictionaryName + "[]";
const std::string kListName =
    "System.Collections.Generic.List`1[[" + kDictionaryName + ", " + kMscorlib + "]]";
const std::string kComparerName = "System.Collections.Generic.GenericEqualityComparer`1[" + kStringArg + "]";
const std::string kPairName =
    "System.Collections.Generic.KeyValuePair`2[" + kStringArg + "," + kStringArg + "]";
const std::string kPairArrayName = kPairName + "[]";

// The same names with the assembly identities removed, as the reader compares them.
const std::string kListType =
    "System.Collections.Generic.List`1[[System.Collections.Generic.Dictionary`2[[System.String],[System."
    "String]]]]";
const std::string kDictionaryType =
    "System.Collections.Generic.Dictionary`2[[System.String],[System.String]]";
const std::string kPairType = "System.Collections.Generic.KeyValuePair`2[[System.String],[System.String]]";

// Decoded records may share strings by reference, so their size is not bounded by the
// input's; this bounds it (with room for files that share long texts) so that a few
// kilobytes of references cannot ask for megabytes, and kMaxPayFileDecodedBytes bounds it
// for every file.
constexpr std::size_t kMaxExpansion = 256;
constexpr std::size_t kExpansionAllowance = 64 * 1024;
constexpr std::size_t kPairOverhead = sizeof(std::pair<std::string, std::string>);
// Objects and array slots a record takes in the stream: a dictionary, its pair array, a
// pair and a slot per key, a string per value, its list slot; room to spare.
constexpr std::size_t kStreamItemsPerRecord = 64;
constexpr std::size_t kMaxStreamItems = kMaxPayFileRecords * kStreamItemsPerRecord;

const char* const kOverBounds = "over bounds: ";

// ---------------------------------------------------------------- reading

// The members the reader looks up by name.
enum Field : std::size_t {
    kItems,
    kSize,
    kVersion,
    kComparer,
    kHashSize,
    kKeyValuePairs,
    kKey,
    kValue,
    kFieldCount
};
constexpr std::array<const char*, kFieldCount> kFieldNames = {
    "_items", "_size", "Version", "Comparer", "HashSize", "KeyValuePairs", "key", "value"};
using FieldIndex = std::array<std::size_t, kFieldCount>;
constexpr std::size_t kNoMember = static_cast<std::size_t>(-1);

class ListReader {
  public:
    ListReader(const Graph& graph, std::size_t inputSize)
        : graph_(graph),
          budget_(std::min(kMaxPayFileDecodedBytes, inputSize * kMaxExpansion + kExpansionAllowance)) {
        // Every pair names its class; normalising each layout once keeps that cheap.
        // A dictionary listed many times is looked at many times: its member positions are
        // found once per layout, not once per look.
        layoutTypes_.reserve(graph.layouts.size());
        layoutFields_.reserve(graph.layouts.size());
        for (const auto& layout : graph.layouts) {
            layoutTypes_.push_back(Nrbf::NormalizeTypeName(layout.name));
            FieldIndex fields;
            fields.fill(kNoMember);
            for (std::size_t i = layout.memberNames.size(); i-- > 0;)
                for (std::size_t f = 0; f < kFieldNames.size(); ++f)
                    if (layout.memberNames[i] == kFieldNames[f]) fields[f] = i;
            layoutFields_.push_back(fields);
        }
    }

    PayFileParse Read() {
        PayFileParse result;
        const Object* root = graph_.Find(graph_.rootId);
        if (!IsClass(root, kListType)) {
            result.error = "another type: " + Describe(root);
            return result;
        }
        if (!ReadList(*root, result)) {
            result.records.clear();
            result.nullElements.clear();
            result.nullValues.clear();
            result.error = (overBounds_ ? kOverBounds : "unusable list: ") + error_;
            return result;
        }
        result.ok = true;
        return result;
    }

  private:
    bool Fail(const std::string& why) {
        error_ = why;
        return false;
    }

    bool OverBounds(const std::string& why) {
        overBounds_ = true;
        return Fail(why);
    }

    std::string Describe(const Object* o) const {
        if (!o) return "nothing";
        switch (o->kind) {
            case Object::String:
                return "System.String";
            case Object::Class:
                return ShortName(graph_.layouts[o->layout].name);
            case Object::Array:
                if (o->element.binaryType == Nrbf::kSystemClass || o->element.binaryType == Nrbf::kClass)
                    return ShortName(o->element.className) + "[]";
                return "an array";
        }
        return "unknown";
    }

    static std::string ShortName(const std::string& name) {
        std::string shortName = Nrbf::NormalizeTypeName(name);
        return shortName.empty() ? name : shortName;
    }

    bool IsClass(const Object* o, const std::string& normalizedName) const {
        if (!o || o->kind != Object::Class) return false;
        return graph_.layouts[o->layout].systemLibrary && layoutTypes_[o->layout] == normalizedName;
    }

    // A single-dimension, zero-based array whose elements are of that class.
    bool IsArrayOf(const Object* o, const std::string& normalizedElement) const {
        if (!o || o->kind != Object::Array || o->arrayRecord != Nrbf::kBinaryArray ||
            o->arrayType != Nrbf::kArraySingle || o->rank != 1)
            return false;
        if (o->element.binaryType != Nrbf::kSystemClass && o->element.binaryType != Nrbf::kClass)
            return false;
        if (!o->element.systemLibrary) return false;
        return Nrbf::NormalizeTypeName(o->element.className) == normalizedElement;
    }

    // The member with that name; members are matched by name, in any order (the first of
    // two equal names).
    const Value* Member(const Object& o, Field field) const {
        const std::size_t i = layoutFields_[o.layout][field];
        return i == kNoMember ? nullptr : &o.members[i];
    }

    bool Int32Member(const Object& o, Field field, std::int64_t& out) {
        const char* name = kFieldNames[field];
        const Value* v = Member(o, field);
        if (!v) return Fail(std::string("member ") + name + " is missing");
        if (v->kind != Value::Primitive || v->primitiveType != Nrbf::kPrimitiveInt32)
            return Fail(std::string("member ") + name + " is not an Int32");
        out = v->number;
        return true;
    }

    bool ReadList(const Object& list, PayFileParse& out) {
        const Value* items = Member(list, kItems);
        std::int64_t size = 0;
        if (!items) return Fail("member _items is missing");
        if (!Int32Member(list, kSize, size)) return false;
        if (items->kind == Value::Null) {
            if (size != 0) return Fail("the list has no items array but a size");
            return true;
        }
        const Object* array = graph_.Resolve(*items);
        if (!IsArrayOf(array, kDictionaryType)) return Fail("_items is not an array of dictionaries");
        if (size < 0 || size > array->length) return Fail("_size does not fit the items array");
        if (static_cast<std::uint64_t>(size) > kMaxPayFileRecords)
            return OverBounds("the list has " + std::to_string(size) + " elements, more than " +
                              std::to_string(kMaxPayFileRecords));
        std::int64_t next = 0;  // the slot after the last one seen
        auto nullsUpTo = [&](std::int64_t end) {
            for (; next < end; ++next) out.nullElements.push_back(static_cast<std::size_t>(next));
        };
        for (const auto& [slot, element] : array->elements) {
            if (slot >= size) break;
            nullsUpTo(slot);
            next = slot + 1;
            // A null element has no record to give; skipping it keeps the others.
            if (element.kind == Value::Null) {
                out.nullElements.push_back(static_cast<std::size_t>(slot));
                continue;
            }
            const Object* dictionary = graph_.Resolve(element);
            if (!IsClass(dictionary, kDictionaryType))
                return Fail("list element " + std::to_string(slot) + " is not a dictionary");
            PayRecord record;
            if (!ReadDictionary(*dictionary, record, out.records.size(), out.nullValues)) return false;
            out.records.push_back(std::move(record));
        }
        nullsUpTo(size);
        return true;
    }

    bool ReadDictionary(const Object& dictionary, PayRecord& record, std::size_t recordIndex,
                        std::vector<std::pair<std::size_t, std::size_t>>& nullValues) {
        std::int64_t version = 0, hashSize = 0;
        if (!Int32Member(dictionary, kVersion, version) || !Int32Member(dictionary, kHashSize, hashSize))
            return false;
        if (!Member(dictionary, kComparer)) return Fail("member Comparer is missing");
        if (hashSize < 0) return Fail("negative HashSize");
        if (!Spend(sizeof(PayRecord))) return false;
        // BinaryFormatter rebuilds a dictionary without buckets as empty, pairs or not.
        if (hashSize == 0) return true;
        const Value* pairsValue = Member(dictionary, kKeyValuePairs);
        if (!pairsValue) return Fail("member KeyValuePairs is missing");
        const Object* pairs = graph_.Resolve(*pairsValue);
        if (!IsArrayOf(pairs, kPairType)) return Fail("KeyValuePairs is not an array of pairs");
        std::unordered_set<std::string_view> keys;
        std::int64_t expected = 0;
        for (const auto& [slot, element] : pairs->elements) {
            if (slot != expected) return Fail("a null key-value pair");
            ++expected;
            const Object* pair = graph_.Resolve(element);
            if (!IsClass(pair, kPairType)) return Fail("a key-value pair is not a KeyValuePair");
            const Value* key = Member(*pair, kKey);
            const Value* value = Member(*pair, kValue);
            if (!key || !value) return Fail("a key-value pair lacks its key or value");
            const Object* keyText = graph_.Resolve(*key);
            if (!keyText || keyText->kind != Object::String) return Fail("a key is null or not a string");
            std::string valueText;
            if (value->kind == Value::Null) {
                nullValues.emplace_back(recordIndex, record.size());
            } else {
                const Object* v = graph_.Resolve(*value);
                if (!v || v->kind != Object::String) return Fail("a value is not a string");
                valueText = v->text;
            }
            // Dictionary.Add refuses a second equal key, and so does BinaryFormatter.
            if (!keys.insert(keyText->text).second) return Fail("duplicate key \"" + keyText->text + "\"");
            if (!Spend(keyText->text.size() + valueText.size() + kPairOverhead)) return false;
            record.emplace_back(keyText->text, std::move(valueText));
        }
        if (expected != pairs->length) return Fail("a null key-value pair");
        return true;
    }

    bool Spend(std::size_t n) {
        if (n > budget_)
            return OverBounds("the records decode to more than " + std::to_string(budgetAtStart_) +
                              " bytes (texts shared by reference count at each use)");
        budget_ -= n;
        return true;
    }

    const Graph& graph_;
    std::vector<std::string> layoutTypes_;  // normalised names, by layout index
    std::vector<FieldIndex> layoutFields_;  // member positions, by layout index
    std::size_t budget_;
    const std::size_t budgetAtStart_ = budget_;
    bool overBounds_ = false;
    std::string error_;
};

// ---------------------------------------------------------------- writing

// U+FFFD for every maximal ill-formed subsequence, as a UTF-16 encoder replaces a lone
// surrogate: a .NET reader rejects the whole file for one bad byte.
std::string ValidUtf8(const std::string& s) {
    if (Nrbf::IsValidUtf8(s.data(), s.size())) return s;
    std::string out;
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t need = 0;  // continuation bytes the lead byte asks for
        unsigned char lo = 0x80, hi = 0xBF;
        if (c < 0x80) {
            out += s[i++];
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            need = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            need = 2;
            if (c == 0xE0) lo = 0xA0;
            if (c == 0xED) hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            need = 3;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;
        }
        std::size_t have = 0;
        while (have < need && i + 1 + have < s.size()) {
            const auto b = static_cast<unsigned char>(s[i + 1 + have]);
            if (have == 0 ? (b < lo || b > hi) : (b & 0xC0) != 0x80) break;
            ++have;
        }
        if (need > 0 && have == need) {
            out.append(s, i, need + 1);
        } else {
            out += "\xEF\xBF\xBD";
        }
        i += 1 + have;
    }
    return out;
}

// The bucket count a Dictionary has after count Add calls from empty.
bool IsPrime(std::int64_t n) {
    if (n % 2 == 0) return n == 2;
    for (std::int64_t d = 3; d * d <= n; d += 2)
        if (n % d == 0) return false;
    return true;
}

std::int64_t NextPrime(std::int64_t min) {
    static const std::int64_t kPrimes[] = {
        3,       7,       11,      17,      23,      29,     37,      47,      59,      71,      89,
        107,     131,     163,     197,     239,     293,    353,     431,     521,     631,     761,
        919,     1103,    1327,    1597,    1931,    2333,   2801,    3371,    4049,    4861,    5839,
        7013,    8419,    10103,   12143,   14591,   17519,  21023,   25229,   30293,   36353,   43627,
        52361,   62851,   75431,   90523,   108631,  130363, 156437,  187751,  225307,  270371,  324449,
        389357,  467237,  560689,  672827,  807403,  968897, 1162687, 1395263, 1674319, 2009191, 2411033,
        2893249, 3471899, 4166287, 4999559, 5999471, 7199369};
    for (std::int64_t p : kPrimes)
        if (p >= min) return p;
    for (std::int64_t i = min | 1; i < 0x7FFFFFFF; i += 2)
        if (IsPrime(i) && (i - 1) % 101 != 0) return i;
    return min;
}

std::int32_t HashSizeFor(std::size_t keys) {
    if (keys == 0) return 0;
    std::int64_t size = 3;
    while (size < static_cast<std::int64_t>(keys)) size = NextPrime(2 * size);
    return static_cast<std::int32_t>(size);
}

class ListWriter {
  public:
    std::string Write(const std::vector<PayRecord>& input) {
        std::vector<PayRecord> records;
        records.reserve(input.size());
        for (const auto& r : input) records.push_back(Clean(r));
        // Objects follow in the order their references were written: the list, its items
        // array, every dictionary, the comparer, then each dictionary's pair array.
        WriteList(records.size());
        WriteDictionaries(records);
        WritePairArrays(records);
        Byte(Nrbf::kMessageEnd);
        return std::move(out_);
    }

  private:
    // The header (the list is the root, object 1), the list and its items array, which
    // has room for the records as List.Add grows it (4, then doubling).
    void WriteList(std::size_t n) {
        std::size_t capacity = 0;
        if (n > 0) {
            capacity = 4;
            while (capacity < n) capacity *= 2;
        }
        Byte(Nrbf::kSerializedStreamHeader);
        const std::int32_t listId = ObjectId("list");
        I32(listId);
        I32(-1);
        I32(1);
        I32(0);

        Byte(Nrbf::kSystemClassWithMembersAndTypes);
        I32(listId);
        Lps(kListName);
        I32(3);
        Lps("_items");
        Lps("_size");
        Lps("_version");
        Byte(Nrbf::kSystemClass);
        Byte(Nrbf::kPrimitive);
        Byte(Nrbf::kPrimitive);
        Lps(kDictionaryArrayName);
        Byte(Nrbf::kPrimitiveInt32);
        Byte(Nrbf::kPrimitiveInt32);
        const std::int32_t itemsId = ObjectId("items");
        Reference(itemsId);
        I32(static_cast<std::int32_t>(n));
        I32(static_cast<std::int32_t>(n));  // _version: one Add per record

        ArrayHeader(itemsId, capacity, kDictionaryName);
        for (std::size_t i = 0; i < n; ++i) {
            dictionaryIds_.push_back(ObjectId("dictionary " + std::to_string(i)));
            Reference(dictionaryIds_.back());
        }
        Nulls(capacity - n);
    }

    // Every dictionary, then the one comparer they share.
    void WriteDictionaries(const std::vector<PayRecord>& records) {
        pairArrayIds_.assign(records.size(), 0);
        std::int32_t comparerId = 0;
        for (std::size_t i = 0; i < records.size(); ++i) comparerId = WriteDictionary(i, records[i].size());
        if (records.empty()) return;
        Byte(Nrbf::kSystemClassWithMembersAndTypes);
        I32(comparerId);
        Lps(kComparerName);
        I32(0);
    }

    // One dictionary: its class record the first time its shape (with or without pairs)
    // is written, a ClassWithId naming the first dictionary after that; then its members.
    // Gives the comparer's id.
    std::int32_t WriteDictionary(std::size_t i, std::size_t keys) {
        const std::size_t memberCount = keys == 0 ? 3 : 4;  // no buckets, no KeyValuePairs
        if (i > 0 && memberCount == firstDictionaryMembers_) {
            Byte(Nrbf::kClassWithId);
            I32(dictionaryIds_[i]);
            I32(firstDictionaryId_);
        } else {
            Byte(Nrbf::kSystemClassWithMembersAndTypes);
            I32(dictionaryIds_[i]);
            Lps(kDictionaryName);
            I32(static_cast<std::int32_t>(memberCount));
            Lps("Version");
            Lps("Comparer");
            Lps("HashSize");
            if (memberCount == 4) Lps("KeyValuePairs");
            Byte(Nrbf::kPrimitive);
            Byte(Nrbf::kSystemClass);
            Byte(Nrbf::kPrimitive);
            if (memberCount == 4) Byte(Nrbf::kSystemClass);
            Byte(Nrbf::kPrimitiveInt32);
            Lps(kComparerName);
            Byte(Nrbf::kPrimitiveInt32);
            if (memberCount == 4) Lps(kPairArrayName);
            if (i == 0) {
                firstDictionaryId_ = dictionaryIds_[i];
                firstDictionaryMembers_ = memberCount;
            }
        }
        I32(static_cast<std::int32_t>(keys));  // Version: one change per Add
        const std::int32_t comparerId = ObjectId("comparer");
        Reference(comparerId);
        I32(HashSizeFor(keys));
        if (memberCount == 4) {
            pairArrayIds_[i] = ObjectId("pairs " + std::to_string(i));
            Reference(pairArrayIds_[i]);
        }
        return comparerId;
    }

    // Each dictionary's pairs, structs written inline in its pair array.
    void WritePairArrays(const std::vector<PayRecord>& records) {
        for (std::size_t i = 0; i < records.size(); ++i) {
            if (records[i].empty()) continue;
            ArrayHeader(pairArrayIds_[i], records[i].size(), kPairName);
            for (const auto& [key, value] : records[i]) WritePair(key, value);
        }
    }

    // The first pair defines the KeyValuePair class; later ones name it.
    void WritePair(const std::string& key, const std::string& value) {
        const std::int32_t pairId = ValueTypeId();
        if (firstPairId_ == 0) {
            firstPairId_ = pairId;
            Byte(Nrbf::kSystemClassWithMembersAndTypes);
            I32(pairId);
            Lps(kPairName);
            I32(2);
            Lps("key");
            Lps("value");
            Byte(Nrbf::kString);
            Byte(Nrbf::kString);
        } else {
            Byte(Nrbf::kClassWithId);
            I32(pairId);
            I32(firstPairId_);
        }
        String(key);
        String(value);
    }

    // Later duplicates of a key overwrite the value in the first key's place, as
    // dictionary[key] = value does; the texts become valid UTF-8.
    static PayRecord Clean(const PayRecord& in) {
        PayRecord out;
        std::unordered_map<std::string, std::size_t> index;
        for (const auto& [k, v] : in) {
            std::string key = ValidUtf8(k);
            auto it = index.find(key);
            if (it != index.end()) {
                out[it->second].second = ValidUtf8(v);
                continue;
            }
            index.emplace(key, out.size());
            out.emplace_back(std::move(key), ValidUtf8(v));
        }
        return out;
    }

    // Ids as BinaryFormatter hands them out, so that the bytes match its own: every
    // reference takes the next number, even to an object already known, except a
    // reference to the very object referenced just before; a struct written inline
    // takes minus the next number.
    std::int32_t ObjectId(const std::string& key) {
        if (key == previousKey_) return previousId_;
        auto it = ids_.find(key);
        std::int32_t id = it == ids_.end() ? counter_ : it->second;
        if (it == ids_.end()) ids_.emplace(key, id);
        ++counter_;
        previousKey_ = key;
        previousId_ = id;
        return id;
    }

    std::int32_t ValueTypeId() { return -(counter_++); }

    // Equal texts are one string object: written once, referenced afterwards.
    void String(const std::string& text) {
        const std::string key = "string " + text;
        const bool known = ids_.count(key) != 0;
        const std::int32_t id = ObjectId(key);
        if (known) {
            Reference(id);
            return;
        }
        Byte(Nrbf::kBinaryObjectString);
        I32(id);
        Lps(text);
    }

    void ArrayHeader(std::int32_t id, std::size_t length, const std::string& elementClass) {
        Byte(Nrbf::kBinaryArray);
        I32(id);
        Byte(Nrbf::kArraySingle);
        I32(1);  // rank
        I32(static_cast<std::int32_t>(length));
        Byte(Nrbf::kSystemClass);
        Lps(elementClass);
    }

    void Nulls(std::size_t count) {
        if (count == 0) return;
        if (count == 1) {
            Byte(Nrbf::kObjectNull);
        } else if (count < 256) {
            Byte(Nrbf::kObjectNullMultiple256);
            Byte(static_cast<std::uint8_t>(count));
        } else {
            Byte(Nrbf::kObjectNullMultiple);
            I32(static_cast<std::int32_t>(count));
        }
    }

    void Reference(std::int32_t id) {
        Byte(Nrbf::kMemberReference);
        I32(id);
    }

    void Byte(std::uint8_t b) { out_ += static_cast<char>(b); }

    void I32(std::int32_t v) {
        const auto u = static_cast<std::uint32_t>(v);
        for (int i = 0; i < 4; ++i) out_ += static_cast<char>((u >> (8 * i)) & 0xFF);
    }

    void Lps(const std::string& s) {
        std::uint32_t n = static_cast<std::uint32_t>(s.size());
        do {
            std::uint8_t b = n & 0x7F;
            n >>= 7;
            if (n) b |= 0x80;
            Byte(b);
        } while (n);
        out_ += s;
    }

    std::string out_;
    std::vector<std::int32_t> dictionaryIds_;  // by record
    std::vector<std::int32_t> pairArrayIds_;   // by record; 0 for a record without keys
    std::int32_t firstDictionaryId_ = 0;
    std::size_t firstDictionaryMembers_ = 0;
    std::int32_t firstPairId_ = 0;
    std::int32_t counter_ = 1;
    std::unordered_map<std::string, std::int32_t> ids_;
    std::string previousKey_;
    std::int32_t previousId_ = 0;
};

}  // namespace

PayFileParse ParsePayFile(const std::string& bytes) {
    PayFileParse result;
    if (bytes.size() > kMaxPayFileBytes) {
        result.error = kOverBounds + std::string("the file has more than ") +
                       std::to_string(kMaxPayFileBytes) + " bytes";
        return result;
    }
    Graph graph;
    if (!Nrbf::ReadStream(bytes, graph, result.error, kMaxStreamItems)) {
        result.error = (graph.overItems ? kOverBounds : "not a serialized object: ") + result.error;
        return result;
    }
    return ListReader(graph, bytes.size()).Read();
}

std::string SerializePayFile(const std::vector<PayRecord>& records) {
    return ListWriter().Write(records);
}

}  // namespace ORB::Gplay
