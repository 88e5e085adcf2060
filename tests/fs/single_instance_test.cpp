// One window per user session: the channel between a running window and a later start, and
// the data folder of the portable program. Built natively and under Wine, so that the named
// pipe of Windows is proven as well as the Unix socket.
#include "data_folder.h"
#include "path_rules.h"
#include "single_instance.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include "child_process.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#else
#include <windows.h>
#endif

namespace {

namespace fs = std::filesystem;
using rename_engine::SingleInstance;
using Outcome = SingleInstance::Outcome;
using namespace std::chrono_literals;

int process_id() {
#ifdef _WIN32
    return static_cast<int>(GetCurrentProcessId());
#else
    return static_cast<int>(::getpid());
#endif
}

// A name no other test run uses.
std::string fresh_name() {
    static int count = 0;
    return "zazirov-test-" + std::to_string(process_id()) + "-" + std::to_string(++count) + "-" +
           std::to_string(std::random_device{}());
}

// What a listening instance has been given, waited for from the test's thread.
struct Inbox {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::vector<std::string>> received;

    SingleInstance::Receiver receiver() {
        return [this](std::vector<std::string> paths) {
            const std::lock_guard lock(mutex);
            received.push_back(std::move(paths));
            changed.notify_all();
        };
    }
    bool wait_for(std::size_t count, std::chrono::milliseconds limit = 10s) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, limit, [&] { return received.size() >= count; });
    }
};

TEST(SingleInstance, LaterStartsHandTheirPathsToTheFirst) {
    const std::string name = fresh_name();
    Inbox inbox;
    auto first = std::make_unique<SingleInstance>();
    ASSERT_EQ(first->start(name, {"/unused"}, inbox.receiver()), Outcome::PRIMARY);

    // Chinese names, a line feed inside a name (Linux allows it), an empty argument dropped.
    const std::vector<std::string> paths = {"C:\\发票\\报销 1.pdf", "/tmp/a\nb.ofd", "",
                                            "/tmp/清单.png"};
    SingleInstance second;
    EXPECT_EQ(second.start(name, paths, {}), Outcome::HANDED_OVER);
    SingleInstance third;
    EXPECT_EQ(third.start(name, {"/tmp/三.pdf"}, {}), Outcome::HANDED_OVER);
    ASSERT_TRUE(inbox.wait_for(2));
    EXPECT_EQ(inbox.received[0],
              (std::vector<std::string>{"C:\\发票\\报销 1.pdf", "/tmp/a\nb.ofd", "/tmp/清单.png"}));
    EXPECT_EQ(inbox.received[1], std::vector<std::string>{"/tmp/三.pdf"});
    EXPECT_EQ(first->received(), 2u);

    // A start with no files still reaches the window (it is brought to the front).
    SingleInstance empty;
    EXPECT_EQ(empty.start(name, {}, {}), Outcome::HANDED_OVER);
    ASSERT_TRUE(inbox.wait_for(3));
    EXPECT_TRUE(inbox.received[2].empty());

    // Once the window is gone the name is free: the next start is the window.
    first.reset();
    Inbox later;
    SingleInstance next;
    EXPECT_EQ(next.start(name, {"/x.pdf"}, later.receiver()), Outcome::PRIMARY);
    EXPECT_TRUE(later.received.empty());
}

TEST(SingleInstance, NamesAreTheUsersAndSessionsOwn) {
    const std::string name = SingleInstance::session_name("invoice_renamer");
    EXPECT_EQ(name, SingleInstance::session_name("invoice_renamer"));
    EXPECT_NE(name, SingleInstance::session_name("other"));
#ifdef _WIN32
    EXPECT_NE(name.find("-S-1-"), std::string::npos) << name; // the user's SID
#else
    EXPECT_NE(name.find("-" + std::to_string(::getuid()) + "-"), std::string::npos) << name;
#endif
}

TEST(SingleInstance, MessagesReadBackOnlyWhenWhole) {
    std::vector<std::string> paths;
    const std::string good = SingleInstance::encode({"/a", "/b/c"});
    ASSERT_TRUE(SingleInstance::decode(good, paths));
    EXPECT_EQ(paths, (std::vector<std::string>{"/a", "/b/c"}));

    std::string wrong_magic = good;
    wrong_magic[0] = 'X';
    std::string longer = good;
    longer[8] = static_cast<char>(longer[8] + 1);
    const struct {
        const char *what;
        std::string message;
    } bad[] = {
        {"empty", ""},
        {"header cut", good.substr(0, 10)},
        {"payload cut", good.substr(0, good.size() - 1)},
        {"payload longer than said", good + "x"},
        {"length beyond the payload", longer},
        {"another program's bytes", wrong_magic},
    };
    for (const auto &c : bad)
        EXPECT_FALSE(SingleInstance::decode(c.message, paths)) << c.what;
}

#ifndef _WIN32

// A client of our own making on the abstract socket `name`: connects and sends `bytes`.
int raw_client(const std::string &name, const std::string &bytes) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), length) != 0) {
        ::close(fd);
        return -1;
    }
    if (!bytes.empty() && ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) < 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

TEST(SingleInstance, BadOrSilentClientsCostTheirTimeoutAndNothingElse) {
    const std::string name = fresh_name();
    Inbox inbox;
    SingleInstance first(300ms);
    ASSERT_EQ(first.start(name, {}, inbox.receiver()), Outcome::PRIMARY);

    std::string huge = SingleInstance::encode({});
    huge[11] = '\x7f'; // claims 2 GB
    const std::vector<int> clients = {
        raw_client(name, ""),                                               // says nothing
        raw_client(name, "GET / HTTP/1.0\r\n\r\n"),                         // another protocol
        raw_client(name, huge),                                             // more than is allowed
        raw_client(name, SingleInstance::encode({"/a.pdf"}).substr(0, 14)), // stops half-way
    };
    for (const int fd : clients)
        ASSERT_GE(fd, 0);
    const auto before = std::chrono::steady_clock::now();
    SingleInstance good(5s);
    EXPECT_EQ(good.start(name, {"/after.pdf"}, {}), Outcome::HANDED_OVER);
    ASSERT_TRUE(inbox.wait_for(1));
    // Each silent client held the listener at most its timeout.
    EXPECT_LT(std::chrono::steady_clock::now() - before, 4s);
    EXPECT_EQ(inbox.received.size(), 1u);
    EXPECT_EQ(inbox.received[0], std::vector<std::string>{"/after.pdf"});
    EXPECT_EQ(first.refused(), 4u);
    for (const int fd : clients)
        ::close(fd);
}

// Anyone may bind an abstract name: another user's program under ours gets no path, and a
// start does not hand its files to it (it runs alone); nor is another user's start listened to.
TEST(SingleInstance, AnotherUsersProgramIsNeitherToldNorHeard) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run a second user's process";
    const std::string name = fresh_name();
    int ready[2], done[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(done), 0);
    const pid_t squatter = ::fork();
    if (squatter == 0) {
        ::alarm(60);
        if (!test_support::become_unprivileged())
            ::_exit(3);
        Inbox inbox;
        SingleInstance held;
        if (held.start(name, {}, inbox.receiver()) != Outcome::PRIMARY)
            ::_exit(4);
        char c = 1;
        (void)!::write(ready[1], &c, 1);
        (void)!::read(done[0], &c, 1);
        ::_exit(held.received() == 0 ? 0 : 5);
    }
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    SingleInstance mine;
    EXPECT_EQ(mine.start(name, {"/secret/发票.pdf"}, {}), Outcome::ALONE);
    (void)!::write(done[1], &c, 1);
    EXPECT_EQ(test_support::exit_status(squatter), 0) << "the other user's program got a path";

    // The other way round: our window, another user's start.
    const std::string own = fresh_name();
    Inbox inbox;
    SingleInstance window;
    ASSERT_EQ(window.start(own, {}, inbox.receiver()), Outcome::PRIMARY);
    const int status = test_support::in_child(
        [&] {
            if (!test_support::become_unprivileged())
                return 3;
            SingleInstance other;
            return other.start(own, {"/planted.pdf"}, {}) == Outcome::ALONE ? 0 : 4;
        },
        60);
    EXPECT_EQ(status, 0);
    // The listener turns the stranger away on its own thread.
    for (int i = 0; i < 500 && window.refused() == 0; ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(window.refused(), 1u);
    EXPECT_TRUE(inbox.received.empty());
}

// Explorer starts one program per selected file, all at once: exactly one becomes the window
// and gets every other's file.
TEST(SingleInstance, OfManyStartsAtOnceOneIsTheWindowAndGetsEveryFile) {
    constexpr int STARTS = 10;
    for (int round = 0; round < 5; ++round) {
        const std::string name = fresh_name();
        int report[2];
        ASSERT_EQ(::pipe(report), 0);
        int go[2];
        ASSERT_EQ(::pipe(go), 0);
        std::vector<pid_t> children;
        for (int i = 0; i < STARTS; ++i) {
            const pid_t pid = ::fork();
            if (pid == 0) {
                ::alarm(60);
                ::close(go[1]);
                char c;
                (void)!::read(go[0], &c, 1); // all start together
                Inbox inbox;
                SingleInstance me;
                const Outcome o = me.start(name, {"/f" + std::to_string(i)}, inbox.receiver());
                if (o == Outcome::HANDED_OVER)
                    ::_exit(1);
                if (o != Outcome::PRIMARY)
                    ::_exit(2);
                const bool all = inbox.wait_for(STARTS - 1, 30s);
                std::string line = "/f" + std::to_string(i);
                const std::lock_guard lock(inbox.mutex);
                for (const auto &paths : inbox.received)
                    for (const auto &p : paths)
                        line += " " + p;
                line += "\n";
                (void)!::write(report[1], line.data(), line.size());
                ::_exit(all ? 0 : 3);
            }
            children.push_back(pid);
        }
        ::close(go[0]);
        ::close(go[1]); // everyone's read returns now
        ::close(report[1]);
        int windows = 0, handed = 0;
        for (const pid_t pid : children) {
            const int status = test_support::exit_status(pid);
            windows += status == 0;
            handed += status == 1;
        }
        std::string lines;
        char buffer[4096];
        for (ssize_t n; (n = ::read(report[0], buffer, sizeof(buffer))) > 0;)
            lines.append(buffer, static_cast<std::size_t>(n));
        ::close(report[0]);
        ASSERT_EQ(windows, 1) << lines;
        ASSERT_EQ(handed, STARTS - 1) << lines;
        std::vector<std::string> words;
        std::istringstream in(lines);
        for (std::string w; in >> w;)
            words.push_back(w);
        std::sort(words.begin(), words.end());
        std::vector<std::string> expected;
        for (int i = 0; i < STARTS; ++i)
            expected.push_back("/f" + std::to_string(i));
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(words, expected) << "each file exactly once: " << lines;
    }
}

#endif

// The portable program: a marker beside it moves its data beside it; without one, the usual
// folder. The marker must be a file: a folder of that name is no marker.
TEST(DataFolder, TheMarkerBesideTheProgramKeepsItsDataBesideIt) {
    const fs::path root = fs::temp_directory_path() / ("zazirov-portable-" + fresh_name());
    const fs::path stick = root / "U盘" / "zazirov";
    fs::create_directories(stick);
    const std::string dir = invoice_parser::from_fs_path(stick);
    EXPECT_EQ(rename_engine::portable_data_directory(dir), "");
    fs::create_directory(stick / "portable.ini");
    EXPECT_EQ(rename_engine::portable_data_directory(dir), "") << "a folder is no marker";
    fs::remove(stick / "portable.ini");
    std::ofstream(stick / "portable.ini") << "; 便携版\n";
    EXPECT_EQ(invoice_parser::to_fs_path(rename_engine::portable_data_directory(dir)),
              stick / "data");
    EXPECT_EQ(rename_engine::portable_data_directory(""), "");
    fs::remove_all(root);

    // The running test program is not portable: nothing marks its folder.
    const std::string self = rename_engine::program_directory();
    ASSERT_FALSE(self.empty());
    EXPECT_TRUE(fs::exists(invoice_parser::to_fs_path(self)));
    EXPECT_EQ(rename_engine::portable_data_directory(), "");
}

} // namespace
