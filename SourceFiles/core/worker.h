#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <queue>
#include <thread>

namespace Kavrel::Core {

// One background thread running posted tasks one at a time, in order.
class Worker {
public:
    Worker();
    ~Worker();
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    void Start();
    void Stop();
    void Post(std::function<void()>&& task);
    void Pause(bool on);
    void ClearTasks();

private:
    void Run();

    std::thread thread_;
    std::mutex lock_;
    bool running_ = false;
    bool paused_ = false;
    std::condition_variable pauseCondition_;
    std::condition_variable taskCondition_;
    std::queue<std::function<void()>> queue_;
};

}  // namespace Kavrel::Core
