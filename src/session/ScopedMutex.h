// Holds a POSIX mutex for one scope, so that every way out of an operation unlocks it once.
#pragma once

#include <pthread.h>

namespace android {

class ScopedMutex {
  public:
    explicit ScopedMutex(pthread_mutex_t& mutex) : mMutex(mutex) { pthread_mutex_lock(&mMutex); }
    ~ScopedMutex() { pthread_mutex_unlock(&mMutex); }
    ScopedMutex(const ScopedMutex&) = delete;
    ScopedMutex& operator=(const ScopedMutex&) = delete;

  private:
    pthread_mutex_t& mMutex;
};

}  // namespace android
