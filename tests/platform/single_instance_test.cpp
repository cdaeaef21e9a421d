/*
 * Plays several starts of the program inside one test process and checks which becomes the running
 * instance and which only hands its request over. A start that finds no listener gets a
 * PrimaryInstance with a socket file; while that object lives, a later start under the same name
 * returns ForwardedToRunning and its StartRequest goes to the handler given to the first. Received
 * collects those requests for comparison. The remaining tests cover a leftover socket file, the
 * fallback folder and a connection made under another user id.
 */
#include "platform/single_instance.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>

#include "kit/temp_home.h"
#include "platform/paths.h"

namespace qv {
namespace {

using qv::test::TempHome;

struct Received {
    // Guards `requests`, since the handler may run on another thread than the test that reads it.
    std::mutex m;
    std::vector<StartRequest> requests;
    // The returned function keeps a bare `this`, so a Received has to outlive the instance holding
    // it. The tests declare it before `first`, which makes it the later one to be destroyed.
    SecondStartHandler handler() {
        return [this](StartRequest r) {
            std::lock_guard g(m);
            requests.push_back(std::move(r));
        };
    }
    // Returns a copy made under the lock, so the caller can compare it while further requests
    // arrive.
    std::vector<StartRequest> get() {
        std::lock_guard g(m);
        return requests;
    }
};

bool is_primary(const InstanceRole& role) { return std::holds_alternative<std::unique_ptr<PrimaryInstance>>(role); }

// Uses lstat, so a symbolic link would show its own mode, not its target's. The mask 07777 keeps
// the setuid, setgid and sticky bits too: 0700 matches only if none of them is set.
unsigned mode_of(const fs::path& p) {
    struct stat st{};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

TEST(SingleInstance, SecondStartIsHandedToTheFirst) {
    TempHome home;
    Received got;
    auto first = acquire_single_instance("quorvane", {{"/usr/bin/quorvane"}, "/"}, got.handler());
    ASSERT_TRUE(first) << first.error();
    // Has to be an ASSERT: std::get<0> below throws when the role holds another alternative.
    ASSERT_TRUE(is_primary(*first));
    const fs::path dir = home.root() / "run" / "quorvane";
    EXPECT_EQ(std::get<0>(*first)->socket_path(), dir / "instance.sock");
    EXPECT_EQ(mode_of(dir), 0700u);
    EXPECT_EQ(mode_of(dir / "instance.sock"), 0600u);

    // An empty argument, a line break and a three-byte UTF-8 character show that arguments arrive
    // by exact length and bytes, not split at some separator.
    const StartRequest second{{"/usr/bin/quorvane", "quorvane://share/abc", "", "two\nlines \xE2\x82\xAC"},
                              "/home/someone/work"};
    auto r = acquire_single_instance("quorvane", second, [](StartRequest) { ADD_FAILURE() << "not the primary"; });
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(std::holds_alternative<ForwardedToRunning>(*r));
    // The hand-over is confirmed only after the handler has run.
    EXPECT_EQ(got.get(), std::vector<StartRequest>{second});

    // A start that is forwarded needs no handler of its own. The count of 2 below is the second
    // request plus this one.
    auto third = acquire_single_instance("quorvane", {{"q", "x"}, "/tmp"}, nullptr);
    ASSERT_TRUE(third) << third.error();
    EXPECT_EQ(got.get().size(), 2u);

    // Once the first has gone, the next start becomes the running instance.
    std::get<0>(*first).reset();
    EXPECT_FALSE(fs::exists(dir / "instance.sock"));
    auto next = acquire_single_instance("quorvane", {{"q"}, "/"}, nullptr);
    ASSERT_TRUE(next) << next.error();
    EXPECT_TRUE(is_primary(*next));
}

TEST(SingleInstance, StaleSocketIsTakenOver) {
    TempHome home;
    const fs::path dir = home.root() / "run" / "quorvane";
    fs::create_directories(dir);
    fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);  // 0744
    // A socket file nobody listens on, as a crashed run leaves it.
    const fs::path sock = dir / "instance.sock";
    {
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strcpy(addr.sun_path, sock.c_str());
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ::close(fd);
    }
    // Closing a bound Unix socket leaves its file in place, which is the state this test needs
    // before the first start.
    ASSERT_TRUE(fs::is_socket(sock));

    Received got;
    auto first = acquire_single_instance("quorvane", {{"q"}, "/"}, got.handler());
    ASSERT_TRUE(first) << first.error();
    ASSERT_TRUE(is_primary(*first));
    EXPECT_EQ(mode_of(dir), 0700u);  // tightened

    auto second = acquire_single_instance("quorvane", {{"q", "again"}, "/"}, nullptr);
    ASSERT_TRUE(second) << second.error();
    EXPECT_TRUE(std::holds_alternative<ForwardedToRunning>(*second));
    ASSERT_EQ(got.get().size(), 1u);
    EXPECT_EQ(got.get()[0].args, (std::vector<std::string>{"q", "again"}));
}

TEST(SingleInstance, WithoutRuntimeFolderTheCacheHomeIsUsed) {
    TempHome home;
    home.set("XDG_RUNTIME_DIR", std::nullopt);
    auto first = acquire_single_instance("quorvane", {{"q"}, "/"}, nullptr);
    ASSERT_TRUE(first) << first.error();
    ASSERT_TRUE(is_primary(*first));
    EXPECT_EQ(std::get<0>(*first)->socket_path(), paths::cache_home() / "quorvane" / "instance.sock");
    EXPECT_EQ(mode_of(paths::cache_home() / "quorvane"), 0700u);

    // A name that would lead out of the folder is refused with an error.
    EXPECT_FALSE(acquire_single_instance("../x", {{"q"}, "/"}, nullptr));
}

TEST(SingleInstance, ConnectionsOfOtherUsersAreDropped) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    TempHome home;
    Received got;
    auto first = acquire_single_instance("quorvane", {{"q"}, "/"}, got.handler());
    ASSERT_TRUE(first) << first.error();
    const fs::path sock = std::get<0>(*first)->socket_path();
    // Open the way for the other user, so that only the peer check stands.
    fs::permissions(home.root(), fs::perms::all);
    fs::permissions(home.root() / "run", fs::perms::all);
    fs::permissions(sock.parent_path(), fs::perms::all);
    fs::permissions(sock, fs::perms::all);

    // A well-formed message with no arguments and an empty working directory.
    std::string msg = "QVI1";
    msg.append(8, '\0');
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, sock.c_str());

    // The message and address are built before the fork, so the child has only system calls left
    // to make.
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The group goes first: once the user id is dropped, the process may no longer change its
        // group. Exit codes 10, 11 and 12 tell a failed switch, a failed connect and an unwanted
        // answer apart, and _exit skips the test runner's exit handlers in the child.
        if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) ::_exit(10);
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) ::_exit(11);
        ::send(fd, msg.data(), msg.size(), MSG_NOSIGNAL);
        char ack;
        ::_exit(::recv(fd, &ack, 1, 0) == 1 ? 12 : 0);  // closed (or reset) without an answer
    }
    int st = 0;
    ASSERT_EQ(::waitpid(pid, &st, 0), pid);
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 0);
    EXPECT_TRUE(got.get().empty());

    // The listener is still there for the owner.
    auto second = acquire_single_instance("quorvane", {{"q", "mine"}, "/"}, nullptr);
    ASSERT_TRUE(second) << second.error();
    // Exactly one request: the owner's arrived, and the other user's still has not.
    EXPECT_EQ(got.get().size(), 1u);
}

}  // namespace
}  // namespace qv
