#pragma once
// A generic reader for binary serialization streams ([MS-NRBF]): it checks the whole stream
// the way BinaryFormatter's parser would and hands back the object graph, so that the caller
// can decide what the root object is. Nothing here knows the completed-payment file.
//
// Every count and length is checked against the bytes that remain before anything is
// allocated for it; array slots are kept sparsely (a run of nulls costs nothing), and
// nesting of inline objects is bounded, so hostile input costs memory and time linear in
// its size.
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "sdk/pay/gplay/NrbfRecords.h"

namespace ORB::Gplay::Nrbf {

struct Value {
    enum Kind : std::uint8_t { Null, Primitive, Reference };
    Kind kind = Null;
    std::uint8_t primitiveType = 0;  // Primitive: the PrimitiveTypeEnum
    std::int64_t number = 0;         // Primitive: the value of an integer or Boolean
    std::int32_t id = 0;             // Reference: the object id it names
};

struct MemberType {
    std::uint8_t binaryType = kPrimitive;
    std::uint8_t primitiveType = 0;  // Primitive and PrimitiveArray
    std::string className;           // SystemClass and Class
    bool systemLibrary = true;       // Class: false unless its library is mscorlib / System.Private.CoreLib
};

// One class layout as a class record defines it; ClassWithId records share it.
struct ClassLayout {
    std::string name;
    bool systemLibrary = false;  // a SystemClass record, or a library named mscorlib / System.Private.CoreLib
    std::vector<std::string> memberNames;
    std::vector<MemberType> memberTypes;
};

struct Object {
    enum Kind : std::uint8_t { String, Class, Array };
    Kind kind = String;
    std::int32_t id = 0;
    std::string text;  // String

    std::size_t layout = 0;      // Class: index into Graph::layouts
    std::vector<Value> members;  // Class: in layout order

    // Arrays: the record type (BinaryArray 0x07, ArraySinglePrimitive 0x0F,
    // ArraySingleObject 0x10, ArraySingleString 0x11), the BinaryArrayTypeEnum and rank
    // (BinaryArray only; Single and 1 for the others), the slot count and element type.
    std::uint8_t arrayRecord = 0;
    std::uint8_t arrayType = 0;
    std::int32_t rank = 1;
    std::int64_t length = 0;
    MemberType element;
    // Slots that are not null, in slot order; primitive arrays keep none.
    std::vector<std::pair<std::int64_t, Value>> elements;
};

struct Graph {
    std::int32_t rootId = 0;
    std::vector<ClassLayout> layouts;
    std::vector<Object> objects;
    std::unordered_map<std::int32_t, std::size_t> byId;
    bool overItems = false;  // ReadStream stopped at its maxItems bound

    // The object with this id, or null.
    const Object* Find(std::int32_t id) const;
    // The object a value refers to, or null when it is not a reference.
    const Object* Resolve(const Value& value) const;
};

// Reads one stream from the start of bytes up to its MessageEnd record (bytes after it are
// ignored). False, with error saying why, when the bytes are not a complete, consistent
// stream: unknown or misplaced records, truncation, invalid UTF-8 in any string, a
// reference or root id that names no object, a duplicate object id, a ClassWithId whose
// layout was not defined before it.
// maxItems bounds the graph whatever the stream's size: objects and non-null array slots
// together; a stream with more is refused ("more than N objects and array slots").
bool ReadStream(const std::string& bytes, Graph& graph, std::string& error,
                std::size_t maxItems = static_cast<std::size_t>(-1));

// A type name with the assembly identities of its generic arguments removed:
// "List`1[[System.String, mscorlib, Version=4.0.0.0, ...]]" gives "List`1[[System.String]]".
// An argument from an assembly other than mscorlib or System.Private.CoreLib keeps a
// marker so that it never matches a system type; a malformed name gives "".
std::string NormalizeTypeName(const std::string& name);

// True when text is well-formed UTF-8 (no overlong forms, no surrogates, nothing above
// U+10FFFF), the only text BinaryFormatter's strict decoder accepts.
bool IsValidUtf8(const char* data, std::size_t size);

}  // namespace ORB::Gplay::Nrbf
