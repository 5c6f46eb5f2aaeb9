// Where each writer of the knock client writes: the packet file (-B, and
// -b appending), the key file (-K), the saved arguments (-E) and the first
// rc file. Each walks the directories on its way as a save does, replaces
// only what its rule lets it replace, and can write a file whose name is
// as long as the system allows.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>
#ifdef _WIN32
#include <windows.h>
#else
#include <dirent.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>
#endif

#include "knock_fixture.h"
#include "skipped_row.h"
#ifndef _WIN32
#include "file_kinds.h"
#endif

using namespace knock_test;

namespace {

class Writers : public ::testing::Test {
protected:
    temp_home home;
    udp_listener udp;
    void SetUp() override
    {
        home.write_rc(rc_stanza("web1", {{"SPA_SERVER", "127.0.0.1"},
                                         {"SPA_SERVER_PORT", std::to_string(udp.port())},
                                         {"ALLOW_IP", "10.1.2.3"},
                                         {"ACCESS", "tcp/22"},
                                         {"KEY", "secretkey1"},
                                         {"HMAC_KEY", "hmacsecret2"}}));
    }
};

// Each writer as the command line asks for it, with what it says when it
// cannot write at path: the text after that prefix is the reason.
struct writer_case {
    const char *what;
    std::function<std::vector<std::string>(const std::string &)> args;
    int failed_status; // the call's status when the write fails
    std::function<std::string(const std::string &, const std::string &)> says;
    bool knocks_anyway; // the knock goes out even when the write fails
    bool makes_new = false; // writes only where nothing is yet
};

// The packet file's line names the path only for what no errno names.
std::string packet_says(const std::string &path, const std::string &why)
{
    return why == "not a regular file" ? "write_spa_packet_data: " + path + ": " + why
                                       : "write_spa_packet_data: " + why;
}

std::vector<writer_case> writers()
{
    return {
        {"-B",
         [](const std::string &p) {
             return std::vector<std::string>{"dozeri", "-n", "web1", "--no-save-args", "-B", p};
         },
         0, packet_says, true},
        {"-b -B",
         [](const std::string &p) {
             return std::vector<std::string>{"dozeri", "-n", "web1", "--no-save-args",
                                             "-b",     "-B", p};
         },
         0, packet_says, true},
        {"-K",
         [](const std::string &p) {
             return std::vector<std::string>{"dozeri", "-k", "-K", p};
         },
         1,
         [](const std::string &p, const std::string &why) {
             return "Unable to create key gen file: " + p + ": " + why;
         },
         false},
    };
}

// A name as long as a name may be on this system (255 bytes on the file
// systems here): the temporary file beside it has a short name of its own.
TEST_F(Writers, AFileNameAsLongAsTheSystemAllowsCanBeWritten)
{
#ifdef _WIN32
    GTEST_SKIP() << "a path of the client's there is at most 259 characters long";
#endif
    const std::string name(255, 'n');
    const std::string path = home.path(name);
    for (const auto &w : writers()) {
        std::remove(path.c_str());
        auto r = run_knock(w.args(path));
        EXPECT_EQ(r.status, 0) << w.what << "\n" << r.all();
        EXPECT_EQ(r.err, "") << w.what;
        EXPECT_FALSE(read_file(path).empty()) << w.what;
        EXPECT_EQ(names_in(home.dir()), (std::vector<std::string>{".ziradova", name})) << w.what;
    }
    std::remove(path.c_str());
    auto saved = run_knock({"dozeri", "-n", "web1", "-E", path});
    EXPECT_EQ(saved.status, 0) << saved.all();
    EXPECT_EQ(read_file(path), "dozeri -n web1 -E " + path + " \n");

    // The first rc file, made where there was none.
    const std::string dir = home.path("d");
    ASSERT_TRUE(std::filesystem::create_directory(dir));
    const std::string rc = dir + "/" + name;
    auto made = run_knock({"dozeri", "--rc-file", rc, "-T", "-D", "127.0.0.1", "-a", "10.1.2.3",
                           "--key-rijndael", "k1", "--no-save-args"});
    EXPECT_EQ(made.status, 0) << made.all();
    EXPECT_NE(made.out.find("[*] Creating initial rc file: " + rc + "."), std::string::npos)
        << made.all();
    EXPECT_EQ(made.err, "");
    EXPECT_EQ(names_in(dir), std::vector<std::string>{name});
}

// A save writes its copy beside the rc file under the rc file's own name
// and ".updated": that name must fit too, and an rc file whose name is 248
// characters or longer cannot be saved (it is left as it was).
TEST_F(Writers, ASaveNeedsRoomForItsOwnTemporaryName)
{
#ifdef _WIN32
    GTEST_SKIP() << "a path of the client's there is at most 259 characters long";
#endif
    for (std::size_t len : {247u, 248u}) {
        const std::string rc = home.path(std::string(len, 'r'));
        write_file(rc, "[default]\n");
        auto r = run_knock({"dozeri", "--rc-file", rc, "-n", "host1", "--save-rc-stanza", "-D",
                            "127.0.0.2", "-T", "--no-save-args", "-a", "10.1.2.3", "--key-rijndael",
                            "k1"});
        EXPECT_EQ(r.status, 0) << len << "\n" << r.all();
        if (len == 247u) {
            EXPECT_EQ(r.err, "") << len;
            EXPECT_NE(read_file(rc).find("[host1]"), std::string::npos) << len;
        } else {
            EXPECT_EQ(r.err, "update_rc() : Unable to create temporary rc file: " + rc +
                                 ".updated: File name too long\n")
                << len;
            EXPECT_EQ(read_file(rc), "[default]\n") << len;
        }
        std::remove(rc.c_str());
    }
}

// What is at path, a link not followed.
std::filesystem::file_type type_at(const std::string &path)
{
    std::error_code ec;
    return std::filesystem::symlink_status(path, ec).type();
}

// A file that is no regular file at a writer's path stays as it is: -B
// and -K would otherwise put a regular file of theirs in its place, and
// run as root, -B /dev/null would replace the system's /dev/null. A
// directory keeps its own reason, on every system.
TEST_F(Writers, OnlyARegularFileOrALinkIsReplaced)
{
    using std::filesystem::file_type;
    struct kind_case {
        const char *what;
        std::function<std::string(const std::string &)> make; // "" when made, else a skip
        file_type type;
        const char *why;
    } kinds[] = {
        {"a directory",
         [](const std::string &p) {
             return std::filesystem::create_directory(p) ? "" : "create_directory";
         },
         file_type::directory, "Is a directory"},
#ifndef _WIN32
        {"a FIFO",
         [](const std::string &p) { return ::mkfifo(p.c_str(), 0600) == 0 ? "" : "mkfifo"; },
         file_type::fifo, "not a regular file"},
        {"a socket",
         [](const std::string &p) -> std::string {
             const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
             sockaddr_un a{};
             a.sun_family = AF_UNIX;
             if (p.size() >= sizeof(a.sun_path))
                 return "the path is too long for a socket";
             std::memcpy(a.sun_path, p.c_str(), p.size() + 1);
             const bool bound = ::bind(s, reinterpret_cast<sockaddr *>(&a), sizeof(a)) == 0;
             ::close(s);
             return bound ? "" : "bind";
         },
         file_type::socket, "not a regular file"},
        {"a character device",
         [](const std::string &p) -> std::string {
             if (::geteuid() != 0)
                 return "only root can make a device";
             return ::mknod(p.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0 ? "" : "mknod";
         },
         file_type::character, "not a regular file"},
#endif
    };
    const std::string path = home.path("target");
    for (const auto &w : writers()) {
        for (const auto &k : kinds) {
            const std::string row = std::string(w.what) + ", " + k.what;
            std::error_code ec;
            std::filesystem::remove(path, ec);
            if (const std::string skip = k.make(path); !skip.empty()) {
#ifndef _WIN32
                skip_row(row + ": " + skip);
#endif
                continue;
            }
#ifdef _WIN32
            auto r = run_knock(w.args(path));
#else
            auto r = run_knock_bounded(w.args(path));
#endif
            EXPECT_EQ(r.status, w.failed_status) << row << "\n" << r.all();
            EXPECT_EQ(r.err, w.says(path, k.why) + "\n") << row;
            EXPECT_EQ(type_at(path), k.type) << row << ": left as it was";
            EXPECT_EQ(names_in(home.dir()), (std::vector<std::string>{".ziradova", "target"}))
                << row;
            EXPECT_EQ(udp.wait_for(1, w.knocks_anyway ? 3000 : 100).size(),
                      w.knocks_anyway ? 1u : 0u)
                << row;
        }
    }
    std::error_code ec;
    std::filesystem::remove(path, ec);
}

// A directory on the way that is not there: every writer says so in the
// words POSIX uses, on Windows too (where an append once said "Permission
// denied" for every failure).
TEST_F(Writers, ADirectoryOnTheWayThatIsNotThereIsNamed)
{
    const std::string path = home.path("no-such-dir") + plat::path_separator + "target";
    for (const auto &w : writers()) {
        auto r = run_knock(w.args(path));
        EXPECT_EQ(r.status, w.failed_status) << w.what << "\n" << r.all();
        EXPECT_EQ(r.err, w.says(path, "No such file or directory") + "\n") << w.what;
        EXPECT_EQ(names_in(home.dir()), std::vector<std::string>{".ziradova"}) << w.what;
    }
}

// Makes a symbolic link at link to target: "", or why none can be made.
std::string make_symlink(const std::string &target, const std::string &link)
{
#ifdef _WIN32
    // The C++ library here makes none; the system does where the user may.
    if (CreateSymbolicLinkA(link.c_str(), target.c_str(),
                            SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) != 0)
        return "";
    return "Windows error " + std::to_string(GetLastError());
#else
    return ::symlink(target.c_str(), link.c_str()) == 0 ? "" : std::strerror(errno);
#endif
}

// A path that the walk cannot follow to its end gives no place, and errno
// is the walk's own reason, whatever it held before: a save names that
// reason after the walk ("Unable to open rc file").
TEST_F(Writers, AWalkThatCannotFollowAPathLeavesItsOwnReason)
{
    const std::string dangling = home.path("dangling");
    const std::string no_link = make_symlink(home.path("nowhere"), dangling);
    const struct {
        const char *what;
        std::string path;
        std::string skip;
    } cases[] = {
        {"a file that is not there", home.path("absent"), ""},
        {"a directory on the way that is not there",
         home.path("no-such-dir") + plat::path_separator + "rc", ""},
        {"a link that leads nowhere", dangling,
         no_link.empty() ? "" : "no symbolic link can be made here: " + no_link},
    };
    for (const auto &c : cases) {
        if (!c.skip.empty()) {
            skip_row(std::string(c.what) + ": " + c.skip);
            continue;
        }
        plat::write_place place;
        // Not ENOENT, which a stale errno often is by chance.
        errno = EPERM;
        const bool found = plat::final_path(c.path.c_str(), place);
        const int err = errno;
        EXPECT_FALSE(found) << c.what;
        EXPECT_EQ(err, ENOENT) << c.what << ": " << std::strerror(err);
    }
}

#ifndef _WIN32

// writers() and the two whose path the words give too: the saved
// arguments (-E) and the first rc file (--rc-file, made where nothing is).
std::vector<writer_case> every_path_writer()
{
    std::vector<writer_case> all = writers();
    all.push_back(
        {"-E",
         [](const std::string &p) {
             return std::vector<std::string>{"dozeri", "-n", "web1", "-E", p};
         },
         1,
         [](const std::string &p, const std::string &) { return "Could not open args file: " + p; },
         false});
    all.push_back({"the first rc file", first_rc_file_args, 0,
                   [](const std::string &p, const std::string &why) {
                       return "Unable to create initial rc file: " + p + ": " + why;
                   },
                   false, true});
    return all;
}

// An append that fails where there was no file leaves none.
TEST_F(Writers, FailedAppendToANewFileLeavesNoFile)
{
    const std::string path = home.path("packet.txt");
    auto r = run_knock_limited({"dozeri", "-n", "web1", "--no-save-args", "-b", "-B", path}, 0);
    EXPECT_EQ(r.status, 0) << r.all();
    EXPECT_EQ(r.err, "write_spa_packet_data: File too large\n");
    EXPECT_EQ(names_in(home.dir()), std::vector<std::string>{".ziradova"});
}

// A shared directory that anyone may write to (sticky, like /tmp) where
// another user planted a link to a directory of the user's: no writer goes
// through it, whatever it writes there: one line names the link and its
// owner, then the writer fails as it fails for any file it cannot write,
// and the directory behind the link stays as it was. Through a link of the
// user's own or of root's, each writes as before.
TEST_F(Writers, NeverWriteThroughAnotherUsersLinkOnTheWay)
{
    const std::string shared = home.path("shared");
    const std::string vault = home.path("vault");
    ASSERT_EQ(::mkdir(shared.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    ASSERT_EQ(::mkdir(vault.c_str(), 0700), 0);
    const std::string link = shared + "/lnkdir";
    const std::string other_name = file_kinds::other_user_name();
    const std::vector<writer_case> all = every_path_writer();
    struct owner_row {
        const char *what;
        uid_t owner;
        bool writes;
    } owners[] = {
        {"a link of another user", file_kinds::other_user, false},
        {"a link of the user's own", ::geteuid(), true},
        {"a link of root", 0, true},
    };
    for (const auto &o : owners) {
        if (o.owner != ::geteuid() && ::geteuid() != 0) {
            skip_row(std::string(o.what) + ": only root can give a link to another user");
            continue;
        }
        for (const auto &w : all) {
            const std::string row = std::string(o.what) + ", " + w.what;
            std::remove(link.c_str());
            std::filesystem::remove_all(vault);
            ASSERT_EQ(::mkdir(vault.c_str(), 0700), 0);
            write_file(vault + "/important", "precious\n");
            ASSERT_EQ(::symlink(vault.c_str(), link.c_str()), 0) << row;
            ASSERT_EQ(::lchown(link.c_str(), o.owner, o.owner), 0) << row;
            const std::string name = w.makes_new ? "new" : "important";
            const std::string through = link + "/" + name;
            auto r = run_knock_bounded(w.args(through));
            EXPECT_EQ(names_in(shared), std::vector<std::string>{"lnkdir"}) << row;
            if (o.writes) {
                EXPECT_EQ(r.err.find("Refusing"), std::string::npos) << row << "\n" << r.err;
                EXPECT_NE(read_file(vault + "/" + name), w.makes_new ? "" : "precious\n") << row;
                continue;
            }
            const std::string refusal = "Refusing to write through " + link +
                                        ": a symbolic link owned by " + other_name + "\n";
            EXPECT_EQ(r.status, w.failed_status) << row << "\n" << r.all();
            EXPECT_EQ(r.err.substr(0, refusal.size()), refusal) << row << "\n" << r.err;
            EXPECT_NE(r.err.find(w.says(through, "Operation not permitted") + "\n"),
                      std::string::npos)
                << row << "\n"
                << r.err;
            EXPECT_EQ(read_file(vault + "/important"), "precious\n") << row;
            EXPECT_EQ(names_in(vault), std::vector<std::string>{"important"}) << row;
            EXPECT_EQ(udp.wait_for(1, w.knocks_anyway ? 3000 : 100).size(),
                      w.knocks_anyway ? 1u : 0u)
                << row;
        }
    }
}

// A save into a directory reached through a link of the user's own, where
// the user may not write: the line of its temporary file names the path
// as given while the rc file is not there yet (as the first rc file's line
// names it), and the file at the link's end, where the save would rewrite
// it, once it is there. Root writes any directory: as root, the program
// runs as the test support's other user, in that user's own directory.
TEST_F(Writers, ASavesTemporaryFileIsNamedAsThePathLeadsToIt)
{
    const bool as_other = ::geteuid() == 0;
#ifndef HOLD_CALL_LIB
    if (as_other)
        GTEST_SKIP() << "as root only another user meets a directory it may not write, and "
                        "running the program as that user takes the hold preload's child";
#endif
    const uid_t owner = as_other ? static_cast<uid_t>(file_kinds::other_user) : ::geteuid();
    const owned_temp_dir temp("save", owner);
    const std::string &base = temp.dir();
    const std::string own_home = base + "/home";
    const std::string real = base + "/real";
    const std::string link = base + "/linkdir";
    const std::string rc = link + "/rc";
    ASSERT_EQ(::mkdir(own_home.c_str(), 0700), 0);
    ASSERT_EQ(::symlink("real", link.c_str()), 0);
    ASSERT_EQ(::chown(own_home.c_str(), owner, owner), 0);
    ASSERT_EQ(::lchown(link.c_str(), owner, owner), 0);
    const std::string denied = ": Permission denied\n";
    const struct {
        const char *what;
        bool rc_there;
        std::string says;
    } rows[] = {
        {"no rc file yet", false,
         "Unable to create initial rc file: " + rc + denied +
             "update_rc() : Unable to create temporary rc file: " + rc + ".updated" + denied},
        {"an rc file there", true,
         "update_rc() : Unable to create temporary rc file: " + real + "/rc.updated" + denied},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        std::error_code ec;
        ::chmod(real.c_str(), 0700);
        std::filesystem::remove_all(real, ec);
        ASSERT_EQ(::mkdir(real.c_str(), 0700), 0) << std::strerror(errno);
        ASSERT_EQ(::chown(real.c_str(), owner, owner), 0);
        if (row.rc_there) {
            write_file(real + "/rc", "[default]\n");
            ASSERT_EQ(::chown((real + "/rc").c_str(), owner, owner), 0);
        }
        ASSERT_EQ(::chmod(real.c_str(), 0500), 0);
        std::string err;
        int status = -1;
        if (as_other) {
#ifdef HOLD_CALL_LIB
            hold_spec other;
            other.user = owner;
            held_dozeri child(save_stanza_args(rc), own_home, other);
            const held_result r = child.wait();
            err = r.err;
            status = r.exit_code();
#endif
        } else {
            const knock_result r = run_knock(save_stanza_args(rc));
            err = r.err;
            status = r.status;
        }
        EXPECT_EQ(status, 0);
        EXPECT_EQ(err, row.says);
        EXPECT_EQ(names_in(real),
                  row.rc_there ? std::vector<std::string>{"rc"} : std::vector<std::string>{});
        if (row.rc_there) {
            EXPECT_EQ(read_file(real + "/rc"), "[default]\n");
        }
    }
}

#ifdef __linux__

// The descriptors this process holds open, each with what it names.
std::map<int, std::string> open_descriptors()
{
    std::map<int, std::string> fds;
    DIR *dir = ::opendir("/proc/self/fd");
    if (dir == nullptr)
        return fds;
    while (const dirent *e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name == "." || name == ".." || std::stoi(name) == ::dirfd(dir))
            continue;
        std::error_code ec;
        fds[std::stoi(name)] = std::filesystem::read_symlink("/proc/self/fd/" + name, ec).string();
    }
    ::closedir(dir);
    return fds;
}

// Every writer closes every descriptor it opens, its walk's included, once
// it is done: a knock of a long-lived process (the tray application) must
// not leave one behind each time.
TEST_F(Writers, EveryWriterLeavesNoDescriptorOpen)
{
    const std::string path = home.path("target");
    std::vector<writer_case> all = every_path_writer();
    all.push_back({".dozeri.run",
                   [](const std::string &) {
                       return std::vector<std::string>{"dozeri", "-n", "web1"};
                   },
                   1, nullptr, true});
    all.push_back({"the save",
                   [this](const std::string &) { return save_stanza_args(home.path(".ziradova")); },
                   0, nullptr, false});
    for (const auto &w : all) {
        std::remove(path.c_str());
        const auto before = open_descriptors();
        ASSERT_FALSE(before.empty());
        const auto r = run_knock(w.args(path));
        EXPECT_EQ(r.status, 0) << w.what << "\n" << r.all();
        EXPECT_EQ(open_descriptors(), before) << w.what;
    }
    EXPECT_TRUE(file_exists(home.path(".dozeri.run")));
    EXPECT_NE(read_file(home.path(".ziradova")).find("[host1]"), std::string::npos);
}

#endif

#endif

} // namespace
