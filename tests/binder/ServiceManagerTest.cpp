/*
 * Exercises the service table and the permission check that depends on the "permission" entry in
 * it. The tests share the one table behind defaultServiceManager(), so an entry stays for the next
 * test until it is removed. Lookups return the registered object itself, which lets the tests
 * compare pointers.
 */
#include <binder/IServiceManager.h>

#include <gtest/gtest.h>

#include <binder/Binder.h>
#include <binder/IPCThreadState.h>

#include "RecordingPermissionPolicy.h"
#include "SimulatedProcess.h"
#include "binder/CachedService.h"

namespace android {
namespace {

using test::RecordingPermissionPolicy;

const String16 kPermission("android.permission.qor.MDM_REMOTE_CONTROL");

TEST(ServiceManagerTest, NamesResolveUntilRemoved) {
    sp<IServiceManager> sm = defaultServiceManager();
    sp<IBinder> service(new BBinder());
    ASSERT_EQ(sm->addService(String16("test.service"), service), OK);
    EXPECT_EQ(sm->getService(String16("test.service")), service);
    EXPECT_EQ(sm->removeService(String16("test.service")), OK);
    EXPECT_EQ(sm->checkService(String16("test.service")), nullptr);
    EXPECT_EQ(sm->removeService(String16("test.service")), NAME_NOT_FOUND);
    EXPECT_EQ(sm->addService(String16("null"), nullptr), BAD_VALUE);
}

// A lookup kept between calls follows the table: it sees a service come, be replaced and go, and
// keeps none alive that the table let go.
TEST(ServiceManagerTest, CachedLookupsFollowTheTableAndKeepNothingAlive) {
    sp<IServiceManager> sm = defaultServiceManager();
    CachedService cached("test.cached");
    EXPECT_EQ(cached.get(), nullptr);

    sp<IBinder> first(new BBinder());
    ASSERT_EQ(sm->addService(String16("test.cached"), first), OK);
    EXPECT_EQ(cached.get(), first);
    // Asked twice, so that the answer from a kept lookup is tested as well as the first one.
    EXPECT_EQ(cached.get(), first);

    sp<IBinder> second(new BBinder());
    ASSERT_EQ(sm->addService(String16("test.cached"), second), OK);
    EXPECT_EQ(cached.get(), second);

    wp<IBinder> gone = second;
    ASSERT_EQ(sm->removeService(String16("test.cached")), OK);
    // This is the test's own last strong reference. If the promotion below succeeded, something
    // else would still hold the service; it is tried before the next get(), which might itself
    // drop a kept reference.
    second.clear();
    EXPECT_EQ(gone.promote(), nullptr);
    EXPECT_EQ(cached.get(), nullptr);
}

TEST(ServiceManagerTest, PermissionsAreDeniedAtOnceWithoutAController) {
    // Makes the result independent of a policy that another test registered.
    defaultServiceManager()->removeService(String16("permission"));
    EXPECT_FALSE(checkCallingPermission(kPermission));
}

TEST(ServiceManagerTest, CallingPermissionIsAskedForTheSenderOfTheTransaction) {
    sp<RecordingPermissionPolicy> policy = RecordingPermissionPolicy::install();
    policy->grant(10050, kPermission);
    {
        ScopedCallingIdentity caller(5050, 10050);
        int32_t pid = 0;
        int32_t uid = 0;
        EXPECT_TRUE(checkCallingPermission(kPermission, &pid, &uid));
        EXPECT_EQ(pid, 5050);
        EXPECT_EQ(uid, 10050);
    }
    {
        ScopedCallingIdentity caller(5051, 10051);
        EXPECT_FALSE(checkCallingPermission(kPermission));
    }
    const auto questions = policy->questions();
    ASSERT_EQ(questions.size(), 2u);
    // Questions are kept in the order asked, so index 0 is the granted uid 10050 and index 1 the
    // refused one.
    EXPECT_EQ(questions[1].uid, 10051);
    defaultServiceManager()->removeService(String16("permission"));
}

}  // namespace
}  // namespace android
