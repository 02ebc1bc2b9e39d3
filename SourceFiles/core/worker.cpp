/*
 * Runs queued tasks on one thread, with a single mutex guarding the queue and both flags. Post,
 * Pause and Stop change that state and wake Run, which checks it again before taking the next
 * task.
 */
#include "core/worker.h"

#include <exception>
#include <string>

#include "core/logger.h"

namespace Kavrel::Core {

Worker::Worker() = default;

Worker::~Worker() {
    Stop();
}

void Worker::Start() {
    std::lock_guard<std::mutex> guard(lock_);
    if (running_)
        return;
    running_ = true;
    thread_ = std::thread(&Worker::Run, this);
}

// The join comes after the lock is released, because Run needs the lock to see running_ turn
// false. A task must not call this, as a thread cannot join itself. Tasks still queued stay for a
// later Start.
void Worker::Stop() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (!running_)
            return;
        running_ = false;
        taskCondition_.notify_all();
        pauseCondition_.notify_all();
    }
    if (thread_.joinable())
        thread_.join();
}

void Worker::Post(std::function<void()>&& task) {
    std::lock_guard<std::mutex> guard(lock_);
    queue_.push(std::move(task));
    taskCondition_.notify_all();
}

void Worker::Pause(bool on) {
    std::lock_guard<std::mutex> guard(lock_);
    paused_ = on;
    pauseCondition_.notify_all();
    taskCondition_.notify_all();
}

void Worker::ClearTasks() {
    std::lock_guard<std::mutex> guard(lock_);
    std::queue<std::function<void()>>().swap(queue_);
}

void Worker::Run() {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock<std::mutex> guard(lock_);
            // One wait is enough: a wake-up with nothing queued, such as from Pause, reaches the
            // empty check below and loops.
            if (running_ && queue_.empty())
                taskCondition_.wait(guard);
            while (paused_ && running_)
                pauseCondition_.wait(guard);
            if (!running_)
                return;
            // ClearTasks may have emptied the queue during a pause.
            if (queue_.empty())
                continue;
            // Moved out so that it runs unlocked and may itself call Post.
            task = std::move(queue_.front());
            queue_.pop();
        }
        // A task that throws must not take the thread (and the process) down
        // with it: the queue behind it still has to run.
        try {
            task();
        } catch (const std::exception& e) {
            Logger::Log(std::string("Worker: task threw an exception: ") + e.what(),
                        Logger::ErrorLevel, true);
        } catch (...) {
            Logger::Log("Worker: task threw an unknown exception", Logger::ErrorLevel, true);
        }
    }
}

}  // namespace Kavrel::Core
