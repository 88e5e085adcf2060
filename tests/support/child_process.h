#pragma once

#include "temp_tree.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

// Other programs and child processes for the tests that need a second process: an
// unprivileged user (tests run as root in CI, and root is refused nothing by permission bits),
// two runs at once, a hang that must end.
namespace test_support {

constexpr uid_t NOBODY = 65534;

// Root becomes nobody; anyone else is unprivileged already. False when that fails.
inline bool become_unprivileged() {
    if (::geteuid() != 0)
        return true;
    return ::setgroups(0, nullptr) == 0 && ::setgid(NOBODY) == 0 && ::setuid(NOBODY) == 0;
}

// The exit status of a finished child; -1 when a signal ended it (a hang cut short by its
// alarm included).
inline int exit_status(pid_t pid) {
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs `body` in a child process and returns its exit status. The child is killed after
// `seconds`, so a call that would block for ever ends the test instead of hanging it.
template <typename Body> int in_child(Body body, unsigned seconds = 120) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::alarm(seconds);
        ::_exit(body());
    }
    return exit_status(pid);
}

struct ProgramResult {
    int status = -1;
    std::string out;
    std::string err;
};

// A program started with these arguments (no shell), its output going to two files of
// `scratch` named after `tag`.
class Program {
public:
    Program(const std::vector<std::string> &args, const TempTree &scratch, const std::string &tag,
            bool unprivileged = false, unsigned seconds = 600)
        : out_path_(scratch.path(tag + ".out")), err_path_(scratch.path(tag + ".err")) {
        std::vector<std::string> all = args;
        std::vector<char *> argv;
        for (std::string &a : all)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        // The undo journal of a run goes to the scratch folder, never the user's own; open to
        // all, so that an unprivileged run can write it too.
        const std::string data = scratch.path("data");
        std::filesystem::create_directories(data);
        std::filesystem::permissions(data, std::filesystem::perms::all);
        std::filesystem::permissions(scratch.root(), std::filesystem::perms::others_exec,
                                     std::filesystem::perm_options::add);
        const int out = ::open(out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const int err = ::open(err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        pid_ = ::fork();
        if (pid_ == 0) {
            const int in = ::open("/dev/null", O_RDONLY);
            if (in < 0 || out < 0 || err < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 ||
                ::dup2(err, 2) < 0)
                ::_exit(126);
            if (unprivileged && !become_unprivileged())
                ::_exit(125);
            ::alarm(seconds);
            ::setenv("XDG_DATA_HOME", data.c_str(), 1);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        if (out >= 0)
            ::close(out);
        if (err >= 0)
            ::close(err);
    }
    Program(const Program &) = delete;
    Program &operator=(const Program &) = delete;
    ~Program() {
        if (pid_ > 0 && !waited_)
            wait();
    }

    pid_t pid() const { return pid_; }

    ProgramResult wait() {
        ProgramResult r;
        if (pid_ > 0 && !waited_)
            r.status = exit_status(pid_);
        waited_ = true;
        r.out = read_file(out_path_);
        r.err = read_file(err_path_);
        return r;
    }

private:
    std::string out_path_;
    std::string err_path_;
    pid_t pid_ = -1;
    bool waited_ = false;
};

inline ProgramResult run_program(const std::vector<std::string> &args, const TempTree &scratch,
                                 bool unprivileged = false) {
    return Program(args, scratch, "run", unprivileged).wait();
}

} // namespace test_support
