/*
 * Reads a .NET binary serialization stream into a Graph of classes, strings and arrays that are
 * found by object id. Parser goes over the bytes once: ReadAll takes the top-level records, and
 * ClassRecord and ArrayRecord call ValueRecord for what is nested in them, which calls them in
 * turn. Depth, item count and lengths are checked as they are read, and the first failure ends the
 * parse. References are checked only at the end, because an object may follow the reference to it.
 * NormalizeTypeName and IsValidUtf8 also work on their own, without a parser.
 */
#include "sdk/pay/gplay/NrbfReader.h"

#include <limits>

namespace ORB::Gplay::Nrbf {
namespace {

// Inline objects nest (a struct member holding a struct...); real files nest three deep.
constexpr int kMaxDepth = 64;
// .NET arrays have at most 32 dimensions.
constexpr std::int32_t kMaxRank = 32;

// Fixed size of a primitive value, 0 for the variable-size ones (Char, Decimal), -1 for
// values that are not primitive values (unused 4, Null 17, String 18, anything else).
int PrimitiveSize(std::uint8_t type) {
    // Callers branch on the sign: above 0 the value can be skipped by size, 0 means it must be
    // parsed to find its end, and below 0 the type is refused.
    switch (type) {
        case 1:   // Boolean
        case 2:   // Byte
        case 10:  // SByte
            return 1;
        case 7:   // Int16
        case 14:  // UInt16
            return 2;
        case 8:   // Int32
        case 11:  // Single
        case 15:  // UInt32
            return 4;
        case 6:   // Double
        case 9:   // Int64
        case 12:  // TimeSpan
        case 13:  // DateTime
        case 16:  // UInt64
            return 8;
        case 3:  // Char: one UTF-8 character
        case 5:  // Decimal: a length-prefixed string
            return 0;
        default:
            return -1;
    }
}

bool IsLibraryOfSystem(const std::string& name) {
    // Only the start of the name is compared, because version, culture and key may follow it in an
    // assembly's full name.
    return name.rfind("mscorlib", 0) == 0 || name.rfind("System.Private.CoreLib", 0) == 0;
}

// Holds references to the bytes and the graph, so both must outlive it. pos_ is not reset, so one
// Parser serves one Run.
class Parser {
  public:
    Parser(const std::string& bytes, Graph& graph, std::size_t maxItems)
        : bytes_(bytes), graph_(graph), itemsLeft_(maxItems) {}

    // On failure the graph keeps what was read up to that point, so a caller must look at the
    // result before using it. error is left untouched on success.
    bool Run(std::string& error) {
        bool ok = ReadAll();
        if (!ok) error = error_;
        return ok;
    }

  private:
    // ---- primitive reads; each returns false (and sets error_) when the bytes run out

    std::size_t Remaining() const { return bytes_.size() - pos_; }

    // Keeps the first reason, which lies closest to the damage, while the callers pass false
    // upwards. It returns false so that a check can end with return Fail(...).
    bool Fail(const std::string& why) {
        if (error_.empty()) error_ = why + " at offset " + std::to_string(pos_);
        return false;
    }

    bool Need(std::size_t n) {
        // Compared with what is left instead of adding n to pos_, a sum that could overflow for a
        // large n.
        if (Remaining() < n) return Fail("the stream ends early");
        return true;
    }

    bool U8(std::uint8_t& v) {
        if (!Need(1)) return false;
        v = static_cast<std::uint8_t>(bytes_[pos_++]);
        return true;
    }

    bool I32(std::int32_t& v) {
        if (!Need(4)) return false;
        // Little-endian: 2C 01 00 00 gives 0x12C, which is 300. The bytes are joined in an
        // unsigned value, so shifting into the top bit is well defined; FF FF FF FF ends up as -1.
        std::uint32_t u = 0;
        for (int i = 0; i < 4; ++i)
            u |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes_[pos_ + i])) << (8 * i);
        pos_ += 4;
        v = static_cast<std::int32_t>(u);
        return true;
    }

    bool Skip(std::size_t n) {
        if (!Need(n)) return false;
        pos_ += n;
        return true;
    }

    // LengthPrefixedString: a 7-bit encoded byte count (1 to 5 bytes, a non-negative
    // Int32), then that many bytes of strict UTF-8.
    bool Lps(std::string& out) {
        // Each byte gives 7 bits, lowest first, and its top bit says that another follows: AC 02
        // is 0x2C + (2 << 7) = 44 + 256 = 300.
        std::uint32_t length = 0;
        for (int i = 0;; ++i) {
            std::uint8_t b = 0;
            if (!U8(b)) return false;
            if (i == 4) {
                // The fifth byte holds the top bits of an Int32: a length must stay below 2^31.
                if (b > 0x07) return Fail("bad string length");
                length |= static_cast<std::uint32_t>(b) << 28;
                break;
            }
            length |= static_cast<std::uint32_t>(b & 0x7F) << (7 * i);
            if ((b & 0x80) == 0) break;
        }
        // The length is checked against the bytes left before anything is copied, so a damaged
        // length cannot cause a large allocation.
        if (!Need(length)) return false;
        if (!IsValidUtf8(bytes_.data() + pos_, length)) return Fail("a string is not valid UTF-8");
        out.assign(bytes_, pos_, length);
        pos_ += length;
        return true;
    }

    // One UTF-8 character of at most three bytes (a Char is one UTF-16 unit).
    bool Char() {
        std::uint8_t lead = 0;
        if (!Need(1)) return false;
        lead = static_cast<std::uint8_t>(bytes_[pos_]);
        // The lead byte tells the length: 0x41 gives 1, 0xC3 gives 2, 0xE2 gives 3. A continuation
        // byte such as 0x80, or the lead of a four-byte character such as 0xF0, gives 0 and is
        // refused.
        std::size_t n = lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : 0;
        if (n == 0 || !Need(n)) return n == 0 ? Fail("bad Char value") : false;
        if (!IsValidUtf8(bytes_.data() + pos_, n)) return Fail("bad Char value");
        pos_ += n;
        return true;
    }

    // Only Int32 and Boolean values are kept, in value.number. For the other types the bytes are
    // passed over and just the type is recorded, so a number there carries no meaning.
    bool PrimitiveValue(std::uint8_t type, Value& value) {
        int size = PrimitiveSize(type);
        if (size < 0) return Fail("bad primitive type " + std::to_string(type));
        value = Value{};
        value.kind = Value::Primitive;
        value.primitiveType = type;
        if (type == 3) return Char();
        if (type == 5) {
            std::string decimalText;
            return Lps(decimalText);
        }
        if (type == kPrimitiveInt32) {
            std::int32_t v = 0;
            if (!I32(v)) return false;
            value.number = v;
            return true;
        }
        if (type == 1) {
            std::uint8_t b = 0;
            if (!U8(b)) return false;
            value.number = b != 0;
            return true;
        }
        return Skip(static_cast<std::size_t>(size));
    }

    // ---- objects

    // Every object and every non-null array slot takes one item of the bound.
    bool TakeItem() {
        // An inline object in an array costs two items, one for the object and one for its slot:
        // an array of two inline strings takes 1 + 2 + 2 = 5. overItems lets the caller tell this
        // limit from a damaged stream.
        if (itemsLeft_ == 0) {
            graph_.overItems = true;
            return Fail("more objects and array slots than the reader accepts");
        }
        --itemsLeft_;
        return true;
    }

    bool Register(std::int32_t id, std::size_t index) {
        // The map holds an index, not a pointer, because graph_.objects moves its elements as it
        // grows. emplace leaves an existing entry alone, so a repeated id is noticed here.
        if (!graph_.byId.emplace(id, index).second)
            return Fail("object id " + std::to_string(id) + " is used twice");
        return true;
    }

    bool MemberTypeInfo(std::vector<MemberType>& types, std::size_t count) {
        types.resize(count);  // count was checked against the bytes that remain
        // Two passes, because the format writes all the type bytes first and the details after
        // them: an Int32 member followed by a string member is two type bytes and then the single
        // primitive type 8.
        for (auto& t : types) {
            if (!U8(t.binaryType)) return false;
            if (t.binaryType > kPrimitiveArray)
                return Fail("bad member type " + std::to_string(t.binaryType));
        }
        for (auto& t : types) {
            switch (t.binaryType) {
                case kPrimitive:
                case kPrimitiveArray:
                    if (!U8(t.primitiveType)) return false;
                    // Checked here once, so a layout never holds a primitive type that
                    // PrimitiveValue would refuse.
                    if (PrimitiveSize(t.primitiveType) < 0) return Fail("bad primitive type");
                    break;
                case kSystemClass:
                    if (!Lps(t.className)) return false;
                    break;
                case kClass: {
                    std::int32_t library = 0;
                    if (!Lps(t.className) || !I32(library)) return false;
                    // The library record must have come earlier in the stream; ids are not looked
                    // up again later.
                    auto it = libraries_.find(library);
                    if (it == libraries_.end()) return Fail("member type names an undefined library");
                    t.systemLibrary = IsLibraryOfSystem(it->second);
                    break;
                }
                default:
                    break;
            }
        }
        return true;
    }

    // ClassWithId, SystemClassWithMembersAndTypes, ClassWithMembersAndTypes (the record
    // type byte already read): the layout, then the member values.
    bool ClassRecord(std::uint8_t record, int depth, std::int32_t& idOut) {
        // Bounds the recursion, and with it the stack. Top-level records start at 0 and each
        // nested value adds 1, so depth 64 is still read and 65 is refused.
        if (depth > kMaxDepth) return Fail("objects nest too deep");
        std::int32_t id = 0;
        if (!I32(id)) return false;
        std::size_t layoutIndex = 0;
        if (record == kClassWithId) {
            std::int32_t metadataId = 0;
            if (!I32(metadataId)) return false;
            const Object* meta = graph_.Find(metadataId);
            if (!meta || meta->kind != Object::Class)
                return Fail("ClassWithId names no earlier class record");
            // The object shares the earlier object's layout by index. The index is copied out now
            // because meta points into graph_.objects, which may move when the new object is added
            // below.
            layoutIndex = meta->layout;
        } else {
            ClassLayout layout;
            std::int32_t count = 0;
            if (!Lps(layout.name) || !I32(count)) return false;
            // Each member costs at least a name length byte and a type byte.
            if (count < 0 || static_cast<std::size_t>(count) > Remaining() / 2)
                return Fail("bad member count");
            // The bound above keeps this allocation in proportion to the input: with 10 bytes
            // left, at most 5 members are accepted.
            layout.memberNames.resize(static_cast<std::size_t>(count));
            for (auto& n : layout.memberNames)
                if (!Lps(n)) return false;
            if (!MemberTypeInfo(layout.memberTypes, layout.memberNames.size())) return false;
            if (record == kClassWithMembersAndTypes) {
                std::int32_t library = 0;
                if (!I32(library)) return false;
                auto it = libraries_.find(library);
                if (it == libraries_.end()) return Fail("class record names an undefined library");
                layout.systemLibrary = IsLibraryOfSystem(it->second);
            } else {
                // This record kind carries no library id, since its class belongs to the system
                // library by definition.
                layout.systemLibrary = true;
            }
            layoutIndex = graph_.layouts.size();
            graph_.layouts.push_back(std::move(layout));
        }
        if (!TakeItem()) return false;
        std::size_t index = graph_.objects.size();
        graph_.objects.emplace_back();
        graph_.objects[index].kind = Object::Class;
        graph_.objects[index].id = id;
        graph_.objects[index].layout = layoutIndex;
        // Registered before the members are read, so that a nested ClassWithId can already name
        // this object and reuse its layout, as in a chain of nodes of one class.
        if (!Register(id, index)) return false;

        // Values are read into a local vector: nested objects grow graph_.objects meanwhile.
        std::vector<Value> members;
        const std::size_t memberCount = graph_.layouts[layoutIndex].memberTypes.size();
        // A ClassWithId reuses a layout, so its count is checked here against the bytes
        // left: every member value takes at least one byte.
        if (memberCount > Remaining()) return Fail("the stream ends early");
        members.resize(memberCount);
        for (std::size_t i = 0; i < memberCount; ++i) {
            // Copied: reading nested records may add layouts and move the vector.
            const MemberType type = graph_.layouts[layoutIndex].memberTypes[i];
            // A primitive member is stored bare, its type known from the layout. Any other member
            // starts with a record type byte and goes through ValueRecord.
            if (type.binaryType == kPrimitive) {
                if (!PrimitiveValue(type.primitiveType, members[i])) return false;
            } else {
                // Stays 0: with inArray false, ValueRecord refuses a null run, because a run
                // cannot stand for one member.
                std::int64_t nulls = 0;
                if (!ValueRecord(depth + 1, false, members[i], nulls)) return false;
            }
        }
        // Looked up by index again, as the nested reads may have moved the objects. Until this
        // line the object has no members in the graph.
        graph_.objects[index].members = std::move(members);
        idOut = id;
        return true;
    }

    // Takes its item only after id and text were read, and registers the id last, so a repeated id
    // ends the parse.
    bool StringRecord(std::int32_t& idOut) {
        std::int32_t id = 0;
        std::string text;
        if (!I32(id) || !Lps(text) || !TakeItem()) return false;
        std::size_t index = graph_.objects.size();
        graph_.objects.emplace_back();
        graph_.objects[index].kind = Object::String;
        graph_.objects[index].id = id;
        graph_.objects[index].text = std::move(text);
        if (!Register(id, index)) return false;
        idOut = id;
        return true;
    }

    bool LibraryRecord() {
        std::int32_t id = 0;
        std::string name;
        if (!I32(id) || !Lps(name)) return false;
        // Libraries have a map of their own, apart from the objects, so a library and an object
        // may carry the same number.
        if (!libraries_.emplace(id, std::move(name)).second) return Fail("library id used twice");
        return true;
    }

    // The slots of an array whose elements are records.
    bool ElementRecords(std::int64_t length, int depth, std::vector<std::pair<std::int64_t, Value>>& out) {
        // Only filled slots are stored, each with its position: for length 5, a string, a null run
        // of 3 and a string give slots 0 and 4. Nothing is allocated from length itself, so a
        // large but mostly empty array stays cheap.
        std::int64_t slot = 0;
        while (slot < length) {
            Value v;
            std::int64_t nulls = 0;
            if (!ValueRecord(depth + 1, true, v, nulls)) return false;
            if (nulls > 0) {
                // Compared with the slots left, so that slot never passes length and the loop ends
                // exactly at the end of the array.
                if (nulls > length - slot) return Fail("a null run is longer than the array");
                slot += nulls;
                continue;
            }
            if (v.kind != Value::Null) {
                if (!TakeItem()) return false;
                out.emplace_back(slot, v);
            }
            ++slot;
        }
        return true;
    }

    // The values are passed over, not stored; the graph keeps only the array's length and element
    // type. length must not be negative, since it is cast to unsigned below; ArrayRecord has
    // checked that.
    bool PrimitiveElements(std::uint8_t type, std::int64_t length) {
        int size = PrimitiveSize(type);
        if (size < 0) return Fail("bad primitive array type");
        if (size > 0) {
            // Divides instead of multiplying, so a huge length cannot overflow: with 10 bytes left
            // and Int32 elements, 10 / 4 = 2, and a length of 3 is refused.
            if (static_cast<std::uint64_t>(length) > Remaining() / static_cast<std::size_t>(size))
                return Fail("the stream ends early");
            pos_ += static_cast<std::size_t>(length) * static_cast<std::size_t>(size);
            return true;
        }
        // Elements of variable size take at least one byte each, so this refuses an impossible
        // length before the loop starts.
        if (static_cast<std::uint64_t>(length) > Remaining()) return Fail("the stream ends early");
        Value ignored;
        for (std::int64_t i = 0; i < length; ++i)
            if (!PrimitiveValue(type, ignored)) return false;
        return true;
    }

    bool ArrayRecord(std::uint8_t record, int depth, std::int32_t& idOut) {
        if (depth > kMaxDepth) return Fail("objects nest too deep");
        Object a;
        a.kind = Object::Array;
        a.arrayRecord = record;
        if (!I32(a.id)) return false;
        if (record == kBinaryArray) {
            if (!U8(a.arrayType) || !I32(a.rank)) return false;
            if (a.arrayType > 5) return Fail("bad array type");
            // Types 2 and 5 are the rectangular arrays, the only ones that may have more than one
            // dimension.
            bool multi = a.arrayType == 2 || a.arrayType == 5;
            if (a.rank < 1 || a.rank > kMaxRank || (!multi && a.rank != 1)) return Fail("bad array rank");
            std::int64_t total = 1;
            for (std::int32_t i = 0; i < a.rank; ++i) {
                std::int32_t n = 0;
                if (!I32(n)) return false;
                if (n < 0) return Fail("negative array length");
                // total is at most 2^31 - 1 before each step and so is n, so the product fits in
                // 64 bits and can be checked afterwards. 3 by 4 gives 12 slots; 65536 by 65536
                // gives 2^32 and is refused.
                total *= n;
                if (total > std::numeric_limits<std::int32_t>::max()) return Fail("array too large");
            }
            if (a.arrayType >= 3) {
                // Types 3 to 5 carry a lower bound for each dimension. They are read only to get
                // past them; slots are counted from 0 across all dimensions.
                for (std::int32_t i = 0; i < a.rank; ++i) {
                    std::int32_t lowerBound = 0;
                    if (!I32(lowerBound)) return false;
                }
            }
            a.length = total;
            std::vector<MemberType> element;
            if (!MemberTypeInfo(element, 1)) return false;
            a.element = std::move(element[0]);
        } else {
            std::int32_t n = 0;
            if (!I32(n)) return false;
            if (n < 0) return Fail("negative array length");
            a.length = n;
            if (record == kArraySinglePrimitive) {
                a.element.binaryType = kPrimitive;
                if (!U8(a.element.primitiveType)) return false;
            } else {
                // The element type is recorded for whoever uses the graph. ElementRecords does not
                // compare the records it meets with it.
                a.element.binaryType = record == kArraySingleString ? kString : kObject;
            }
        }
        if (!TakeItem()) return false;
        std::size_t index = graph_.objects.size();
        // Copied before the move on the next line. The element type and length are copied below as
        // well, because nested records may move graph_.objects while they are read.
        std::int32_t id = a.id;
        graph_.objects.push_back(std::move(a));
        if (!Register(id, index)) return false;

        const MemberType element = graph_.objects[index].element;
        const std::int64_t length = graph_.objects[index].length;
        if (element.binaryType == kPrimitive) {
            // elements stays empty for a primitive array even when its length is above 0.
            if (!PrimitiveElements(element.primitiveType, length)) return false;
        } else {
            std::vector<std::pair<std::int64_t, Value>> elements;
            if (!ElementRecords(length, depth, elements)) return false;
            graph_.objects[index].elements = std::move(elements);
        }
        idOut = id;
        return true;
    }

    // One record that stands for a member value or an array element: an object defined
    // inline, a reference, a null, a boxed primitive; BinaryLibrary records may come first.
    // In an array, a null run sets nulls instead.
    bool ValueRecord(int depth, bool inArray, Value& value, std::int64_t& nulls) {
        value = Value{};
        nulls = 0;
        // Goes round again only after a library record, which stands for no value; every other
        // record returns.
        for (;;) {
            std::uint8_t record = 0;
            if (!U8(record)) return false;
            std::int32_t id = 0;
            switch (record) {
                case kBinaryLibrary:
                    if (!LibraryRecord()) return false;
                    continue;
                case kClassWithId:
                case kSystemClassWithMembersAndTypes:
                case kClassWithMembersAndTypes:
                    if (!ClassRecord(record, depth, id)) return false;
                    value.kind = Value::Reference;
                    value.id = id;
                    return true;
                case kBinaryObjectString:
                    if (!StringRecord(id)) return false;
                    value.kind = Value::Reference;
                    value.id = id;
                    return true;
                case kBinaryArray:
                case kArraySinglePrimitive:
                case kArraySingleObject:
                case kArraySingleString:
                    if (!ArrayRecord(record, depth, id)) return false;
                    value.kind = Value::Reference;
                    value.id = id;
                    return true;
                case kMemberPrimitiveTyped: {
                    std::uint8_t type = 0;
                    // A boxed primitive brings its own type byte, unlike a primitive class member,
                    // whose type is in the layout.
                    return U8(type) && PrimitiveValue(type, value);
                }
                case kMemberReference:
                    if (!I32(id)) return false;
                    value.kind = Value::Reference;
                    value.id = id;
                    // Noted for CheckReferences, as the object may come later in the stream.
                    // Objects defined inline need no entry, since reading them registered their
                    // id.
                    references_.push_back(id);
                    return true;
                case kObjectNull:
                    return true;
                case kObjectNullMultiple256:
                case kObjectNullMultiple: {
                    if (!inArray) return Fail("a null run outside an array");
                    if (record == kObjectNullMultiple256) {
                        std::uint8_t n = 0;
                        if (!U8(n)) return false;
                        nulls = n;
                    } else {
                        std::int32_t n = 0;
                        if (!I32(n)) return false;
                        nulls = n;
                    }
                    // ElementRecords tells a run from a single value by nulls > 0, so a count of 0
                    // would be taken for one null slot and must not get through.
                    if (nulls < 1) return Fail("bad null count");
                    return true;
                }
                default:
                    // Steps back so that the offset in the message is that of the record type byte
                    // itself.
                    --pos_;
                    return Fail("unexpected record type " + std::to_string(record));
            }
        }
    }

    bool ReadAll() {
        std::uint8_t record = 0;
        if (!U8(record)) return Fail("empty stream");
        if (record != kSerializedStreamHeader) return Fail("not a serialization stream (no header)");
        std::int32_t headerId = 0, major = 0, minor = 0;
        // The root id is the only header field kept. The header id and the minor version are read
        // to move past them.
        if (!I32(graph_.rootId) || !I32(headerId) || !I32(major) || !I32(minor)) return false;
        if (major != 1) return Fail("unsupported stream version " + std::to_string(major));
        for (;;) {
            // A stream that stops without its end record fails here, even if all the objects in it
            // were complete.
            if (!U8(record)) return false;
            std::int32_t id = 0;
            switch (record) {
                case kMessageEnd:
                    // The end record finishes the parse; bytes after it are not looked at.
                    return CheckReferences();
                case kBinaryLibrary:
                    if (!LibraryRecord()) return false;
                    break;
                case kClassWithId:
                case kSystemClassWithMembersAndTypes:
                case kClassWithMembersAndTypes:
                    if (!ClassRecord(record, 0, id)) return false;
                    break;
                case kBinaryObjectString:
                    if (!StringRecord(id)) return false;
                    break;
                case kBinaryArray:
                case kArraySinglePrimitive:
                case kArraySingleObject:
                case kArraySingleString:
                    if (!ArrayRecord(record, 0, id)) return false;
                    break;
                default:
                    --pos_;
                    return Fail("unexpected record type " + std::to_string(record));
            }
        }
    }

    // After this has passed, Graph::Resolve finds an object for every Reference value in the
    // graph, and Find does so for rootId.
    bool CheckReferences() {
        for (std::int32_t id : references_)
            if (!graph_.byId.count(id))
                return Fail("a reference names no object (id " + std::to_string(id) + ")");
        if (!graph_.byId.count(graph_.rootId)) return Fail("the root id names no object");
        return true;
    }

    const std::string& bytes_;
    Graph& graph_;
    // Never goes past bytes_.size(): Remaining() subtracts the two unsigned values and would wrap
    // round.
    std::size_t pos_ = 0;
    std::size_t itemsLeft_;
    // Empty until the first failure, which is how Fail knows to keep the earliest message.
    std::string error_;
    std::unordered_map<std::int32_t, std::string> libraries_;
    std::vector<std::int32_t> references_;
};

// Reads one type name at pos (without its assembly), writing the normalised form.
bool NormalizeAt(const std::string& s, std::size_t& pos, std::string& out, int depth) {
    // Limits how deep generic arguments may nest, since each level is a recursive call.
    if (depth > 16) return false;
    std::size_t start = pos;
    while (pos < s.size() && s[pos] != '[' && s[pos] != ']' && s[pos] != ',') ++pos;
    if (pos == start) return false;
    out.append(s, start, pos - start);
    // Two brackets in a row open a list of generic arguments; a single one starts an array suffix,
    // handled further down. "Pair[[A, mscorlib],[B, Game]]" becomes "Pair[[A],[B{foreign}]]".
    if (pos + 1 < s.size() && s[pos] == '[' && s[pos + 1] == '[') {
        out += '[';
        ++pos;
        for (;;) {
            if (pos >= s.size() || s[pos] != '[') return false;
            ++pos;
            out += '[';
            if (!NormalizeAt(s, pos, out, depth + 1)) return false;
            if (pos < s.size() && s[pos] == ',') {
                // The argument's assembly: kept out of the name, but only system ones match.
                ++pos;
                while (pos < s.size() && s[pos] == ' ') ++pos;
                std::size_t asmStart = pos;
                // An assembly name may itself hold commas, before its version for instance, so
                // only the closing bracket ends it.
                while (pos < s.size() && s[pos] != ']') {
                    if (s[pos] == '[') return false;
                    ++pos;
                }
                // The marker makes the result differ from the name with a system type in that
                // place, so comparing with an expected name fails. An argument without any
                // assembly gets no marker.
                if (!IsLibraryOfSystem(s.substr(asmStart, pos - asmStart))) out += "{foreign}";
            }
            if (pos >= s.size() || s[pos] != ']') return false;
            ++pos;
            out += ']';
            if (pos < s.size() && s[pos] == ',') {
                ++pos;
                out += ',';
                continue;
            }
            if (pos >= s.size() || s[pos] != ']') return false;
            ++pos;
            out += ']';
            break;
        }
    }
    // Array suffixes: [] or [,,]
    while (pos < s.size() && s[pos] == '[') {
        // The suffix is copied as it stands, and the loop takes several in a row, as in "A[][,]".
        // Anything but commas between the brackets is refused.
        std::size_t close = pos + 1;
        while (close < s.size() && s[close] == ',') ++close;
        if (close >= s.size() || s[close] != ']') return false;
        out.append(s, pos, close + 1 - pos);
        pos = close + 1;
    }
    return true;
}

}  // namespace

// The pointer leads into the objects vector, so it holds only until an object is added or the
// graph is replaced.
const Object* Graph::Find(std::int32_t id) const {
    auto it = byId.find(id);
    return it == byId.end() ? nullptr : &objects[it->second];
}

// Null and Primitive values give nullptr too, so a caller need not check the kind first.
const Object* Graph::Resolve(const Value& value) const {
    return value.kind == Value::Reference ? Find(value.id) : nullptr;
}

bool ReadStream(const std::string& bytes, Graph& graph, std::string& error, std::size_t maxItems) {
    // Starts from an empty graph, so a graph used before carries no ids or objects into this read.
    graph = Graph{};
    return Parser(bytes, graph, maxItems).Run(error);
}

std::string NormalizeTypeName(const std::string& name) {
    std::string out;
    std::size_t pos = 0;
    // The whole name must be used up. "A, Game" stops at the comma and gives "", so an assembly is
    // accepted only inside generic arguments. An empty result therefore means the name could not
    // be read.
    if (!NormalizeAt(name, pos, out, 0) || pos != name.size()) return std::string();
    return out;
}

// Strict check: overlong forms, surrogates and values above U+10FFFF are refused. Empty input is
// valid, and data is then not read.
bool IsValidUtf8(const char* data, std::size_t size) {
    const auto* p = reinterpret_cast<const unsigned char*>(data);
    std::size_t i = 0;
    while (i < size) {
        unsigned char c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t n = 0;
        unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
        // 0xC0 and 0xC1 are left out because they could only encode characters below 0x80, which
        // take one byte.
        if (c >= 0xC2 && c <= 0xDF) {
            n = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            n = 3;
            if (c == 0xE0) lo = 0xA0;  // overlong
            if (c == 0xED) hi = 0x9F;  // surrogates
        } else if (c >= 0xF0 && c <= 0xF4) {
            n = 4;
            if (c == 0xF0) lo = 0x90;  // overlong
            if (c == 0xF4) hi = 0x8F;  // above U+10FFFF
        } else {
            return false;
        }
        if (size - i < n) return false;
        // The narrowed range does the special cases: E0 80 80 fails because 0x80 is below 0xA0,
        // and ED A0 80, the surrogate U+D800, fails because 0xA0 is above 0x9F.
        if (p[i + 1] < lo || p[i + 1] > hi) return false;
        // The bytes after the second have no special cases and need only the form 10xxxxxx.
        for (std::size_t k = 2; k < n; ++k)
            if ((p[i + k] & 0xC0) != 0x80) return false;
        i += n;
    }
    return true;
}

}  // namespace ORB::Gplay::Nrbf
