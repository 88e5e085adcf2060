#pragma once

#include <QObject>
#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace invoice_renamer_gui {

// The one way every part of the window uses threads: workers that touch no widget, and calls
// they post back to the interface thread, run there in the order posted. The calls wait in a
// queue of ours, under our own lock, so that every hand-over between threads is visible to
// ThreadSanitizer (Qt's own event queue is not instrumented).
class WorkQueue : public QObject {
    Q_OBJECT

public:
    WorkQueue() = default;
    // Joins the workers still running.
    ~WorkQueue() override;
    WorkQueue(const WorkQueue &) = delete;
    WorkQueue &operator=(const WorkQueue &) = delete;

    // Runs `fn` on the interface thread after the calls posted before it.
    void post(std::function<void()> fn);
    // Runs `work` on a thread of its own, at a lower priority than the interface.
    void start_worker(std::function<void()> work);
    // Joins every worker that has been started; their posted calls are then pending.
    void wait_for_workers();

    // Set once, when the window closes: a worker stops after the file in hand and posts
    // nothing more.
    void stop() { stop_ = true; }
    const std::atomic<bool> &stopping() const { return stop_; }

private:
    Q_INVOKABLE void run_posted();

    std::mutex posted_mutex_;
    std::deque<std::function<void()>> posted_;
    std::atomic<bool> stop_{false};
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::vector<Worker> workers_;
};

} // namespace invoice_renamer_gui
