// The stack's test points (zibkx_testpoints.h) seen from a test: how often
// each thread reached each point, and a pause that the test sets at one
// point, so that a race is held open where the test wants it. One instance
// at a time, for the span of a test.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

extern "C" {
#include "zibkx_testpoints.h"
}

namespace kxtest {

class TestPoints {
public:
    TestPoints()
    {
        Current() = this;
        ZibKx_TestPoint_SetHook(&Hook);
    }
    ~TestPoints()
    {
        ZibKx_TestPoint_SetHook(nullptr);
        Current() = nullptr;
    }
    TestPoints(const TestPoints&) = delete;
    TestPoints& operator=(const TestPoints&) = delete;

    // How often `point` was reached, by any thread or by `thread`.
    size_t Count(ZibKx_TestPoint point)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        size_t n = 0;
        for (const auto& entry : counts_) {
            n += entry.first.first == point ? entry.second : 0;
        }
        return n;
    }
    size_t CountOn(ZibKx_TestPoint point, std::thread::id thread)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto found = counts_.find({point, thread});
        return found != counts_.end() ? found->second : 0;
    }
    // The threads that reached `point`.
    std::set<std::thread::id> ThreadsAt(ZibKx_TestPoint point)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::set<std::thread::id> threads;
        for (const auto& entry : counts_) {
            if (entry.first.first == point) threads.insert(entry.first.second);
        }
        return threads;
    }
    // Waits until `point` was reached `count` times in all.
    bool WaitFor(ZibKx_TestPoint point, size_t count = 1,
                 std::chrono::milliseconds within = std::chrono::milliseconds(10000))
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, within, [&] {
            size_t n = 0;
            for (const auto& entry : counts_) {
                n += entry.first.first == point ? entry.second : 0;
            }
            return n >= count;
        });
    }

    // The object the stack named when `point` was last reached (null when
    // it was not), for a test that must end a wait through it.
    void* LastObject(ZibKx_TestPoint point)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto found = objects_.find(point);
        return found != objects_.end() ? found->second : nullptr;
    }

    // The first thread that reaches `point` while `applies()` holds on it
    // runs `pause` there, before the stack goes on. A point counts as
    // reached when a thread arrives there, before its pause.
    void PauseOnce(ZibKx_TestPoint point, std::function<bool()> applies, std::function<void()> pause)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        pauses_[point] = {std::move(applies), std::move(pause)};
    }

private:
    using Pause = std::pair<std::function<bool()>, std::function<void()>>;

    static TestPoints*& Current()
    {
        static TestPoints* current = nullptr;
        return current;
    }

    static void Hook(ZibKx_TestPoint point, void* object)
    {
        TestPoints* self = Current();
        if (self != nullptr) {
            self->Reached(point, object);
        }
    }

    void Reached(ZibKx_TestPoint point, void* object)
    {
        std::function<void()> pause;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++counts_[{point, std::this_thread::get_id()}];
            objects_[point] = object;
            changed_.notify_all();
            auto found = pauses_.find(point);
            if (found != pauses_.end() && found->second.first()) {
                pause = std::move(found->second.second);
                pauses_.erase(found);
            }
        }
        if (pause) {
            pause();
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::pair<ZibKx_TestPoint, std::thread::id>, size_t> counts_;
    std::map<ZibKx_TestPoint, Pause> pauses_;
    std::map<ZibKx_TestPoint, void*> objects_;
};

// A flag that one thread raises and another waits for, within a deadline.
class Signal {
public:
    void Raise()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        raised_ = true;
        changed_.notify_all();
    }
    bool Wait(std::chrono::milliseconds within = std::chrono::milliseconds(10000))
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, within, [&] { return raised_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool raised_ = false;
};

} // namespace kxtest
