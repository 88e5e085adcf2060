#include "thread_priority.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <algorithm>
#include <cerrno>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace invoice_renamer_gui {

void lower_this_thread_priority() {
#ifdef _WIN32
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
#else
    // On Linux the nice value belongs to each thread, named by its thread id, and a new thread
    // starts with its creator's. Ten steps below the interface thread (the process's first
    // thread), at most 19; a thread already there, or one made by such a thread, stays.
    errno = 0;
    const int first_thread = getpriority(PRIO_PROCESS, static_cast<id_t>(getpid()));
    const auto tid = static_cast<id_t>(syscall(SYS_gettid));
    const int now = getpriority(PRIO_PROCESS, tid);
    const int wanted = std::min(first_thread + 10, 19);
    if (errno == 0 && now < wanted)
        (void)setpriority(PRIO_PROCESS, tid, wanted);
#endif
}

} // namespace invoice_renamer_gui
