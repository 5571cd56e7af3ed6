// Requests that a stub must refuse: each gets an error status, the operation does not run and
// the reply stays empty. Then the same promise under a fixed-seed fuzz.
#include <unistd.h>

#include <random>
#include <string>

#include <gtest/gtest.h>

#include "Goldens.h"
#include "InterfaceFakes.h"

namespace android::test {
namespace {

// Picks the fake that receives a request, and with it the expected token and the range of valid
// codes: 1 to 6 for the service, 1 for the client.
enum class Target { Service, Client };

// One transaction as data. An object counts as a binder or descriptor through its entry in
// objects; tag bytes alone in bytes are plain data, which one of the named cases relies on.
struct Request {
    std::string name;
    Target target;
    uint32_t code;
    Bytes bytes;
    std::vector<Parcel::Object> objects;
};

// What a delivery left behind. calls comes from the fake's own log, so it shows whether the
// operation ran even when the status reports an error.
struct Outcome {
    status_t status;
    size_t calls;
    size_t replySize;
    size_t replyObjects;
};

// Sends the request straight into the stub in this process. A new fake for each delivery means its
// log starts empty, so calls counts this request alone and no state leaks between cases.
Outcome deliver(const Request& r) {
    Parcel data, reply;
    data.setDataAndObjects(r.bytes.data(), r.bytes.size(), r.objects);
    if (r.target == Target::Service) {
        sp<RecordingService> service = new RecordingService;
        status_t status = service->transact(r.code, data, &reply);
        return {status, service->calls().size(), reply.dataSize(), reply.objects().size()};
    }
    sp<RecordingClient> client = new RecordingClient;
    status_t status = client->transact(r.code, data, &reply);
    return {status, client->updates().size(), reply.dataSize(), reply.objects().size()};
}

// Every pinned request, as plain bytes.
std::vector<Request> wellFormedRequests() {
    // The listener request is the null one because a real binder would need an object entry. With
    // all object lists empty, the truncation and fuzz tests can cut or overwrite bytes without
    // keeping a table in step.
    return {
            {"getDefaultScreenInfo", Target::Service, 1, golden::getScreenInfoRequest(), {}},
            {"startRemoteScreen", Target::Service, 2, golden::startRequest(), {}},
            {"setRemoteScreenListener", Target::Service, 3, golden::setNullListenerRequest(), {}},
            {"captureScreen", Target::Service, 4, golden::captureRequest(), {}},
            {"clearRemoteScreenListener", Target::Service, 5, golden::clearListenerRequest(), {}},
            {"stopRemoteScreen", Target::Service, 6, golden::stopRequest(), {}},
            {"onScreenUpdated", Target::Client, 1, golden::screenUpdatedRequest(), {}},
    };
}

// Builds a table entry for the object whose tag starts at offset. Callers pass a null binder with
// a descriptor and -1 with a binder, so just one of the two carries a value.
Parcel::Object objectAt(size_t offset, uint32_t tag, const sp<IBinder>& binder, int fd) {
    Parcel::Object object;
    object.tag = tag;
    object.offset = offset;
    object.binder = binder;
    object.fd = fd;
    return object;
}

// Works on its own copy and keeps the length, so one field changes and the rest stays where it
// was. The range from at to at + with.size() must lie inside bytes, since nothing here checks it.
Bytes replaced(Bytes bytes, size_t at, const Bytes& with) {
    std::copy(with.begin(), with.end(), bytes.begin() + long(at));
    return bytes;
}

// An interface token as Parcel writes one: the length in UTF-16 units, the units, a terminating
// unit and padding to 4 bytes.
Bytes tokenOf(const std::string& ascii) {
    const uint32_t units = uint32_t(ascii.size());
    Bytes token =
            cat({{uint8_t(units), uint8_t(units >> 8), uint8_t(units >> 16), uint8_t(units >> 24)},
                 utf16le(ascii),
                 {0x00, 0x00}});
    // Rounds up to a multiple of 4: the client descriptor's 4 + 84 + 2 = 90 bytes grow to 92,
    // while the service's 92 stay as they are.
    token.resize((token.size() + 3) / 4 * 4, 0x00);
    return token;
}

// Both constants are a four-byte tag followed by the object index, eight bytes in all. Written
// over arguments they therefore cover two 32-bit values.
const Bytes kFdTag = {0x20, 0x20, 0x44, 0x46, 0x00, 0x00, 0x00, 0x00};      // "FD  ", index 0
const Bytes kBinderTag = {0x52, 0x44, 0x4e, 0x42, 0x00, 0x00, 0x00, 0x00};  // "BNDR", index 0

class MalformedRequestTest : public ::testing::Test {
  protected:
    // Stops the test if the memfd could not be made; otherwise the descriptor cases would carry -1
    // and could be refused for the wrong reason.
    void SetUp() override { ASSERT_GE(mFd.get(), 0); }

    // Builds the damaged requests, each paired with the exact status it must get. Some entries
    // hold the raw number of mFd, so the list must not be used after the fixture is gone.
    std::vector<std::pair<Request, status_t>> namedCases() {
        // A genuine local binder, but with the service's interface where a listener needs the
        // client's. The entries that use it hold their own strong references.
        sp<IBinder> otherInterface = new RecordingService;
        const size_t a = golden::kArgs;
        std::vector<std::pair<Request, status_t>> cases;
        for (const Request& r : wellFormedRequests()) {
            const Bytes& wrong = r.target == Target::Service ? clientToken() : serviceToken();
            const Bytes& right = r.target == Target::Service ? serviceToken() : clientToken();
            // Keeps the arguments apart from the token, so the cases below can swap the token and
            // leave valid arguments behind it. Empty for operations that take none.
            Bytes args(r.bytes.begin() + long(right.size()), r.bytes.end());
            cases.push_back({{r.name + ": the other interface's token",
                              r.target,
                              r.code,
                              cat({wrong, args}),
                              {}},
                             BAD_TYPE});
            // libutils' String16 comparison stops at the NUL and calls the two equal; a token
            // must match by length and content.
            const std::string descriptor = r.target == Target::Service
                                                   ? "android.remotedesktop.IRemoteDesktopService"
                                                   : "android.remotedesktop.IRemoteDesktopClient";
            // The explicit length 5 is needed because a plain C string would end at the leading
            // NUL and add nothing. For the service this makes 43 + 5 = 48 units, or 104 bytes with
            // terminator and padding.
            cases.push_back({{r.name + ": a token of the descriptor, a NUL and more",
                              r.target,
                              r.code,
                              cat({tokenOf(descriptor + std::string("\0junk", 5)), args}),
                              {}},
                             BAD_TYPE});
            // A length of -1 marks a null string, so this token is four bytes long and the
            // arguments follow at once.
            cases.push_back({{r.name + ": a null token",
                              r.target,
                              r.code,
                              cat({{0xff, 0xff, 0xff, 0xff}, args}),
                              {}},
                             BAD_TYPE});
            // The last four token bytes start at offset 88. In the service token they are the
            // final letter and the terminator, in the client token the terminator and the padding;
            // either way a nonzero unit ends up where the terminator belongs.
            cases.push_back({{r.name + ": a token without its terminator",
                              r.target,
                              r.code,
                              replaced(r.bytes, right.size() - 4, {'x', 0, 'x', 0}),
                              {}},
                             BAD_TYPE});
        }
        const Bytes listener = golden::setListenerRequest();
        // The bytes are the pinned ones, tag included, but the object table is empty. The stub
        // must go by the table and not by a tag that a sender can simply write.
        cases.push_back({{"setRemoteScreenListener: binder slot holding plain bytes",
                          Target::Service,
                          3,
                          listener,
                          {}},
                         BAD_TYPE});
        // Bytes and table agree that a descriptor stands here, so the refusal has to come from its
        // being the wrong kind of object.
        cases.push_back({{"setRemoteScreenListener: a descriptor for the binder",
                          Target::Service,
                          3,
                          replaced(listener, a, kFdTag),
                          {objectAt(a, Parcel::kTagFd, nullptr, mFd)}},
                         BAD_TYPE});
        // A well-formed binder object this time; what is wrong is the interface behind it, so the
        // check must reach past the object's kind.
        cases.push_back({{"setRemoteScreenListener: a local binder of another interface",
                          Target::Service,
                          3,
                          listener,
                          {objectAt(a, Parcel::kTagBinder, otherInterface, -1)}},
                         BAD_TYPE});
        cases.push_back({{"startRemoteScreen: a descriptor for the preferred width and height",
                          Target::Service,
                          2,
                          replaced(golden::startRequest(), a, kFdTag),
                          {objectAt(a, Parcel::kTagFd, nullptr, mFd)}},
                         BAD_TYPE});
        // Offset 12 skips width, height and format at 4 bytes each, so the object covers preferFB0
        // and composerFlag.
        cases.push_back({{"startRemoteScreen: a descriptor for the flags",
                          Target::Service,
                          2,
                          replaced(golden::startRequest(), a + 12, kFdTag),
                          {objectAt(a + 12, Parcel::kTagFd, nullptr, mFd)}},
                         BAD_TYPE});
        // The tag read as a number would be far above the count limit and give BAD_VALUE.
        // Expecting BAD_TYPE pins that the overlap with an object is noticed before the count is
        // judged.
        cases.push_back({{"captureScreen: a binder for the count and a coordinate",
                          Target::Service,
                          4,
                          replaced(golden::captureRequest(), a, kBinderTag),
                          {objectAt(a, Parcel::kTagBinder, otherInterface, -1)}},
                         BAD_TYPE});
        // Offset 4 skips the count, which stays a valid 2, so the object covers left and top of
        // the first rectangle.
        cases.push_back({{"onScreenUpdated: a descriptor for a rectangle",
                          Target::Client,
                          1,
                          replaced(golden::screenUpdatedRequest(), a + 4, kFdTag),
                          {objectAt(a + 4, Parcel::kTagFd, nullptr, mFd)}},
                         BAD_TYPE});
        struct Count {
            const char* name;
            Bytes value;
        };
        // Counts that would have a reader allocate or loop without bound.
        const Count counts[] = {
                {"-1", {0xff, 0xff, 0xff, 0xff}},
                {"INT32_MIN", {0x00, 0x00, 0x00, 0x80}},
                {"4097, one over the limit", {0x01, 0x10, 0x00, 0x00}},
                {"INT32_MAX", {0xff, 0xff, 0xff, 0x7f}},
        };
        // The two rectangles behind the count are left in place. BAD_VALUE shows the count was
        // rejected by its range; a reader that accepted 4097 would run out of bytes and report
        // NOT_ENOUGH_DATA instead.
        for (const Count& c : counts) {
            cases.push_back({{std::string("captureScreen: rectangle count ") + c.name,
                              Target::Service,
                              4,
                              replaced(golden::captureRequest(), a, c.value),
                              {}},
                             BAD_VALUE});
            cases.push_back({{std::string("onScreenUpdated: rectangle count ") + c.name,
                              Target::Client,
                              1,
                              replaced(golden::screenUpdatedRequest(), a, c.value),
                              {}},
                             BAD_VALUE});
        }
        // The count 3 is within the limit, but needs 48 bytes of rectangles where 32 are present,
        // so the failure comes while reading the third.
        cases.push_back({{"captureScreen: a count of 3 over two rectangles",
                          Target::Service,
                          4,
                          replaced(golden::captureRequest(), a, {0x03, 0x00, 0x00, 0x00}),
                          {}},
                         NOT_ENOUGH_DATA});
        return cases;
    }

    // Owned by the fixture, so the number placed in the named cases stays valid for the whole test
    // body.
    const base::unique_fd mFd = makeMemfd("not a frame");
};

// libutils declares statusToString but does not export it.
std::string statusName(status_t status) {
    switch (status) {
        case OK:
            return "OK";
        case BAD_TYPE:
            return "BAD_TYPE";
        case BAD_VALUE:
            return "BAD_VALUE";
        case NOT_ENOUGH_DATA:
            return "NOT_ENOUGH_DATA";
        case UNKNOWN_TRANSACTION:
            return "UNKNOWN_TRANSACTION";
        default:
            return "status " + std::to_string(status);
    }
}

// Uses EXPECT rather than ASSERT, so one bad case reports all its mismatches and the callers'
// loops go on to the next. The trace adds the name and the bytes sent.
void expectRefused(const Request& r, status_t expected) {
    SCOPED_TRACE(r.name + " (" + hex(r.bytes) + ")");
    const Outcome outcome = deliver(r);
    EXPECT_EQ(outcome.status, expected)
            << statusName(outcome.status) << ", expected " << statusName(expected);
    EXPECT_EQ(outcome.calls, 0u) << "the operation ran";
    EXPECT_EQ(outcome.replySize, 0u);
    EXPECT_EQ(outcome.replyObjects, 0u);
}

TEST_F(MalformedRequestTest, EveryTruncationOfEveryRequestIsRefused) {
    for (const Request& r : wellFormedRequests()) {
        const size_t tokenSize =
                r.target == Target::Service ? serviceToken().size() : clientToken().size();
        // Stops one short of the full size, since the whole request is valid. For captureScreen,
        // 128 bytes long, cuts at 0 to 91 give BAD_TYPE and cuts at 92 to 127 give
        // NOT_ENOUGH_DATA; a request that is all token gives just the first.
        for (size_t size = 0; size < r.bytes.size(); ++size) {
            Request cut{r.name + " cut at " + std::to_string(size),
                        r.target,
                        r.code,
                        Bytes(r.bytes.begin(), r.bytes.begin() + long(size)),
                        {}};
            // A token that cannot be read is no match; an argument that cannot is missing data.
            expectRefused(cut, size < tokenSize ? BAD_TYPE : NOT_ENOUGH_DATA);
        }
    }
}

TEST_F(MalformedRequestTest, MalformedRequestsAreRefused) {
    for (const auto& [request, expected] : namedCases()) expectRefused(request, expected);
}

// The well-formed requests themselves run, so the refusals above are down to the damage done.
TEST_F(MalformedRequestTest, TheUndamagedRequestsRun) {
    for (const Request& r : wellFormedRequests()) {
        SCOPED_TRACE(r.name);
        const Outcome outcome = deliver(r);
        EXPECT_EQ(outcome.status, OK);
        EXPECT_EQ(outcome.calls, 1u);
    }
}

// Codes outside an interface's own operations must fall through to the binder base class, even
// when the parcel is a valid request. The interface query answers with the descriptor as a string,
// which has the same bytes as the token.
TEST(InterfaceOtherCodes, GoToTheBinderDefaults) {
    struct Case {
        const char* name;
        Target target;
        uint32_t code;
        status_t expected;
        Bytes reply;
    };
    const Case cases[] = {
            {"service code 0", Target::Service, 0, UNKNOWN_TRANSACTION, {}},
            {"service code 7", Target::Service, 7, UNKNOWN_TRANSACTION, {}},
            {"service last call code",
             Target::Service,
             IBinder::LAST_CALL_TRANSACTION,
             UNKNOWN_TRANSACTION,
             {}},
            {"service ping", Target::Service, IBinder::PING_TRANSACTION, OK, {}},
            {"service interface query", Target::Service, IBinder::INTERFACE_TRANSACTION, OK,
             serviceToken()},
            {"client code 0", Target::Client, 0, UNKNOWN_TRANSACTION, {}},
            {"client code 2", Target::Client, 2, UNKNOWN_TRANSACTION, {}},
            {"client interface query", Target::Client, IBinder::INTERFACE_TRANSACTION, OK,
             clientToken()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A well-formed request of code 1 rides along, so a wrong dispatch would show.
        const Bytes body = c.target == Target::Service ? golden::getScreenInfoRequest()
                                                       : golden::screenUpdatedRequest();
        Parcel data, reply;
        data.setData(body.data(), body.size());
        status_t status;
        size_t calls;
        if (c.target == Target::Service) {
            sp<RecordingService> service = new RecordingService;
            status = service->transact(c.code, data, &reply);
            calls = service->calls().size();
        } else {
            sp<RecordingClient> client = new RecordingClient;
            status = client->transact(c.code, data, &reply);
            calls = client->updates().size();
        }
        EXPECT_EQ(status, c.expected);
        // Holds for the ping and interface queries too: they succeed without reaching the fake.
        EXPECT_EQ(calls, 0u);
        EXPECT_EQ(hex(bytesOf(reply)), hex(c.reply));
    }
}

// Random damage to the pinned requests, under a fixed seed so that a failure repeats. Whatever
// the stub makes of a request, an error means no call and an empty reply, and success exactly
// one call; the sanitizer preset adds "no read out of bounds".
TEST(InterfaceFuzz, DamagedRequestsNeverRunHalfway) {
    // mt19937 gives the same sequence on every standard library, and plain % keeps it so, whereas
    // the results of the standard distributions may differ between libraries.
    std::mt19937 rng(0x5eed1234);
    const std::vector<Request> requests = wellFormedRequests();
    // Counts around the 4096 limit, the extremes of a signed 32-bit value, and the tags "BNDR",
    // "FD  " and "NULL" as little-endian numbers.
    const std::vector<uint32_t> values = {0,          1,          2,          4096,
                                          4097,       0xffffffff, 0x80000000, 0x7fffffff,
                                          0x424e4452, 0x46442020, 0x4e554c4c};
    size_t refused = 0, ran = 0;
    for (int i = 0; i < 4000; ++i) {
        // A copy, so damage does not build up from one iteration to the next.
        Request r = requests[rng() % requests.size()];
        switch (rng() % 4) {
            case 0:
                // The + 1 lets the full length come up, which leaves the request whole: 92 bytes
                // can become 0 to 92.
                r.bytes.resize(rng() % (r.bytes.size() + 1));
                break;
            case 1:
                for (unsigned n = 1 + rng() % 4; n > 0; --n)
                    r.bytes[rng() % r.bytes.size()] = rng();
                break;
            case 2: {
                const uint32_t value = values[rng() % values.size()];
                // Picks an aligned word, so a value replaces one whole argument: 112 bytes hold 28
                // words, giving offsets 0 to 108. It relies on the pinned requests being at least
                // 4 bytes long.
                const size_t at = (rng() % (r.bytes.size() / 4)) * 4;
                // Low byte first, as in the parcel: 4097 becomes 01 10 00 00.
                for (size_t b = 0; b < 4; ++b) r.bytes[at + b] = uint8_t(value >> (8 * b));
                break;
            }
            case 3:
                // Codes 0 to 8 reach past both ends of the service's range, and a valid code may
                // meet the arguments of another operation.
                r.code = rng() % 9;
                break;
        }
        SCOPED_TRACE("iteration " + std::to_string(i) + ", code " + std::to_string(r.code) + ": " +
                     hex(r.bytes));
        const Outcome outcome = deliver(r);
        // ASSERT ends the run at the first broken promise, and the trace above then names the
        // iteration and bytes to reproduce it.
        if (outcome.status != OK) {
            ++refused;
            ASSERT_EQ(outcome.calls, 0u);
            ASSERT_EQ(outcome.replySize, 0u);
            ASSERT_EQ(outcome.replyObjects, 0u);
        } else if (r.code >= 1 && r.code <= (r.target == Target::Service ? 6u : 1u)) {
            // Reached when the code belongs to the target's interface, so successes answered by
            // the binder base class are not counted as runs.
            ++ran;
            ASSERT_EQ(outcome.calls, 1u);
        }
    }
    // Both sides of the promise were put to the test.
    EXPECT_GT(refused, 500u);
    // Without these floors the loop could pass while nearly all requests fell on one side. The
    // seed is fixed, so the totals shift when the requests, the damage or the stubs change, not by
    // chance.
    EXPECT_GT(ran, 500u);
}

}  // namespace
}  // namespace android::test
