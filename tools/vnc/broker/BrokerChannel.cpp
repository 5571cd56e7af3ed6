/*
 * Passes one session's messages between two threads through a locked inbox. Inbox::deliver queues
 * a message and signals an eventfd; receive clears the signal, takes the whole queue in one swap,
 * acts on pings and byes itself and hands the rest on. A broken limit is only noted by deliver,
 * and receive reports it, so the session ends on the receiving side. Replies skip the inbox and go
 * straight to the publish callback.
 */
#include "vnc/broker/BrokerChannel.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

namespace rds {

namespace {

// The page's own messages, exactly as it spells them.
const std::string kPing = R"({"type":"ping"})";
const std::string kBye = R"({"type":"bye"})";

}  // namespace

BrokerChannel::Inbox::Inbox() : mEvent(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

bool BrokerChannel::Inbox::deliver(const void* data, size_t size) {
    {
        std::lock_guard<std::mutex> guard(mLock);
        if (mClosed) return false;
        // The first error sticks. Later messages are dropped uncounted, yet true is returned
        // because the channel is not closed yet.
        if (!mError.empty()) return true;
        mReceived += size;
        if (size > kMaxMessage) {
            mError = "a message of more than " + std::to_string(kMaxMessage) + " bytes";
        } else if (mMessages.size() >= kMaxQueued || mQueuedBytes + size > kMaxQueuedBytes) {
            // With 200 KiB waiting, a 60 KiB message ends up here: 260 KiB is over the 256 KiB
            // limit, however few messages are queued.
            mError = "messages faster than the bridge takes them";
        } else {
            mMessages.emplace_back(static_cast<const char*>(data), size);
            mQueuedBytes += size;
        }
    }
    // Also reached after an error, so that the reader wakes and finds it.
    wake();
    return true;
}

bool BrokerChannel::Inbox::closed() {
    std::lock_guard<std::mutex> guard(mLock);
    return mClosed;
}

void BrokerChannel::Inbox::wake() {
    const uint64_t one = 1;
    if (write(mEvent.get(), &one, sizeof one) < 0) {
        // The counter is far from full; a failed write still leaves it readable.
    }
}

BrokerChannel::BrokerChannel(std::string address, std::string replyTopic, Publish publish,
                             std::chrono::milliseconds quiet)
    : mAddress(std::move(address)),
      mReplyTopic(std::move(replyTopic)),
      mPublish(std::move(publish)),
      mInbox(std::make_shared<Inbox>()),
      mQuiet(quiet),
      mLastHeard(Clock::now()),
      mLastRefill(mLastHeard) {}

BrokerChannel::~BrokerChannel() {
    close();
}

bool BrokerChannel::open(std::string* error) {
    if (mInbox->mEvent.get() < 0) {
        *error = "no descriptors left";
        return false;
    }
    return true;
}

SignalingChannel::Read BrokerChannel::receive(std::vector<std::string>* messages,
                                              std::string* error) {
    uint64_t count;
    // Cleared before the queue is taken: a message landing in between costs at worst one empty
    // wakeup, while the other order could swallow its signal.
    if (read(mInbox->mEvent.get(), &count, sizeof count) < 0) {
        // Nothing new was signalled; the queue is looked at all the same.
    }
    std::deque<std::string> arrived;
    {
        std::lock_guard<std::mutex> guard(mInbox->mLock);
        if (!mInbox->mError.empty()) {
            *error = mInbox->mError;
            return Read::kError;
        }
        arrived.swap(mInbox->mMessages);
        mInbox->mQueuedBytes = 0;
    }
    const Clock::time_point now = Clock::now();
    if (!arrived.empty()) mLastHeard = now;
    for (std::string& m : arrived) {
        if (m == kBye) return Read::kClosed;
        if (m == kPing) {
            // A token bucket: with 0 left and 3 s since the last ping, 3 are available and this
            // ping leaves 2. Pings of one batch share the same now, so from a full bucket of 5 the
            // sixth fails.
            mPings = std::min(
                    kPingBurst,
                    mPings + kPingsPerSecond *
                                     std::chrono::duration<double>(now - mLastRefill).count());
            mLastRefill = now;
            if ((mPings -= 1) < 0) {
                *error = "pings faster than the limit";
                return Read::kError;
            }
            continue;
        }
        messages->push_back(std::move(m));
    }
    // Pings count as being heard too. Silence raises no event, so it is noticed only if receive is
    // also called without one.
    return now - mLastHeard >= mQuiet ? Read::kClosed : Read::kMessages;
}

bool BrokerChannel::send(const std::string& text) {
    return !mInbox->closed() && mPublish(mReplyTopic, text);
}

void BrokerChannel::close() {
    std::lock_guard<std::mutex> guard(mInbox->mLock);
    mInbox->mClosed = true;
    mInbox->mMessages.clear();
}

size_t BrokerChannel::bytesReceived() const {
    std::lock_guard<std::mutex> guard(mInbox->mLock);
    return mInbox->mReceived;
}

}  // namespace rds
