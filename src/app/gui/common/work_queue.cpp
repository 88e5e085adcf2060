#include "work_queue.h"

#include "thread_priority.h"

namespace invoice_renamer_gui {

WorkQueue::~WorkQueue() {
    wait_for_workers();
}

void WorkQueue::post(std::function<void()> fn) {
    {
        std::lock_guard lock(posted_mutex_);
        posted_.push_back(std::move(fn));
    }
    QMetaObject::invokeMethod(this, "run_posted", Qt::QueuedConnection);
}

void WorkQueue::run_posted() {
    // One call at a time: a call that opens a message box lets later calls run meanwhile,
    // still in the order posted.
    for (;;) {
        std::function<void()> fn;
        {
            std::lock_guard lock(posted_mutex_);
            if (posted_.empty())
                return;
            fn = std::move(posted_.front());
            posted_.pop_front();
        }
        fn();
    }
}

void WorkQueue::start_worker(std::function<void()> work) {
    // Reap the workers that have ended, so the list does not grow over a long session.
    for (auto it = workers_.begin(); it != workers_.end();) {
        if (*it->done) {
            it->thread.join();
            it = workers_.erase(it);
        } else {
            ++it;
        }
    }
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread thread([work = std::move(work), done] {
        lower_this_thread_priority();
        work();
        *done = true;
    });
    workers_.push_back({std::move(thread), std::move(done)});
}

void WorkQueue::wait_for_workers() {
    for (Worker &worker : workers_)
        worker.thread.join();
    workers_.clear();
}

} // namespace invoice_renamer_gui
