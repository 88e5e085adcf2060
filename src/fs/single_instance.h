#pragma once

// One running window per user session. The first start listens on a channel whose name is
// private to the user and the session (a named pipe on Windows, an abstract Unix socket on
// Linux); a later start hands its files to it and ends. Only the user's own programs are
// trusted at either end, so no path goes to, or comes from, another user's process.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace rename_engine {

class SingleInstance {
public:
    // Called on the listener's own thread with the paths of one later start, in its order.
    using Receiver = std::function<void(std::vector<std::string> paths)>;

    enum class Outcome {
        PRIMARY,     // this start listens now: it is the one window
        HANDED_OVER, // the running window has the paths: this start should end
        ALONE,       // neither was possible (the name is held by another user's process, the
                     // running one does not answer, the system refused): run on its own
    };

    // `io_timeout` bounds every wait on the other end, in either role.
    explicit SingleInstance(std::chrono::milliseconds io_timeout = std::chrono::seconds(5));
    ~SingleInstance(); // stops listening; a hand-over being read is finished first
    SingleInstance(const SingleInstance &) = delete;
    SingleInstance &operator=(const SingleInstance &) = delete;

    // The channel's name for `application`, private to this user, session and copy of the
    // program (and, on Linux, the display).
    static std::string session_name(std::string_view application);

    // Hands `paths` to the instance listening on `name`, or becomes it. Relative paths should be
    // made absolute by the caller: the running one has another working folder.
    Outcome start(const std::string &name, const std::vector<std::string> &paths,
                  Receiver receiver);

    // Hand-overs received and refused (bad messages, foreign or silent clients) so far.
    std::uint64_t received() const { return received_.load(); }
    std::uint64_t refused() const { return refused_.load(); }

    // The message that carries the paths, and how it is read back (empty names dropped);
    // false when `message` is not one.
    static std::string encode(const std::vector<std::string> &paths);
    static bool decode(std::string_view message, std::vector<std::string> &paths);
    static constexpr std::size_t MAX_MESSAGE = 64u << 20;

private:
    enum class Handed { YES, NO_ONE, REFUSED };
    Handed hand_over(const std::string &name, const std::string &message);
    bool listen(const std::string &name);
    void serve();

    std::chrono::milliseconds timeout_;
    Receiver receiver_;
    std::thread listener_;
    std::atomic<bool> stopping_{false};
    std::atomic<std::uint64_t> received_{0};
    std::atomic<std::uint64_t> refused_{0};
    struct Platform;
    std::unique_ptr<Platform> platform_;
};

} // namespace rename_engine
