// The shared file kinds are what their names say, and the bounded runner
// tells a hang, a crash and a finished body apart.
#include "file_kinds.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace file_kinds;

// Each kind is made in turn at the same path, since make first clears whatever the previous kind
// left there; a kind may be skipped only when it needs a file given to another user.
TEST(FileKinds, EachKindIsMadeAsNamed)
{
    char tmpl[] = "/tmp/file-kinds-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const std::string path = std::string(tmpl) + "/f";
    for (const kind &k : all()) {
        const made m = make(k, path, "text\n");
        if (!m.skip.empty()) {
            EXPECT_TRUE(k.other_owner) << k.name;
            continue;
        }
        ASSERT_TRUE(m.ok) << k.name << ": " << m.error;
        struct stat l {
        }, s{};
        ASSERT_EQ(::lstat(path.c_str(), &l), 0) << k.name;
        // stat follows a link to its end, so a link kind is judged by what it points at; neither
        // call opens a FIFO, so neither blocks.
        ASSERT_EQ(::stat(path.c_str(), &s), 0) << k.name;
        const bool linked = k.how == shape::link || k.how == shape::link_to_zero;
        EXPECT_EQ(S_ISLNK(l.st_mode), linked) << k.name;
        // A regular file must be reached exactly when the kind reads or its shape is plain or
        // link; the FIFO and the /dev/zero link fail this.
        EXPECT_EQ(S_ISREG(s.st_mode),
                  is_read(k.expect) || k.how == shape::plain || k.how == shape::link)
            << k.name;
        if (S_ISREG(s.st_mode) || S_ISDIR(s.st_mode)) {
            EXPECT_EQ(s.st_mode & 07777, k.mode) << k.name;
            EXPECT_EQ(s.st_uid == other_user, k.other_owner) << k.name;
        }
        // A verdict has an empty reason exactly when it reads.
        EXPECT_EQ(is_read(k.expect), *reason(k.expect) == '\0') << k.name;
    }
    remove(path);
    std::filesystem::remove_all(tmpl);
}

TEST(FileKinds, BoundedRunReportsAHangACrashAndTheOutput)
{
    const bounded ok = run_bounded([] { return std::string(100000, 'x'); });
    EXPECT_EQ(ok.failure, "");
    EXPECT_EQ(ok.output.size(), 100000u) << "more than a pipe holds comes back whole";

    // A blocking open of a FIFO nobody writes never returns.
    char tmpl[] = "/tmp/file-kinds-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const std::string fifo = std::string(tmpl) + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // A short deadline keeps the test quick, since this body never returns to give the default of
    // twenty seconds a use.
    const bounded hung = run_bounded(
        [&] {
            (void)::open(fifo.c_str(), O_RDONLY);
            return std::string("opened");
        },
        std::chrono::milliseconds(300));
    EXPECT_NE(hung.failure.find("hangs"), std::string::npos) << hung.failure;
    std::filesystem::remove_all(tmpl);

    // abort ends the child by SIGABRT, not by an exit status, so the failure must name a signal.
    const bounded crashed = run_bounded([]() -> std::string { std::abort(); });
    EXPECT_NE(crashed.failure.find("signal"), std::string::npos) << crashed.failure;
}

} // namespace
