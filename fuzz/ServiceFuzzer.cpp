// Transactions into the service through its binder entry, from simulated callers with pids and
// uids of their own: any code, one-way or not, well-formed, cut short or raw; permissions that
// change between calls; callers that die holding a session; a composer that fails. Nothing of
// it may crash the service or leave it half-way.
//
// Input: a run of steps, each a byte that chooses the step and the bytes that step takes.
#include <unistd.h>

#include <array>

#include <RemoteDesktopService.h>
#include <android/log.h>
#include <binder/PermissionPolicy.h>
#include <remotedesktop/IRemoteDesktopClient.h>
#include <ui/Region.h>

#include "FuzzInput.h"
#include "GateRequest.h"
#include "OpenDescriptors.h"
#include "RecordingComposer.h"
#include "SimulatedProcess.h"

using namespace android;

namespace {

constexpr size_t kCallers = 3;
constexpr size_t kMaxSteps = 48;
const String16 kMdm("android.permission.qor.MDM_REMOTE_CONTROL");
const String16 kVesk("com.moravel.android.vesk.permission.VESK_REMOTE_CONTROL");

enum Step : uint8_t { GRANT, CALL, HOST_CALL, KILL, COMPOSER_FAILS, STEPS };

class Listener : public BnRemoteDesktopClient {
  public:
    void onScreenUpdated(const Region&) override {}
};

sp<PermissionPolicy> gPolicy;

// A request for code: as the stub expects it, cut short, or raw bytes.
void writeRequest(rds::fuzz::FuzzInput& in, uint32_t code, const sp<IBinder>& listener,
                  Parcel* data) {
    switch (in.choose(3)) {
        case 0:
            if (code == IRemoteDesktopService::SET_REMOTE_SCREEN_LISTENER) {
                data->writeInterfaceToken(IRemoteDesktopService::descriptor);
                data->writeStrongBinder(in.byte() % 2 == 0 ? listener : nullptr);
            } else {
                test::writeGateRequest(code, data);
            }
            break;
        case 1: {
            Parcel whole;
            test::writeGateRequest(code, &whole);
            data->setData(whole.data(), whole.dataSize() > 0 ? in.byte() % whole.dataSize() : 0);
            break;
        }
        default: {
            data->writeInterfaceToken(IRemoteDesktopService::descriptor);
            const std::vector<uint8_t> raw = in.piece();
            for (size_t i = 0; i + 4 <= raw.size(); i += 4) {
                int32_t v;
                std::memcpy(&v, raw.data() + i, 4);
                data->writeInt32(v);
            }
            break;
        }
    }
}

uint32_t chooseCode(rds::fuzz::FuzzInput& in) {
    const uint8_t b = in.byte();
    // Mostly the interface's codes and their neighbours; now and then any code at all.
    return b < 240 ? b % 9 : in.u32();
}

uint32_t chooseFlags(rds::fuzz::FuzzInput& in) {
    const uint8_t b = in.byte();
    return (b & 1) != 0 ? uint32_t(IBinder::FLAG_ONEWAY) : 0u;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    rds::fuzz::writeSeedsIfAsked();
    // Dropped before they are formatted: the fuzzer looks for crashes, not for lines.
    __android_log_set_minimum_priority(ANDROID_LOG_SILENT);
    gPolicy = PermissionPolicy::install();
    return 0;
}

namespace {

// One input: a fresh service and composer, its steps, then every caller and the composer gone.
void runSteps(const uint8_t* bytes, size_t size) {
    rds::fuzz::FuzzInput in(bytes, size);
    sp<test::RecordingComposer> composer = test::RecordingComposer::install();
    test::RecordingComposer::Display display;
    display.w = 64;
    display.h = 48;
    composer->setDisplay(display);
    gPolicy->revokeAll();
    sp<RemoteDesktopService> service = new RemoteDesktopService;

    std::array<sp<SimulatedProcess>, kCallers> callers;
    std::array<sp<IBinder>, kCallers> remotes;
    std::array<sp<IBinder>, kCallers> listeners;
    for (size_t i = 0; i < kCallers; ++i) {
        callers[i] = SimulatedProcess::create(pid_t(7000 + i), uid_t(10100 + i));
        remotes[i] = callers[i]->importBinder(service);
        listeners[i] = new Listener;
    }
    for (size_t step = 0; step < kMaxSteps && !in.empty(); ++step) {
        switch (in.byte() % STEPS) {
            case GRANT: {
                const uid_t uid = uid_t(10100 + in.choose(kCallers));
                const uint8_t which = in.byte();
                gPolicy->revoke(uid, kMdm);
                gPolicy->revoke(uid, kVesk);
                if ((which & 1) != 0) gPolicy->grant(uid, kMdm);
                if ((which & 2) != 0) gPolicy->grant(uid, kVesk);
                break;
            }
            case CALL: {
                const size_t i = in.choose(kCallers);
                const uint32_t code = chooseCode(in);
                const uint32_t flags = chooseFlags(in);
                Parcel data, reply;
                writeRequest(in, code, listeners[i], &data);
                remotes[i]->transact(code, data, &reply, flags);
                break;
            }
            case HOST_CALL: {
                const uint32_t code = chooseCode(in);
                const uint32_t flags = chooseFlags(in);
                Parcel data, reply;
                writeRequest(in, code, listeners[0], &data);
                service->transact(code, data, (flags & IBinder::FLAG_ONEWAY) ? nullptr : &reply,
                                  flags);
                break;
            }
            case KILL:
                callers[in.choose(kCallers)]->kill();
                break;
            case COMPOSER_FAILS:
                composer->setStatus(
                        test::RecordingComposer::Op(in.choose(
                                size_t(test::RecordingComposer::Op::UpdateRemoteScreen) + 1)),
                        in.byte() % 2 == 0 ? OK : status_t(-1));
                break;
        }
    }
    for (const sp<SimulatedProcess>& caller : callers) caller->kill();
    service->stopRemoteScreen();
    // The composer records the heaps it was handed; the next input installs a new one.
    test::RecordingComposer::uninstall();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    const int descriptorsBefore = rds::fuzz::openDescriptorCount();
    runSteps(bytes, size);
    // The session's heap and the callers' copies of its descriptor: all gone with the service.
    rds::fuzz::expectDescriptorsBack(descriptorsBefore);
    return 0;
}

namespace rds::fuzz {

// Each operation from a permitted caller, two-way and one-way, then a whole session.
std::vector<std::vector<uint8_t>> seeds() {
    std::vector<std::vector<uint8_t>> out;
    for (uint8_t code = 1; code <= 6; ++code) {
        for (uint8_t oneway = 0; oneway < 2; ++oneway) {
            out.push_back({GRANT, 0, 1, CALL, 0, code, oneway, 0, 0});
        }
    }
    out.push_back({GRANT, 0,    3, CALL, 0, 2, 0,    0, CALL, 0, 3, 0,    0,
                   0,     CALL, 0, 4,    0, 0, CALL, 0, 5,    0, 0, KILL, 0});
    out.push_back({GRANT,          1, 2, CALL,      1, 2, 1, 0,    CALL, 1, 3, 1, 0, 0,
                   COMPOSER_FAILS, 3, 1, HOST_CALL, 6, 0, 0, CALL, 1,    6, 0, 0});
    return out;
}

}  // namespace rds::fuzz
