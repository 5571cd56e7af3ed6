// UTF-16 strings, as binder interfaces carry names and descriptors.
#pragma once

#include <cstddef>
#include <string>

namespace android {

// Two value types that own their text, one as UTF-16 and one as UTF-8. Converting between the
// encodings takes an explicit constructor call, so it never happens silently in an argument.
// Pointers from the accessors point into the object and must not outlive it.
class String16 {
  public:
    String16() = default;
    explicit String16(const char* utf8);
    explicit String16(const std::string& utf8) : String16(utf8.c_str()) {}
    String16(const char16_t* utf16, size_t length) : mData(utf16, length) {}
    explicit String16(std::u16string utf16) : mData(std::move(utf16)) {}

    const char16_t* c_str() const { return mData.c_str(); }
    const char16_t* string() const { return mData.c_str(); }
    size_t size() const { return mData.size(); }
    bool empty() const { return mData.empty(); }
    const std::u16string& u16() const { return mData; }

    bool operator==(const String16& o) const { return mData == o.mData; }
    bool operator!=(const String16& o) const { return mData != o.mData; }
    // Orders by 16-bit code units, not code points: U+1F600 starts with the surrogate 0xD83D and
    // so sorts before U+FF01.
    bool operator<(const String16& o) const { return mData < o.mData; }

  private:
    std::u16string mData;
};

// UTF-8 strings, mostly for logging what arrived as UTF-16.
class String8 {
  public:
    String8() = default;
    // A null pointer becomes the empty string, because std::string must not be built from null.
    explicit String8(const char* utf8) : mData(utf8 ? utf8 : "") {}
    explicit String8(const String16& utf16);

    const char* c_str() const { return mData.c_str(); }
    const char* string() const { return mData.c_str(); }
    size_t size() const { return mData.size(); }
    const std::string& str() const { return mData; }

    bool operator==(const String8& o) const { return mData == o.mData; }

  private:
    std::string mData;
};

}  // namespace android
