#pragma once

// The two threads of the stress programs: an audio thread that runs one step
// again and again until stopped, and the message thread, which runs its own
// step from a timer while JUCE's event loop goes on (editor timers, repaints,
// deferred calls) as it does inside a host.

#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <thread>

namespace tovostress
{

class LoopThread
{
public:
    void start (std::function<void()> stepToRun)
    {
        step = std::move (stepToRun);
        thread = std::thread ([this] {
            while (! stopping.load (std::memory_order_relaxed))
                step();
        });
    }

    void stop()
    {
        stopping.store (true);
        if (thread.joinable())
            thread.join();
    }

private:
    std::function<void()> step;
    std::thread thread;
    std::atomic<bool> stopping { false };
};

// Calls `step` on the message thread for `seconds`, or until it returns
// false: in bursts of 10 ms from a timer, so that the editor's painting and
// timers get their turn in between.
inline void runMessageThread (double seconds, std::function<bool()> step)
{
    struct Ticker : juce::Timer
    {
        std::function<bool()> step;
        bool done = false;
        void timerCallback() override
        {
            const auto burstEndMs = juce::Time::getMillisecondCounterHiRes() + 10.0;
            while (! done && juce::Time::getMillisecondCounterHiRes() < burstEndMs)
                done = ! step();
        }
    } ticker;
    ticker.step = std::move (step);
    ticker.startTimer (2);

    const auto end = juce::Time::getMillisecondCounterHiRes() + seconds * 1000.0;
    while (! ticker.done && juce::Time::getMillisecondCounterHiRes() < end)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    ticker.stopTimer();
}

// Opening the editor takes a good part of a second under load: at most one
// opening or closing a second leaves the message thread time for everything
// else, with the editor open about half of the time.
class EditorPacing
{
public:
    bool due (juce::Random& random)
    {
        const auto nowMs = juce::Time::getMillisecondCounterHiRes();
        if (nowMs - lastChangeMs < 1000.0 || random.nextInt (8) != 0)
            return false;
        lastChangeMs = nowMs;
        return true;
    }

private:
    double lastChangeMs = 0.0;
};

} // namespace tovostress
