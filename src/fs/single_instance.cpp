/*
 * Lets the first start of the program under a name take in the file paths of later ones, over a
 * named pipe on Windows and an abstract Unix socket elsewhere. start() encodes the paths and tries
 * hand_over(); if nobody answers, it claims the name with listen() and runs serve() on a thread,
 * which decodes each message, answers it and calls receiver_. Both platform halves implement the
 * same functions around their own Platform and share the message format above them. receiver_ and
 * platform_ are set before the thread begins, and the destructor stops and joins it before closing
 * what it uses.
 */
#include "single_instance.h"

#include "data_folder.h"

#include <cstring>

#ifdef _WIN32
#if !defined(_WIN32_WINNT) || _WIN32_WINNT < 0x0601
#undef _WIN32_WINNT
// Has to be set before windows.h is included, as that header declares its functions according to
// this value; a lower setting from the build is raised.
#define _WIN32_WINNT 0x0601 // GetNamedPipeServerProcessId
#endif
#include <windows.h>

#include <sddl.h>
#ifndef PIPE_REJECT_REMOTE_CLIENTS
#define PIPE_REJECT_REMOTE_CLIENTS 0x00000008
#endif
#else
#include <cerrno>
#include <cstdlib>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#endif

namespace rename_engine {

namespace {

using Clock = std::chrono::steady_clock;

// encode() puts these bytes in front and serve() compares them before it believes the length that
// follows. Two copies with different bytes here refuse each other's messages.
constexpr char MAGIC[8] = {'Z', 'A', 'Z', 'I', 'R', 'O', 'V', '1'};
// 8 + 4 = 12 bytes, the magic and the payload's length. serve() reads exactly this much first to
// learn how many bytes are still to come.
constexpr std::size_t HEADER = sizeof(MAGIC) + 4;
constexpr char ACK[2] = {'O', 'K'};

// Lowest byte first, the order encode() writes, whatever the processor's own order: the bytes 2C
// 01 00 00 give 0x012C = 300. The cast to unsigned char keeps a byte of 0x80 or more from being
// sign-extended over the higher bits.
std::uint32_t read_length(const char *p) {
    std::uint32_t n = 0;
    for (int i = 3; i >= 0; --i)
        n = (n << 8) | static_cast<unsigned char>(p[i]);
    return n;
}

// Milliseconds left until `deadline`, at least 0.
long long left_ms(Clock::time_point deadline) {
    // The cast drops fractions, so with 0.9 ms left the result is 0 and a wait given it only looks
    // once without blocking.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? left : 0;
}

// 16 digits for any value, leading zeros kept: 255 becomes 00000000000000ff. A hashed part
// therefore adds the same length to a session name however long the text behind it was.
std::string hex(std::uint64_t v) {
    static const char digits[] = "0123456789abcdef";
    std::string s(16, '0');
    for (int i = 15; i >= 0; --i, v >>= 4)
        s[static_cast<std::size_t>(i)] = digits[v & 15];
    return s;
}

// Two processes must reach the same value for the same text, or a later start would look for the
// first one under another name; that is why the hash is spelled out here and not left to
// std::hash, which promises nothing between programs. The multiplication wraps modulo 2^64 by
// design.
std::uint64_t fnv1a(std::string_view text) {
    std::uint64_t h = 1469598103934665603ull;
    for (const char c : text) {
        h ^= static_cast<unsigned char>(c);
        h *= 1099511628211ull;
    }
    return h;
}

// The program's own copy: a portable copy started beside an installed one is a window of its
// own, with its own data folder.
std::string copy_tag() {
    return hex(fnv1a(program_directory()));
}

} // namespace

// Paths are separated by a NUL, with none after the last: "a" and "b" give the payload a, NUL, b,
// the length bytes 03 00 00 00 and a message of 12 + 3 = 15 bytes. With no usable path the message
// is the bare header, which is still valid and tells the running program that it was started
// again.
std::string SingleInstance::encode(const std::vector<std::string> &paths) {
    std::string payload;
    for (const std::string &p : paths) {
        if (p.empty() || p.find('\0') != std::string::npos)
            continue; // no system's path holds a NUL
        if (!payload.empty())
            payload.push_back('\0');
        payload += p;
    }
    std::string message(MAGIC, sizeof(MAGIC));
    const auto n = static_cast<std::uint32_t>(payload.size());
    for (int i = 0; i < 4; ++i)
        message.push_back(static_cast<char>((n >> (8 * i)) & 0xff));
    return message + payload;
}

// The stated length must match the rest exactly, so a message cut short or with bytes added is
// turned down whole, leaving `paths` empty. Empty pieces between two NULs are skipped, and a
// payload of length 0 succeeds with no paths.
bool SingleInstance::decode(std::string_view message, std::vector<std::string> &paths) {
    paths.clear();
    if (message.size() < HEADER || std::memcmp(message.data(), MAGIC, sizeof(MAGIC)) != 0 ||
        read_length(message.data() + sizeof(MAGIC)) != message.size() - HEADER)
        return false;
    std::string_view rest = message.substr(HEADER);
    while (!rest.empty()) {
        // Without a further NUL `end` is npos; substr then takes all that is left and the loop
        // stops below, before npos + 1 could wrap to 0 and remove nothing.
        const std::size_t end = rest.find('\0');
        const std::string_view one = rest.substr(0, end);
        if (!one.empty())
            paths.emplace_back(one);
        if (end == std::string_view::npos)
            break;
        rest.remove_prefix(end + 1);
    }
    return true;
}

SingleInstance::SingleInstance(std::chrono::milliseconds io_timeout) : timeout_(io_timeout) {}

SingleInstance::Outcome SingleInstance::start(const std::string &name,
                                              const std::vector<std::string> &paths,
                                              Receiver receiver) {
    // An object that already listens stays as it is: the name, paths and receiver of a second call
    // are not used.
    if (listener_.joinable())
        return Outcome::PRIMARY;
    // The limit is checked on header and payload together, while serve() holds the payload alone
    // against it, so a message that passes here is not refused for its size there.
    const std::string message = encode(paths);
    if (message.size() > MAX_MESSAGE)
        return Outcome::ALONE;
    // Several starts at once (Explorer starts one per selected file): one of them wins the name,
    // the others find it listening on their next try.
    const auto deadline = Clock::now() + timeout_;
    // Each round first looks for a running program and only then claims the name. If listen()
    // fails because another start claimed it in between, the next round finds that one and hands
    // over. The deadline is looked at only after a failed listen(), so at least one full round is
    // made even with a timeout of 0.
    for (;;) {
        switch (hand_over(name, message)) {
        case Handed::YES:
            return Outcome::HANDED_OVER;
        case Handed::REFUSED:
            return Outcome::ALONE;
        case Handed::NO_ONE:
            break;
        }
        // Stored before the thread exists, so serve() can read it without a lock. A failed
        // listen() moves it back for the next round.
        receiver_ = std::move(receiver);
        if (listen(name)) {
            // receiver_ is called on this thread, one client at a time. While it runs, later
            // starts wait with their own deadlines running, and it must not destroy this object,
            // since the destructor joins this very thread.
            listener_ = std::thread([this] { serve(); });
            return Outcome::PRIMARY;
        }
        receiver = std::move(receiver_);
        if (Clock::now() >= deadline)
            return Outcome::ALONE;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

#ifdef _WIN32

namespace {

std::wstring widen(const std::string &s) {
    if (s.empty())
        return {};
    // The length is passed explicitly, so the count returned includes no terminating NUL and the
    // string gets exactly `n` units.
    const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring w(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
    return w;
}

// Closes its handle at the end of the scope. Both empty values are tested because Windows uses
// both: CreateEventW and OpenProcess fail with null, CreateFileW with INVALID_HANDLE_VALUE.
struct Handle {
    HANDLE h = nullptr;
    Handle() = default;
    explicit Handle(HANDLE v) : h(v) {}
    ~Handle() {
        if (h && h != INVALID_HANDLE_VALUE)
            CloseHandle(h);
    }
    Handle(const Handle &) = delete;
    Handle &operator=(const Handle &) = delete;
    bool ok() const { return h && h != INVALID_HANDLE_VALUE; }
};

// The user the process runs as (a copy of its SID), or empty.
std::vector<unsigned char> process_user(HANDLE process) {
    HANDLE raw = nullptr;
    if (!OpenProcessToken(process, TOKEN_QUERY, &raw))
        return {};
    const Handle token(raw);
    DWORD size = 0;
    // This first call is expected to fail; it only reports the size needed, as a SID varies in
    // length.
    GetTokenInformation(token.h, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    if (size == 0 || !GetTokenInformation(token.h, TokenUser, buffer.data(), size, &size))
        return {};
    // The SID pointer leads into `buffer`, so the bytes are copied out before the buffer goes.
    const PSID sid = reinterpret_cast<TOKEN_USER *>(buffer.data())->User.Sid;
    const DWORD length = GetLengthSid(sid);
    const auto *bytes = static_cast<const unsigned char *>(sid);
    return std::vector<unsigned char>(bytes, bytes + length);
}

std::string own_sid_text() {
    std::vector<unsigned char> sid = process_user(GetCurrentProcess());
    if (sid.empty())
        return {};
    wchar_t *text = nullptr;
    if (!ConvertSidToStringSidW(sid.data(), &text))
        return {};
    std::string out;
    for (const wchar_t *p = text; *p; ++p)
        out.push_back(static_cast<char>(*p)); // a SID's text is ASCII
    LocalFree(text);
    return out;
}

bool same_user(DWORD pid) {
    const Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!process.ok())
        return false;
    const std::vector<unsigned char> theirs = process_user(process.h);
    const std::vector<unsigned char> ours = process_user(GetCurrentProcess());
    // Two failed lookups would both be empty and compare equal; the test on `ours` keeps that from
    // counting as the same user.
    return !ours.empty() && theirs == ours;
}

// Reads or writes exactly `n` bytes of the overlapped pipe `h` before `deadline`, or gives up
// (and takes its request back) when `stop` is set.
bool transfer(HANDLE h, bool write, char *buffer, std::size_t n, Clock::time_point deadline,
              HANDLE stop = nullptr) {
    while (n > 0) {
        const Handle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        if (!event.ok())
            return false;
        OVERLAPPED ov{};
        ov.hEvent = event.h;
        // At most 1 MiB per request: 2.5 MiB go as 1, 1 and 0.5 MiB, or in more steps when a
        // request moves less than asked.
        const DWORD chunk = static_cast<DWORD>(n > (1u << 20) ? (1u << 20) : n);
        const BOOL started = write ? WriteFile(h, buffer, chunk, nullptr, &ov)
                                   : ReadFile(h, buffer, chunk, nullptr, &ov);
        if (!started && GetLastError() != ERROR_IO_PENDING)
            return false;
        HANDLE waits[2] = {event.h, stop};
        const DWORD count = stop ? 2 : 1;
        // If the transfer and `stop` are both signalled, the lower index is reported, so a
        // finished request still counts. A timeout, a stop and a failed wait all end in the branch
        // below.
        const DWORD waited =
            WaitForMultipleObjects(count, waits, FALSE, static_cast<DWORD>(left_ms(deadline)));
        DWORD done = 0;
        if (waited != WAIT_OBJECT_0) {
            CancelIo(h);
            // Waits until the cancelled request has really ended. The system may write to `ov` and
            // `buffer` until then, and both can be gone once this function returns.
            GetOverlappedResult(h, &ov, &done, TRUE);
            return false;
        }
        if (!GetOverlappedResult(h, &ov, &done, FALSE) || done == 0)
            return false;
        buffer += done;
        n -= done;
    }
    return true;
}

} // namespace

struct SingleInstance::Platform {
    std::wstring pipe_name;
    std::string sddl;
    HANDLE pipe = INVALID_HANDLE_VALUE; // the instance waiting for the next start
    HANDLE stop = nullptr;

    // With `first` set, creation fails if the name already has a pipe, and this decides which of
    // several simultaneous starts becomes the primary. serve() passes false, since it adds
    // instances to a name it already holds.
    HANDLE make_instance(bool first) const {
        // Only this user may open it; Windows' own rules keep remote clients out.
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        SECURITY_ATTRIBUTES attributes{};
        attributes.nLength = sizeof(attributes);
        if (!sddl.empty() && ConvertStringSecurityDescriptorToSecurityDescriptorW(
                                 widen(sddl).c_str(), SDDL_REVISION_1, &descriptor, nullptr))
            attributes.lpSecurityDescriptor = descriptor;
        const HANDLE h = CreateNamedPipeW(
            pipe_name.c_str(),
            PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0),
            PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
            PIPE_UNLIMITED_INSTANCES, 65536, 65536, 0, descriptor ? &attributes : nullptr);
        if (descriptor)
            LocalFree(descriptor);
        return h;
    }
};

std::string SingleInstance::session_name(std::string_view application) {
    DWORD session = 0;
    ProcessIdToSessionId(GetCurrentProcessId(), &session);
    return "zazirov-" + std::string(application) + "-" + own_sid_text() + "-" +
           std::to_string(session) + "-" + copy_tag();
}

bool SingleInstance::listen(const std::string &name) {
    auto p = std::make_unique<Platform>();
    p->pipe_name = L"\\\\.\\pipe\\" + widen(name);
    // A protected access list, inheriting nothing, with one entry that grants this user's SID full
    // access.
    if (const std::string sid = own_sid_text(); !sid.empty())
        p->sddl = "D:P(A;;GA;;;" + sid + ")";
    p->pipe = p->make_instance(true);
    if (p->pipe == INVALID_HANDLE_VALUE)
        return false;
    p->stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!p->stop) {
        CloseHandle(p->pipe);
        return false;
    }
    platform_ = std::move(p);
    return true;
}

SingleInstance::Handed SingleInstance::hand_over(const std::string &name,
                                                 const std::string &message) {
    const std::wstring pipe_name = L"\\\\.\\pipe\\" + widen(name);
    const auto deadline = Clock::now() + timeout_;
    // Only a failed open is followed by another round, so assigning `h` directly never overwrites
    // an open handle.
    Handle pipe;
    for (;;) {
        // Identification only: a server may learn who we are, never act as us.
        pipe.h = CreateFileW(
            pipe_name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
            FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
        if (pipe.ok())
            break;
        const DWORD error = GetLastError();
        if (error == ERROR_ACCESS_DENIED)
            return Handed::REFUSED; // someone else's pipe under our name
        // Busy means that a server exists but each of its instances is taken, so the open is tried
        // again until the deadline and then counts as refused. Other errors, such as no pipe of
        // that name, send start() on to listen().
        if (error != ERROR_PIPE_BUSY || left_ms(deadline) == 0)
            return error == ERROR_PIPE_BUSY ? Handed::REFUSED : Handed::NO_ONE;
        WaitNamedPipeW(pipe_name.c_str(), static_cast<DWORD>(left_ms(deadline)));
    }
    ULONG server = 0;
    // Checked before a single byte is written, so the paths go only to a process of the same user.
    if (!GetNamedPipeServerProcessId(pipe.h, &server) || !same_user(server))
        return Handed::REFUSED;
    // The running window may come to the front: this start is the one the user just made.
    AllowSetForegroundWindow(server);
    std::string out = message;
    char ack[sizeof(ACK)] = {};
    if (!transfer(pipe.h, true, out.data(), out.size(), deadline) ||
        !transfer(pipe.h, false, ack, sizeof(ack), deadline) ||
        std::memcmp(ack, ACK, sizeof(ACK)) != 0)
        return Handed::REFUSED;
    return Handed::YES;
}

void SingleInstance::serve() {
    Platform &p = *platform_;
    HANDLE current = p.pipe;
    const Handle connected_event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    while (!stopping_ && current != INVALID_HANDLE_VALUE && connected_event.ok()) {
        ResetEvent(connected_event.h);
        OVERLAPPED ov{};
        ov.hEvent = connected_event.h;
        bool connected = ConnectNamedPipe(current, &ov) != 0;
        const DWORD error = GetLastError();
        // A client may connect between the creation of the instance and this call.
        // ConnectNamedPipe then returns 0 with this error and leaves the event unsignalled, so
        // waiting for it would hang.
        if (!connected && error == ERROR_PIPE_CONNECTED) {
            connected = true;
        } else if (!connected && error == ERROR_IO_PENDING) {
            HANDLE waits[2] = {connected_event.h, p.stop};
            if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) {
                DWORD ignored = 0;
                CancelIo(current);
                // `ov` lives in this round of the loop, so the cancelled request must have ended
                // before the break.
                GetOverlappedResult(current, &ov, &ignored, TRUE);
                break;
            }
            DWORD ignored = 0;
            connected = GetOverlappedResult(current, &ov, &ignored, FALSE) != 0;
        }
        // The next instance before this one is handled, so that the name never lapses and a
        // start meanwhile never takes it over.
        const HANDLE next = p.make_instance(false);
        if (connected) {
            const auto deadline = Clock::now() + timeout_;
            std::string message(HEADER, '\0');
            std::vector<std::string> paths;
            bool good = transfer(current, false, message.data(), HEADER, deadline, p.stop) &&
                        std::memcmp(message.data(), MAGIC, sizeof(MAGIC)) == 0;
            if (good) {
                const std::uint32_t n = read_length(message.data() + sizeof(MAGIC));
                // Tested before the resize, so the length a client claims cannot make the buffer
                // grow past the limit.
                good = n <= MAX_MESSAGE;
                if (good) {
                    message.resize(HEADER + n);
                    good = transfer(current, false, message.data() + HEADER, n, deadline, p.stop) &&
                           decode(message, paths);
                }
            }
            if (good) {
                // Answered first: the later start may end while the window takes the paths.
                char ack[sizeof(ACK)];
                std::memcpy(ack, ACK, sizeof(ACK));
                transfer(current, true, ack, sizeof(ack), deadline, p.stop);
                ++received_;
                if (receiver_)
                    receiver_(std::move(paths));
                // Closed only once the client has read the answer and gone.
                char rest = 0;
                // The client sends nothing after its message, so this read ends when it closes its
                // end, at the deadline or on `stop`; the result does not matter.
                transfer(current, false, &rest, 1, deadline, p.stop);
            } else {
                ++refused_;
            }
        }
        CloseHandle(current);
        current = next;
    }
    if (current != INVALID_HANDLE_VALUE)
        CloseHandle(current);
    // The handle it named was closed in the loop or just above; without this the destructor would
    // close it a second time.
    p.pipe = INVALID_HANDLE_VALUE;
}

SingleInstance::~SingleInstance() {
    if (listener_.joinable()) {
        stopping_ = true;
        // Wakes serve() from either wait, for a client or inside transfer(). The event must stay
        // open until the join, because the thread still waits on it.
        SetEvent(platform_->stop);
        listener_.join();
    }
    if (platform_) {
        if (platform_->pipe != INVALID_HANDLE_VALUE)
            CloseHandle(platform_->pipe);
        if (platform_->stop)
            CloseHandle(platform_->stop);
    }
}

#else // POSIX: an abstract Unix socket, gone with its process, so no stale file to clear

namespace {

// The address of the abstract socket `name` (cut to the address's room).
socklen_t address_of(const std::string &name, sockaddr_un &address) {
    // Zeroing also sets sun_path[0] to NUL, which marks the name as abstract. The returned length
    // ends right after the name, since every byte within it counts as part of an abstract name; a
    // name of 5 bytes takes the offset + 1 + 5. listen() and hand_over() both come through here,
    // so a long name is cut alike for both.
    std::memset(&address, 0, sizeof(address));
    address.sun_family = AF_UNIX;
    const std::size_t room = sizeof(address.sun_path) - 1;
    const std::size_t n = name.size() < room ? name.size() : room;
    std::memcpy(address.sun_path + 1, name.data(), n);
    return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + n);
}

struct Fd {
    int fd = -1;
    explicit Fd(int v) : fd(v) {}
    ~Fd() {
        if (fd >= 0)
            ::close(fd);
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
};

// The user at the other end of a connected socket, or -1.
long long peer_user(int fd) {
#ifdef SO_PEERCRED
    ucred cred{};
    socklen_t size = sizeof(cred);
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) == 0)
        return static_cast<long long>(cred.uid);
#else
    (void)fd;
#endif
    // No user id equals -1 once widened to long long, so where the peer cannot be determined, both
    // the client and the server side refuse.
    return -1;
}

bool transfer(int fd, bool write, char *buffer, std::size_t n, Clock::time_point deadline) {
    while (n > 0) {
        pollfd poller{fd, static_cast<short>(write ? POLLOUT : POLLIN), 0};
        // The time left is worked out anew in each round, so interruptions and small pieces do not
        // extend the deadline.
        const int ready = ::poll(&poller, 1, static_cast<int>(left_ms(deadline)));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return false;
        // MSG_NOSIGNAL turns a peer that has gone into an error return; otherwise SIGPIPE would by
        // default end the process. A recv() of 0 means the peer closed before all `n` bytes came,
        // which counts as failure.
        const ssize_t done = write ? ::send(fd, buffer, n, MSG_NOSIGNAL) : ::recv(fd, buffer, n, 0);
        if (done < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (done <= 0)
            return false;
        buffer += done;
        n -= static_cast<std::size_t>(done);
    }
    return true;
}

} // namespace

struct SingleInstance::Platform {
    int listening = -1;
};

std::string SingleInstance::session_name(std::string_view application) {
    // One window per display: a second session of the same user has its own.
    std::string display;
    // The newline after each value keeps the two apart: "a" in the first alone gives "a\n\n", in
    // the second alone "\na\n".
    for (const char *variable : {"WAYLAND_DISPLAY", "DISPLAY"}) {
        const char *value = std::getenv(variable);
        display += value ? value : "";
        display += '\n';
    }
    return "zazirov-" + std::string(application) + "-" + std::to_string(::getuid()) + "-" +
           hex(fnv1a(display)) + "-" + copy_tag();
}

bool SingleInstance::listen(const std::string &name) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_un address{};
    const socklen_t length = address_of(name, address);
    // bind() fails while another process holds the name, which settles who becomes the primary. Up
    // to about 64 connections queue while serve() is busy with one, so a start can connect and
    // send before it is accepted.
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&address), length) != 0 ||
        ::listen(fd, 64) != 0) {
        ::close(fd);
        return false;
    }
    platform_ = std::make_unique<Platform>();
    platform_->listening = fd;
    return true;
}

SingleInstance::Handed SingleInstance::hand_over(const std::string &name,
                                                 const std::string &message) {
    const Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // Counts as nobody there: start() goes on to listen(), which needs a socket too, and tries
    // again until its deadline.
    if (fd.fd < 0)
        return Handed::NO_ONE;
    sockaddr_un address{};
    const socklen_t length = address_of(name, address);
    if (::connect(fd.fd, reinterpret_cast<const sockaddr *>(&address), length) != 0)
        return Handed::NO_ONE;
    // Anyone may bind an abstract name: the paths go only to the user's own program.
    if (peer_user(fd.fd) != static_cast<long long>(::getuid()))
        return Handed::REFUSED;
    const auto deadline = Clock::now() + timeout_;
    std::string out = message;
    char ack[sizeof(ACK)] = {};
    if (!transfer(fd.fd, true, out.data(), out.size(), deadline) ||
        !transfer(fd.fd, false, ack, sizeof(ack), deadline) ||
        std::memcmp(ack, ACK, sizeof(ACK)) != 0)
        return Handed::REFUSED;
    return Handed::YES;
}

void SingleInstance::serve() {
    const int listening = platform_->listening;
    while (!stopping_) {
        const int accepted = ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
        if (accepted < 0) {
            // The destructor sets stopping_ before it shuts the socket down, so the accept that
            // fails because of it ends the loop here and is not retried.
            if (stopping_)
                break;
            if (errno != EINTR && errno != ECONNABORTED)
                std::this_thread::sleep_for(std::chrono::milliseconds(50)); // out of descriptors
            continue;
        }
        // Closes the connection on every way out of this round, the refusals included.
        const Fd client(accepted);
        if (peer_user(client.fd) != static_cast<long long>(::getuid())) {
            ++refused_;
            continue;
        }
        const auto deadline = Clock::now() + timeout_;
        std::string message(HEADER, '\0');
        std::vector<std::string> paths;
        bool good = transfer(client.fd, false, message.data(), HEADER, deadline) &&
                    std::memcmp(message.data(), MAGIC, sizeof(MAGIC)) == 0;
        if (good) {
            const std::uint32_t n = read_length(message.data() + sizeof(MAGIC));
            good = n <= MAX_MESSAGE;
            if (good) {
                message.resize(HEADER + n);
                good = transfer(client.fd, false, message.data() + HEADER, n, deadline) &&
                       decode(message, paths);
            }
        }
        if (!good) {
            ++refused_;
            continue;
        }
        // Answered first: the later start may end while the window takes the paths.
        char ack[sizeof(ACK)];
        std::memcpy(ack, ACK, sizeof(ACK));
        transfer(client.fd, true, ack, sizeof(ack), deadline);
        ++received_;
        if (receiver_)
            receiver_(std::move(paths));
    }
}

SingleInstance::~SingleInstance() {
    if (listener_.joinable()) {
        stopping_ = true;
        // Wakes the accept: a listening socket shut down refuses every further connection.
        ::shutdown(platform_->listening, SHUT_RDWR);
        // A client being served is finished first, as transfer() here has no stop to watch. The
        // descriptor is closed only after the join; closed earlier, its number could be reused
        // while serve() still calls accept on it.
        listener_.join();
    }
    if (platform_ && platform_->listening >= 0)
        ::close(platform_->listening);
}

#endif

} // namespace rename_engine
