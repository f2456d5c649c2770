#pragma once
// The names of the binary serialization stream format ([MS-NRBF]) that both the reader
// (NrbfReader.cpp) and the completed-payment file's writer (PayFileFormat.cpp) use.
#include <cstdint>

namespace ORB::Gplay::Nrbf {

// RecordTypeEnumeration: the first byte of every record.
enum RecordType : std::uint8_t {
    kSerializedStreamHeader = 0x00,
    kClassWithId = 0x01,
    kSystemClassWithMembers = 0x02,
    kClassWithMembers = 0x03,
    kSystemClassWithMembersAndTypes = 0x04,
    kClassWithMembersAndTypes = 0x05,
    kBinaryObjectString = 0x06,
    kBinaryArray = 0x07,
    kMemberPrimitiveTyped = 0x08,
    kMemberReference = 0x09,
    kObjectNull = 0x0A,
    kMessageEnd = 0x0B,
    kBinaryLibrary = 0x0C,
    kObjectNullMultiple256 = 0x0D,
    kObjectNullMultiple = 0x0E,
    kArraySinglePrimitive = 0x0F,
    kArraySingleObject = 0x10,
    kArraySingleString = 0x11,
};

// BinaryTypeEnum: the kind of a member or array element.
enum BinaryType : std::uint8_t {
    kPrimitive = 0,
    kString = 1,
    kObject = 2,
    kSystemClass = 3,
    kClass = 4,
    kObjectArray = 5,
    kStringArray = 6,
    kPrimitiveArray = 7,
};

// BinaryArrayTypeEnum: a single-dimension, zero-based array.
constexpr std::uint8_t kArraySingle = 0;

// PrimitiveTypeEnum values the readers and the writer look at.
constexpr std::uint8_t kPrimitiveInt32 = 8;

}  // namespace ORB::Gplay::Nrbf
