/*
 * Exercises a Worker, which runs posted tasks in order, through starting, pausing, clearing,
 * stopping and destruction. Two helpers steer the timing: a Gate holds a task mid-run while the
 * test acts on the Worker, and a Recorder collects letters from tasks for the test thread to
 * compare. The usual path is to post tasks, wait until the gate is entered, call the method under
 * test, open the gate, then check the recorded order. Short sleeps before some comparisons give a
 * wrongly run task time to show up.
 */
#include <QtTest>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/global_holder.h"
#include "core/logger.h"
#include "core/worker.h"
#include "support/log_reader.h"

using Kavrel::Core::GlobalHolder;
using Kavrel::Core::Logger;
using Kavrel::Core::Worker;
using namespace std::chrono_literals;

namespace {

// A task that blocks until released, so a test can act while it runs.
struct Gate {
    std::mutex m;
    std::condition_variable cv;
    // Neither flag is cleared again, so a gate serves one use, and an Open that comes before Enter
    // still lets the task through.
    bool entered = false;
    bool open = false;
    void Enter() {
        std::unique_lock<std::mutex> l(m);
        entered = true;
        cv.notify_all();
        cv.wait(l, [this] { return open; });
    }
    bool WaitEntered() {
        std::unique_lock<std::mutex> l(m);
        // The predicate's value is returned, so a task that never starts gives false after five
        // seconds instead of a hang.
        return cv.wait_for(l, 5s, [this] { return entered; });
    }
    void Open() {
        std::lock_guard<std::mutex> l(m);
        open = true;
        cv.notify_all();
    }
};

// Tasks append while the test thread reads, hence the lock; Get hands out a copy so the comparison
// runs without it.
struct Recorder {
    std::mutex m;
    std::vector<char> order;
    void Add(char c) {
        std::lock_guard<std::mutex> l(m);
        order.push_back(c);
    }
    std::vector<char> Get() {
        std::lock_guard<std::mutex> l(m);
        return order;
    }
    bool WaitFor(size_t n) {
        // Polls 500 times at 10 ms, about five seconds, and is satisfied by n or more letters, so
        // callers compare the exact contents afterwards.
        for (int i = 0; i < 500; ++i) {
            if (Get().size() >= n)
                return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }
};

}  // namespace

class TestWorker : public QObject {
    Q_OBJECT
private slots:
    void runsInPostingOrderOneAtATime() {
        Worker w;
        Recorder r;
        std::atomic<int> inside{0};
        std::atomic<bool> overlapped{false};
        w.Post([&] { r.Add('x'); });  // posted before Start: runs once started
        w.Start();
        w.Start();  // a second Start starts no second thread
        for (char c : {'A', 'B', 'C', 'D'}) {
            w.Post([&, c] {
                // fetch_add returns the count before the increment: anything but 0 means another
                // task was still between its two counter updates.
                if (inside.fetch_add(1) != 0)
                    overlapped = true;
                std::this_thread::sleep_for(5ms);
                r.Add(c);
                inside.fetch_sub(1);
            });
        }
        QVERIFY(r.WaitFor(5));
        QCOMPARE(r.Get(), (std::vector<char>{'x', 'A', 'B', 'C', 'D'}));
        QVERIFY(!overlapped);
    }

    void pauseLetsCurrentTaskFinish() {
        Worker w;
        Gate gate;
        Recorder r;
        w.Start();
        w.Post([&] { gate.Enter(); r.Add('A'); });
        w.Post([&] { r.Add('B'); });
        QVERIFY(gate.WaitEntered());
        w.Pause(true);
        gate.Open();
        QVERIFY(r.WaitFor(1));
        // B would be recorded in this time if the pause did not hold it back.
        std::this_thread::sleep_for(100ms);
        QCOMPARE(r.Get(), std::vector<char>{'A'});
        w.Pause(false);
        QVERIFY(r.WaitFor(2));
        QCOMPARE(r.Get(), (std::vector<char>{'A', 'B'}));
    }

    void stopWhilePausedReturnsWithoutRunningTheRest() {
        Worker w;
        std::atomic<int> ran{0};
        w.Pause(true);
        w.Start();
        w.Post([&] { ++ran; });
        w.Post([&] { ++ran; });
        std::this_thread::sleep_for(50ms);
        // A Stop that hangs while paused fails here within seconds, not at
        // the test-function watchdog minutes later.
        auto stopped = std::make_shared<std::promise<void>>();
        std::future<void> done = stopped->get_future();
        // Stop runs on its own thread so that the wait can time out. The thread shares ownership
        // of the promise, because set_value may still be running when this function moves on.
        std::thread([&w, stopped] {
            w.Stop();
            stopped->set_value();
        }).detach();
        if (done.wait_for(5s) != std::future_status::ready)
            qFatal("Worker::Stop() did not return within 5 s while paused");
        QCOMPARE(ran.load(), 0);
        // A stopped worker can start again; queued tasks then run.
        w.Pause(false);
        w.Start();
        for (int i = 0; i < 500 && ran.load() < 2; ++i)
            std::this_thread::sleep_for(10ms);
        QCOMPARE(ran.load(), 2);
    }

    void clearDropsQueuedNotRunning() {
        Worker w;
        Gate gate;
        Recorder r;
        w.Start();
        w.Post([&] { gate.Enter(); r.Add('A'); });
        w.Post([&] { r.Add('B'); });
        w.Post([&] { r.Add('C'); });
        QVERIFY(gate.WaitEntered());
        // A is already running and held at the gate, so B and C are what the queue holds; D comes
        // after the clearing and has to run.
        w.ClearTasks();
        gate.Open();
        w.Post([&] { r.Add('D'); });
        QVERIFY(r.WaitFor(2));
        std::this_thread::sleep_for(50ms);
        QCOMPARE(r.Get(), (std::vector<char>{'A', 'D'}));
    }

    void stopOnNeverStartedReturns() {
        Worker w;
        w.Stop();
        w.Stop();
        QVERIFY(true);  // reaching here is the check: no hang, no crash
    }

    void destructionDestroysQueuedTasksUnrun() {
        auto token = std::make_shared<int>(1);
        std::weak_ptr<int> watch = token;
        bool ran = false;
        {
            Worker w;
            w.Post([token, &ran] { ran = true; });
            // Leaves the copy inside the queued lambda as the sole owner, so the weak pointer
            // shows when the task itself is destroyed.
            token.reset();
            QVERIFY(!watch.expired());  // held by the queued task
        }
        QVERIFY(watch.expired());
        QVERIFY(!ran);
    }

    void escapingExceptionDoesNotKillTheThread() {
        QTemporaryDir dir;
        GlobalHolder::DataDir() = dir.path().toStdString();
        QVERIFY(Logger::Enable(true));
        Worker w;
        Recorder r;
        w.Start();
        w.Post([] { throw std::runtime_error("boom"); });
        w.Post([] { throw 42; });
        w.Post([&] { r.Add('Z'); });
        // Z is queued behind both throwing tasks, so its arrival shows that the thread outlived
        // them.
        QVERIFY(r.WaitFor(1));
        const QString text = TestSupport::LogText();
        QVERIFY(!text.isEmpty());
        QVERIFY2(text.contains("[ERROR] Worker: task threw an exception: boom\n"), qPrintable(text));
        QVERIFY(text.contains("[ERROR] Worker: task threw an unknown exception\n"));
    }

    void stopFinishesTaskUnderWay() {
        Worker w;
        Gate gate;
        std::atomic<bool> finished{false};
        std::atomic<bool> second{false};
        w.Start();
        w.Post([&] { gate.Enter(); std::this_thread::sleep_for(50ms); finished = true; });
        w.Post([&] { second = true; });
        QVERIFY(gate.WaitEntered());
        // Opens the gate from another thread, since this one is inside Stop. The task then sleeps
        // 50 ms more, so a Stop that returned early would find finished still false.
        std::thread opener([&] { std::this_thread::sleep_for(20ms); gate.Open(); });
        w.Stop();
        opener.join();
        QVERIFY(finished);
        QVERIFY(!second);
    }
};

QTEST_GUILESS_MAIN(TestWorker)
#include "test_worker.moc"
