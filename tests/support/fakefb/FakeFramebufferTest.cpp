// The fake must be reached through every libc entry point that a device build could compile
// open into, and must leave everything else to libc.
#include "FakeFramebuffer.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>

#include <android-base/unique_fd.h>
#include <gtest/gtest.h>

// Only declared by fortified headers.
extern "C" int __open_2(const char* path, int flags);
extern "C" int __open64_2(const char* path, int flags);
extern "C" int __openat_2(int dirFd, const char* path, int flags);
extern "C" int __openat64_2(int dirFd, const char* path, int flags);

namespace android::test {
namespace {

using android::base::unique_fd;

struct EntryPoint {
    const char* name;
    std::function<int(const char*, int)> open;
};

// Each row calls its symbol by name, so a fake that misses one of them fails under that name. The
// openat forms pass AT_FDCWD, which has no effect on an absolute path. No mode is passed, so flags
// that create a file must not be used here.
const EntryPoint kEntryPoints[] = {
        {"open", [](const char* p, int f) { return ::open(p, f); }},
        {"open64", [](const char* p, int f) { return ::open64(p, f); }},
        {"__open_2", [](const char* p, int f) { return ::__open_2(p, f); }},
        {"__open64_2", [](const char* p, int f) { return ::__open64_2(p, f); }},
        {"openat", [](const char* p, int f) { return ::openat(AT_FDCWD, p, f); }},
        {"openat64", [](const char* p, int f) { return ::openat64(AT_FDCWD, p, f); }},
        {"__openat_2", [](const char* p, int f) { return ::__openat_2(AT_FDCWD, p, f); }},
        {"__openat64_2", [](const char* p, int f) { return ::__openat64_2(AT_FDCWD, p, f); }},
};

// An RGB 565 panel whose offsets differ from every default, so a zeroed record cannot pass.
fb_var_screeninfo panel() {
    // Each bitfield is offset, length, msb_right: red takes bits 11 to 15, green 5 to 10 and blue
    // 0 to 4, and 5 + 6 + 5 fills the 16 bits.
    return FakeFramebuffer::screenInfo(320, 240, 16, {11, 5, 0}, {5, 6, 0}, {0, 5, 0});
}

TEST(FakeFramebufferTest, EveryEntryPointServesTheNode) {
    for (const EntryPoint& entry : kEntryPoints) {
        SCOPED_TRACE(entry.name);
        // A new fake for each entry point, so that the recorded flags below come from this one
        // open.
        FakeFramebuffer fb;
        fb.setPresent(panel());
        unique_fd fd(entry.open(FakeFramebuffer::kPath, O_RDONLY));
        ASSERT_GE(fd.get(), 0) << strerror(errno);
        EXPECT_TRUE(fb.isNode(fd));
        fb_var_screeninfo var{};
        EXPECT_EQ(0, ioctl(fd, FBIOGET_VSCREENINFO, &var));
        const fb_var_screeninfo expected = panel();
        // Comparing raw bytes works because the record is made up of 32-bit fields and has no
        // padding.
        EXPECT_EQ(0, memcmp(&var, &expected, sizeof var));
        // This is a list of one element, not a length, so it checks the count as well: an open
        // recorded twice on its way through the fake would fail here.
        EXPECT_EQ(std::vector<int>{O_RDONLY}, fb.openFlags());
    }
}

TEST(FakeFramebufferTest, EveryEntryPointReportsAMissingOrUnopenableNode) {
    const struct {
        const char* state;
        std::function<void(FakeFramebuffer&)> set;
        int error;
    } kStates[] = {
            {"missing", [](FakeFramebuffer& fb) { fb.setMissing(); }, ENOENT},
            {"unopenable", [](FakeFramebuffer& fb) { fb.setUnopenable(); }, EACCES},
    };
    for (const auto& state : kStates) {
        for (const EntryPoint& entry : kEntryPoints) {
            SCOPED_TRACE(std::string(state.state) + " via " + entry.name);
            FakeFramebuffer fb;
            // The device is present first, so the state set next has to override it.
            fb.setPresent(panel());
            state.set(fb);
            // Without the reset, the error left by the previous entry point would satisfy the
            // check below even if this one set none.
            errno = 0;
            EXPECT_EQ(-1, entry.open(FakeFramebuffer::kPath, O_RDONLY));
            EXPECT_EQ(state.error, errno);
            // An open that fails is recorded just like one that succeeds.
            EXPECT_EQ(1u, fb.openFlags().size());
        }
    }
}

TEST(FakeFramebufferTest, ReadAndMmapGiveThePixels) {
    FakeFramebuffer fb;
    fb.setPresent(panel());
    // Full red (31 << 11), full green (63 << 5), full blue (31) and white in the panel's 565
    // layout.
    const uint16_t pixels[4] = {0xf800, 0x07e0, 0x001f, 0xffff};
    fb.setPixels(pixels, sizeof pixels);
    unique_fd fd(open(FakeFramebuffer::kPath, O_RDONLY));
    ASSERT_GE(fd.get(), 0);

    uint16_t read_back[4] = {};
    ASSERT_EQ(static_cast<ssize_t>(sizeof read_back), read(fd, read_back, sizeof read_back));
    EXPECT_EQ(0, memcmp(pixels, read_back, sizeof pixels));

    // The read above moved the file position by 8 bytes, but a mapping counts from its own offset,
    // so it shows the first pixel again.
    void* map = mmap(nullptr, sizeof pixels, PROT_READ, MAP_SHARED, fd, 0);
    ASSERT_NE(MAP_FAILED, map) << strerror(errno);
    EXPECT_EQ(0, memcmp(pixels, map, sizeof pixels));
    // Opened read-only, the node refuses a writable shared mapping as a real device would.
    EXPECT_EQ(MAP_FAILED, mmap(nullptr, sizeof pixels, PROT_WRITE, MAP_SHARED, fd, 0));
    munmap(map, sizeof pixels);
}

TEST(FakeFramebufferTest, DescriptorsAreRecognisedByInodeNotNumber) {
    FakeFramebuffer fb;
    fb.setPresent(panel());
    unique_fd fd(open(FakeFramebuffer::kPath, O_RDONLY));
    ASSERT_GE(fd.get(), 0);
    // A duplicate has another number but the same inode, so it still has to count as the node.
    unique_fd copy(dup(fd));
    EXPECT_TRUE(fb.isNode(copy));
    copy.reset();
    // Saved now because fd no longer holds the number after the reset.
    const int number = fd.get();
    fd.reset();

    // The lowest free number is fd's again: it must now be an ordinary file.
    unique_fd other(open("/dev/null", O_RDONLY));
    // The checks below prove something only if the number really was reused, hence the assertion.
    ASSERT_EQ(number, other.get());
    EXPECT_FALSE(fb.isNode(other));
    fb_var_screeninfo var{};
    errno = 0;
    EXPECT_EQ(-1, ioctl(other, FBIOGET_VSCREENINFO, &var));
    EXPECT_EQ(ENOTTY, errno);
    EXPECT_EQ(0, fb.vscreenInfoReads());
    EXPECT_EQ(1u, fb.openFlags().size()) << "only the node's own path is recorded";
}

TEST(FakeFramebufferTest, FailsOnlyTheChosenRead) {
    for (int failing : {1, 2}) {
        SCOPED_TRACE(failing);
        FakeFramebuffer fb;
        fb.setPresent(panel());
        unique_fd fd(open(FakeFramebuffer::kPath, O_RDONLY));
        ASSERT_GE(fd.get(), 0);
        // Reads are counted from 1, and the failure is armed before the first of them.
        fb.failVScreenInfoRead(failing);
        // Three reads leave at least one after the failure in both cases: with failing = 2 the
        // results are 0, -1, 0.
        for (int read = 1; read <= 3; ++read) {
            // Zeroed anew for each read, so that an xres of 0 after the failure cannot be hidden
            // by the 320 of an earlier read.
            fb_var_screeninfo var{};
            errno = 0;
            int result = ioctl(fd, FBIOGET_VSCREENINFO, &var);
            EXPECT_EQ(read == failing ? -1 : 0, result) << "read " << read;
            if (read == failing) {
                EXPECT_EQ(EINVAL, errno);
                EXPECT_EQ(0u, var.xres) << "a failed read writes nothing";
            } else {
                EXPECT_EQ(320u, var.xres);
            }
        }
        // The failed read counts too.
        EXPECT_EQ(3, fb.vscreenInfoReads());
    }
}

// The daemon's device hands its descriptors to clients: none of them may resize the memory under
// the daemon's own writable mapping (shrinking it kills the writer with SIGBUS).
TEST(FakeFramebufferTest, FixedMemoryHoldsOneFrameThatNoDescriptorResizes) {
    FakeFramebuffer fb;
    ASSERT_TRUE(fb.setPresentWithFixedMemory(panel()));
    // 16 bits are 2 bytes per pixel, which makes 153600 bytes.
    const off_t frame = 320 * 240 * 2;
    unique_fd fd(open(FakeFramebuffer::kPath, O_RDWR));
    ASSERT_GE(fd.get(), 0) << strerror(errno);
    struct stat st;
    ASSERT_EQ(0, fstat(fd, &st));
    EXPECT_EQ(frame, st.st_size);
    // The mask drops the file type bits. Access for the owner alone is what the reopening check at
    // the end relies on.
    EXPECT_EQ(0600u, st.st_mode & 07777);
    // Starts as white, so that the black expected below must come from the device.
    uint16_t last = 0xffff;
    ASSERT_EQ(ssize_t(sizeof last), pread(fd, &last, sizeof last, frame - 2));
    EXPECT_EQ(0, last) << "a new device is black";
    // Emptying, shrinking by one byte and growing by one byte. The descriptor is open for writing,
    // so its access mode is not what makes these fail.
    for (off_t size : {off_t(0), frame - 1, frame + 1}) {
        errno = 0;
        EXPECT_EQ(-1, ftruncate(fd, size)) << size;
        EXPECT_EQ(EPERM, errno);
    }
    // Closed before the fork, so that the child does not inherit this writable descriptor.
    fd.reset();

    // Another uid cannot reopen a descriptor it was given for writing.
    if (geteuid() != 0) GTEST_SKIP() << "needs root to switch uids";
    const unique_fd readOnly(open(FakeFramebuffer::kPath, O_RDONLY));
    ASSERT_GE(readOnly.get(), 0);
    const pid_t child = fork();
    // The child reports through its exit status alone. It leaves with _exit, which skips the exit
    // handlers and the buffered output it copied from the parent.
    if (child == 0) {
        char path[64];
        // Opening a /proc/self/fd entry makes a new open of the same inode, so its permissions are
        // checked against the child's new uid.
        snprintf(path, sizeof path, "/proc/self/fd/%d", readOnly.get());
        // Status 0 needs all three: the uid was switched, the open failed, and it failed for lack
        // of permission.
        _exit(setuid(65534) == 0 && ::open(path, O_RDWR) < 0 && errno == EACCES ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(FakeFramebufferTest, OtherRequestsOnTheNodeGoToLibc) {
    FakeFramebuffer fb;
    fb.setPresent(panel());
    const unique_fd fd(open(FakeFramebuffer::kPath, O_RDONLY));
    ASSERT_GE(fd.get(), 0);
    fb_fix_screeninfo fix{};
    errno = 0;
    // Only the variable screen info is served by the fake; this request reaches the node's backing
    // file, which does not know it.
    EXPECT_EQ(-1, ioctl(fd, FBIOGET_FSCREENINFO, &fix));
    EXPECT_EQ(ENOTTY, errno);
    EXPECT_EQ(0, fb.vscreenInfoReads());
}

TEST(FakeFramebufferTest, WithoutAFakeThePathReachesTheFileSystem) {
    errno = 0;
    // The raw system call goes around the libc functions that the fake stands in for, giving the
    // file system's own answer. Comparing with it lets the test pass whether or not the machine
    // has such a node.
    const unique_fd direct(
            static_cast<int>(syscall(SYS_openat, AT_FDCWD, FakeFramebuffer::kPath, O_RDONLY)));
    // Kept before the second open can overwrite it.
    const int directErrno = errno;
    errno = 0;
    const unique_fd fd(open(FakeFramebuffer::kPath, O_RDONLY));
    EXPECT_EQ(direct.ok(), fd.ok());
    if (!fd.ok()) {
        EXPECT_EQ(directErrno, errno);
    }
}

}  // namespace
}  // namespace android::test
