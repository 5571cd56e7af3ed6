// The daemon's Java VM, with the device framework's stand-in classes on its class path: the VM
// that the service's Java bridge reaches through AndroidRuntime::mJavaVM.
#pragma once

#include <jni.h>

#include <memory>
#include <string>

namespace rds {

class JavaRuntime {
  public:
    // Creates the process's one VM (JNI allows no second one) and makes it
    // AndroidRuntime::mJavaVM. auditPath, when not empty, becomes the framework's audit file;
    // the VM writes its crash log, if it ever crashes, to crashLog (%p stands for the pid).
    static std::unique_ptr<JavaRuntime> start(const std::string& classPath,
                                              const std::string& auditPath,
                                              const std::string& crashLog, std::string* error);
    // Destroys the VM from the thread that created it.
    ~JavaRuntime();

    JavaRuntime(const JavaRuntime&) = delete;
    JavaRuntime& operator=(const JavaRuntime&) = delete;

    // Attaches the calling thread to the VM for the rest of its life, once; it is detached when
    // the thread ends. As a daemon thread, so that destroying the VM does not wait for it.
    static void attachCurrentThread(const char* name);

    // Has the framework close its audit file, so that its next record opens the file anew at
    // the path. From the thread that created the VM. False with *error when the framework
    // cannot (no record book on the class path, or it threw).
    bool reopenAuditFile(std::string* error);

  private:
    explicit JavaRuntime(JavaVM* vm) : mVm(vm) {}

    JavaVM* mVm;
};

}  // namespace rds
