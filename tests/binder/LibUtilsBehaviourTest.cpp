// What AOSP's libutils does where it differs from what one might assume, and the guards our
// code keeps because of it. Each test pins the library's behaviour beside our guard, so that a
// change of either shows here.
#include <binder/Binder.h>
#include <binder/IServiceManager.h>
#include <binder/PermissionPolicy.h>
#include <utils/RefBase.h>
#include <utils/String16.h>
#include <utils/String8.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "binder/String16Compare.h"

namespace android {
namespace {

class Counted : public RefBase {
  public:
    explicit Counted(std::atomic<int>* destroyed) : mDestroyed(destroyed) {}
    ~Counted() override { ++*mDestroyed; }

  private:
    std::atomic<int>* mDestroyed;
};

// A name as it may arrive from a peer: the real name, a NUL, and more.
String16 withTrailer(const char16_t* name) {
    std::u16string units(name);
    units += std::u16string(u"\0junk", 5);
    return String16(units.data(), units.size());
}

TEST(LibUtilsBehaviourTest, String16DoesNotValidateUtf8) {
    // Only text that ends inside a sequence gives an empty string; other malformed bytes become
    // other characters, an overlong '/' a real one among them.
    struct Case {
        const char* name;
        const char* utf8;
        std::u16string expected;
    } const cases[] = {
            {"ASCII", "SurfaceFlinger", u"SurfaceFlinger"},
            {"two- and three-byte sequences", "gr\xc3\xbc\xc3\x9f \xe2\x82\xac",
             u"gr\u00fc\u00df \u20ac"},
            {"a sequence cut short at the end", "permission\xc3", u""},
            {"a three-byte sequence cut short at the end", "a\xe2\x82", u""},
            {"a stray continuation byte", "a\x80z", u"a\u0080z"},
            {"an overlong '/'", "a\xc0\xafz", u"a/z"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const String16 converted(c.utf8);
        EXPECT_EQ(std::u16string(converted.string(), converted.size()), c.expected);
    }
    // So text from outside never becomes a String16 unchecked: the daemon takes only the two
    // permission names it knows (its option tests), and a name that is not one of them, however
    // it decodes, is held by nobody.
    sp<PermissionPolicy> policy = PermissionPolicy::install();
    policy->grant(10050, String16("android.permission.qor.MDM_REMOTE_CONTROL"));
    EXPECT_FALSE(policy->checkPermission(String16("android.permission.qor.MDM_REMOTE_CONTROL\xc3"),
                                         1, 10050));
    EXPECT_FALSE(policy->checkPermission(String16(""), 1, 10050));
    defaultServiceManager()->removeService(String16("permission"));
}

TEST(LibUtilsBehaviourTest, PromotingAnObjectNoStrongPointerHeldMakesThePromotedPointerItsOwner) {
    std::atomic<int> destroyed{0};
    Counted* object = new Counted(&destroyed);
    wp<Counted> weak(object);
    {
        sp<Counted> promoted = weak.promote();
        ASSERT_EQ(promoted.get(), object);
        EXPECT_EQ(destroyed, 0);
    }
    // The first strong reference came from the promotion, and its release ended the object:
    // every object of ours is held by an sp before any wp of it is made or handed out.
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(weak.promote(), nullptr);
}

// The library compares the object's page with the page of the constructor's own frame, so an
// object just across a page boundary escapes the check. Each level of recursion tries again at
// another depth; the reference taken first keeps a missed check from deleting a stack object.
int holdStackObjects(int depth) {
    std::atomic<int> destroyed{0};
    Counted onStack(&destroyed);
    onStack.incStrong(nullptr);
    sp<Counted> held(&onStack);
    held.clear();
    return depth == 0 ? 0 : holdStackObjects(depth - 1) + 1;
}

TEST(LibUtilsBehaviourTest, AStrongPointerToAStackObjectAborts) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(holdStackObjects(8), "sp<> constructed with stack pointer argument");
}

TEST(LibUtilsBehaviourTest, String16ComparisonStopsAtAnEmbeddedNulSoNamesAreComparedByLength) {
    const String16 descriptor(u"android.remotedesktop.IRemoteDesktopService");
    const String16 longer = withTrailer(u"android.remotedesktop.IRemoteDesktopService");
    EXPECT_EQ(longer.size(), descriptor.size() + 5);
    EXPECT_TRUE(longer == descriptor);
    EXPECT_FALSE(sameString16(longer, descriptor));
    EXPECT_TRUE(String16Less()(descriptor, longer));
    EXPECT_FALSE(String16Less()(longer, descriptor));
    EXPECT_TRUE(sameString16(descriptor, String16(u"android.remotedesktop.IRemoteDesktopService")));
}

TEST(LibUtilsBehaviourTest, AServiceNameWithANulAndMoreNamesNoService) {
    sp<IServiceManager> sm = defaultServiceManager();
    sp<IBinder> service(new BBinder());
    ASSERT_EQ(sm->addService(String16(u"test.service"), service), OK);
    EXPECT_EQ(sm->checkService(withTrailer(u"test.service")), nullptr);
    EXPECT_EQ(sm->removeService(withTrailer(u"test.service")), NAME_NOT_FOUND);
    EXPECT_EQ(sm->checkService(String16(u"test.service")), service);
    EXPECT_EQ(sm->removeService(String16(u"test.service")), OK);
}

TEST(LibUtilsBehaviourTest, APermissionWithANulAndMoreIsNotHeld) {
    sp<PermissionPolicy> policy = PermissionPolicy::install();
    policy->grant(10050, String16(u"android.permission.qor.MDM_REMOTE_CONTROL"));
    EXPECT_TRUE(policy->checkPermission(String16(u"android.permission.qor.MDM_REMOTE_CONTROL"), 1,
                                        10050));
    EXPECT_FALSE(policy->checkPermission(withTrailer(u"android.permission.qor.MDM_REMOTE_CONTROL"),
                                         1, 10050));
    defaultServiceManager()->removeService(String16("permission"));
}

}  // namespace
}  // namespace android
