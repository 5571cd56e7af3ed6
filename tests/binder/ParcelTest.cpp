#include <android-base/unique_fd.h>
#include <binder/Binder.h>
#include <binder/Parcel.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>

namespace android {
namespace {

bool fdIsOpen(int fd) {
    return fcntl(fd, F_GETFD) != -1;
}

TEST(ParcelTest, ValuesReadBackInOrderWithTheDocumentedEncoding) {
    Parcel parcel;
    parcel.writeInt32(-2);
    parcel.writeBool(true);
    parcel.writeInt64(0x0102030405060708);
    parcel.writeString16(String16("ab"));
    const uint8_t bytes[] = {9, 8, 7};
    parcel.writeByteArray(sizeof(bytes), bytes);

    const uint8_t expected[] = {
            0xfe, 0xff, 0xff, 0xff,                          // int32 -2
            0x01, 0x00, 0x00, 0x00,                          // bool true
            0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01,  // int64
            0x02, 0x00, 0x00, 0x00,                          // String16 length 2
            'a',  0x00, 'b',  0x00, 0x00, 0x00, 0x00, 0x00,  // "ab", terminator, padding
            0x03, 0x00, 0x00, 0x00,                          // byte array length 3
            0x09, 0x08, 0x07, 0x00,                          // bytes and padding
    };
    ASSERT_EQ(parcel.dataSize(), sizeof(expected));
    EXPECT_EQ(0, std::memcmp(parcel.data(), expected, sizeof(expected)));

    parcel.setDataPosition(0);
    EXPECT_EQ(parcel.readInt32(), -2);
    EXPECT_TRUE(parcel.readBool());
    EXPECT_EQ(parcel.readInt64(), 0x0102030405060708);
    EXPECT_EQ(parcel.readString16(), String16("ab"));
    std::vector<uint8_t> array;
    EXPECT_EQ(parcel.readByteArray(&array), OK);
    EXPECT_EQ(array, std::vector<uint8_t>(bytes, bytes + 3));
    EXPECT_FALSE(parcel.hasReadError());
    EXPECT_EQ(parcel.readInt32(), 0);
    EXPECT_TRUE(parcel.hasReadError());
}

// Lengths and counts that come off the wire must never make a read leave the buffer.
TEST(ParcelTest, ReadsPastTheEndFailWithDefinedValues) {
    const auto readInt = [](const Parcel& p) {
        int32_t value = 7;
        const status_t status = p.readInt32(&value);
        return status != OK && value == 0;
    };
    const auto readString = [](const Parcel& p) {
        String16 value("x");
        const status_t status = p.readString16(&value);
        return status != OK && value == String16();
    };
    const auto readArray = [](const Parcel& p) {
        std::vector<uint8_t> value{1};
        const status_t status = p.readByteArray(&value);
        return status != OK && value.empty();
    };
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        bool (*failsCleanly)(const Parcel&);
    };
    const Case cases[] = {
            {"empty", {}, readInt},
            {"three bytes of an int", {1, 2, 3}, readInt},
            {"string longer than the parcel", {0x10, 0, 0, 0, 'a', 0, 0, 0}, readString},
            {"huge string length", {0xff, 0xff, 0xff, 0x7f}, readString},
            {"unterminated string", {0x01, 0, 0, 0, 'a', 0, 'b', 0}, readString},
            {"byte array longer than the parcel", {0x08, 0, 0, 0, 1, 2, 3, 4}, readArray},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Parcel parcel;
        parcel.setData(c.bytes.data(), c.bytes.size());
        EXPECT_TRUE(c.failsCleanly(parcel));
        EXPECT_TRUE(parcel.hasReadError());
    }
}

// A byte array reads whole or not at all: a failed read leaves an empty array and the position
// where the array began, and an empty array never hands a null buffer to memcpy (UBSan).
TEST(ParcelTest, ByteArraysReadWholeOrNotAtAll) {
    Parcel empty;
    empty.writeByteArray(0, nullptr);
    empty.setDataPosition(0);
    std::vector<uint8_t> out{9};
    EXPECT_EQ(empty.readByteArray(&out), OK);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(empty.dataPosition(), 4u);

    // Eight bytes announced, and eight bytes there, but they are a binder's slot.
    Parcel overObject;
    overObject.writeInt32(8);
    overObject.writeStrongBinder(sp<IBinder>(new BBinder()));
    overObject.setDataPosition(0);
    out = {9};
    EXPECT_EQ(overObject.readByteArray(&out), BAD_TYPE);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(overObject.dataPosition(), 0u);
    EXPECT_TRUE(overObject.hasReadError());
}

TEST(ParcelTest, ObjectsOnlyExistWhereTheObjectTableSaysSo) {
    sp<IBinder> binder(new BBinder());
    Parcel written;
    written.writeStrongBinder(binder);
    written.writeStrongBinder(nullptr);
    // A null binder is a plain value, as on a device.
    EXPECT_EQ(written.objectsCount(), 1u);
    written.setDataPosition(0);
    EXPECT_EQ(written.readStrongBinder(), binder);
    sp<IBinder> null(new BBinder());
    EXPECT_EQ(written.readStrongBinder(&null), OK);
    EXPECT_EQ(null, nullptr);

    // The same bytes without the table: a peer cannot forge a binder out of plain data.
    Parcel forged;
    forged.setData(written.data(), written.dataSize());
    EXPECT_EQ(forged.objectsCount(), 0u);
    sp<IBinder> out;
    EXPECT_EQ(forged.readStrongBinder(&out), BAD_TYPE);
    EXPECT_EQ(out, nullptr);

    // A binder where a descriptor is expected, and an object where a value is expected.
    written.setDataPosition(0);
    EXPECT_EQ(written.readFileDescriptor(), -1);
    EXPECT_TRUE(written.hasReadError());
    written.setDataPosition(4);
    int32_t value = 7;
    EXPECT_EQ(written.readInt32(&value), BAD_TYPE);
    EXPECT_EQ(value, 0);
}

TEST(ParcelTest, OwnedDescriptorsCloseWithTheParcelAndBorrowedOnesDoNot) {
    const base::unique_fd borrowed(memfd_create("borrowed", MFD_CLOEXEC));
    const int given = memfd_create("given", MFD_CLOEXEC);
    int duplicate = -1;
    {
        Parcel parcel;
        parcel.writeFileDescriptor(borrowed);
        parcel.writeFileDescriptor(given, true);
        parcel.writeDupFileDescriptor(borrowed);
        parcel.setDataPosition(0);
        EXPECT_EQ(parcel.readFileDescriptor(), borrowed.get());
        EXPECT_EQ(parcel.readFileDescriptor(), given);
        duplicate = parcel.readFileDescriptor();
        EXPECT_NE(duplicate, borrowed.get());
        EXPECT_TRUE(fdIsOpen(duplicate));
    }
    EXPECT_TRUE(fdIsOpen(borrowed));
    EXPECT_FALSE(fdIsOpen(given));
    EXPECT_FALSE(fdIsOpen(duplicate));
}

}  // namespace
}  // namespace android
