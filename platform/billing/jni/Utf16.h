#pragma once
// UTF-8 <-> UTF-16 for text crossing into Java. JNI's own "UTF" functions speak
// modified UTF-8 (surrogates encoded one by one), which mangles characters outside
// the BMP, so the bridge converts itself and uses the UTF-16 string functions.
#include <cstddef>
#include <string>

namespace ORB::Platform::Billing::Jni {

// Malformed input (bad lead or continuation bytes, overlongs, surrogates, values past
// U+10FFFF, a truncated tail) becomes U+FFFD, one per offending sequence.
std::u16string Utf8ToUtf16(const std::string& utf8);
// A lone surrogate becomes U+FFFD.
std::string Utf16ToUtf8(const char16_t* units, std::size_t count);
// The length Java's String.length() reports for this text.
std::size_t Utf16Length(const std::string& utf8);

}  // namespace ORB::Platform::Billing::Jni
