// Helpers of the Java bridge tests: the bridge's cached references, the records that the Java
// stand-in kept, a VM wrapper that counts attachments, and a fresh thread with a bounded wait.
#pragma once

#include <jni.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include <RemoteDesktopService.h>

#include "JavaRecordBook.h"
#include "LogCapture.h"
#include "RemoteDesktopServiceInspector.h"

namespace android {

namespace test {

// The calling thread's environment; fails the test when it has none.
JNIEnv* attachedEnv();

// The records that the stand-in makes, as it spells them.
std::string dimensionRecord(int width, int height, int uid, int callingUid, int callingPid);
std::string auditRecord(const char* message, int callingUid, int callingPid);

// The service's log lines without the dimension report's "Before Calling Java Method" line,
// whose values vary from run to run.
std::vector<std::string> bridgeLines(const LogCapture& log);

// Java's String value of a reference, or "<null>".
std::string javaString(jstring text);

// Sets (or with value null clears) a Java system property.
void setJavaSystemProperty(const char* name, const char* value);

// Whether the calling thread is attached to the process's VM.
bool currentThreadAttached();

// Runs fn on a new std::thread and waits for it at most 30 seconds: a thread that hangs aborts
// the process rather than the test run hanging.
void runOnNewThread(const std::function<void()>& fn);

// Stands in for the process's VM as AndroidRuntime::mJavaVM while it lives: every call goes to
// the real VM, attachments and detachments are counted, and either can be made to fail.
class RecordingJavaVm {
  public:
    RecordingJavaVm();
    ~RecordingJavaVm();
    RecordingJavaVm(const RecordingJavaVm&) = delete;
    RecordingJavaVm& operator=(const RecordingJavaVm&) = delete;

    // The VM that this one stands in front of.
    JavaVM* real() const { return mReal; }
    int attachCalls() const { return mAttachCalls; }
    int detachCalls() const { return mDetachCalls; }
    // AttachCurrentThread answers JNI_ERR without attaching.
    void failAttach() { mFailAttach = true; }
    // DetachCurrentThread detaches, then answers JNI_ERR.
    void failDetach() { mFailDetach = true; }

  private:
    static RecordingJavaVm* self(JavaVM* vm);
    static jint destroy(JavaVM* vm);
    static jint attach(JavaVM* vm, void** env, void* args);
    static jint detach(JavaVM* vm);
    static jint getEnv(JavaVM* vm, void** env, jint version);
    static jint attachAsDaemon(JavaVM* vm, void** env, void* args);

    JNIInvokeInterface_ mFunctions;
    JavaVM_ mVm;
    JavaVM* mReal;
    std::atomic<int> mAttachCalls{0};
    std::atomic<int> mDetachCalls{0};
    std::atomic<bool> mFailAttach{false};
    std::atomic<bool> mFailDetach{false};
};

}  // namespace test
}  // namespace android
