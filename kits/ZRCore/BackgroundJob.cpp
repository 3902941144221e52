/*
 * Carries a job from launch to its end: launch() starts a detached thread that owns a reference to
 * the job, execute() waits for the job before, calls run() and turns an escaping exception into
 * fail(), and end() wakes those who wait. One mutex and one condition variable serve the end as
 * well as cancel() and requestEnd(), so outside waiters and a sleeping run() listen in the same
 * place. Groups work apart from this, with joinable threads that wait() or the destructor
 * collects.
 */
#include "ZRCore/BackgroundJob.h"

#include <cxxabi.h>
#include <pthread.h>

#include <exception>
#include <system_error>

#include "ZRCore/ZRLog.h"

namespace {

// A longer name would be refused as a whole and the thread would keep its old one, hence the cut.
void nameThread(const std::string& name) {
    // The kernel keeps 15 characters of a thread's name.
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

// What an exception says, for the log and the job's failure.
std::string describe(std::exception_ptr exception) {
    try {
        std::rethrow_exception(exception);
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return "a non-standard exception";
    }
}

class FunctionJob final : public BackgroundJob {
public:
    FunctionJob(std::string name, Work work, FailureHandler onFailure)
        : BackgroundJob(std::move(name)), _work(std::move(work)), _onFailure(std::move(onFailure)) {}

protected:
    void run() override {
        // Its captures go when it is done, not with the last reference to the job.
        Work work = std::move(_work);
        work(*this);
    }
    void failed(const std::string& what) override {
        if (_onFailure) {
            _onFailure(what);
        }
    }

private:
    Work _work;
    FailureHandler _onFailure;
};

}  // namespace

std::shared_ptr<BackgroundJob> BackgroundJob::make(std::string name, Work work, FailureHandler onFailure) {
    return std::make_shared<FunctionJob>(std::move(name), std::move(work), std::move(onFailure));
}

std::shared_ptr<BackgroundJob> BackgroundJob::start(std::string name, Work work,
                                                    std::shared_ptr<BackgroundJob> previous,
                                                    FailureHandler onFailure) {
    auto job = make(std::move(name), std::move(work), std::move(onFailure));
    job->launch(std::move(previous));
    return job;
}

BackgroundJob::BackgroundJob(std::string name) : _name(std::move(name)) {}

BackgroundJob::~BackgroundJob() = default;

void BackgroundJob::launch(std::shared_ptr<BackgroundJob> previous) {
    // The exchange is atomic, so of two threads launching at the same moment just one gets past
    // this line.
    if (_launched.exchange(true)) {
        ZRLog("Job " + _name + " was launched twice; the second launch is ignored");
        return;
    }
    try {
        // shared_from_this() needs a job already held by a shared_ptr, as make() returns it. The
        // captured reference keeps the job alive on its detached thread even when the caller drops
        // its own.
        std::thread([self = shared_from_this(), previous = std::move(previous)]() mutable {
            nameThread(self->_name);
            self->execute(std::move(previous));
        }).detach();
    } catch (const std::system_error& error) {
        // No thread to run on: the job fails here rather than never ending.
        fail(std::string("no thread could be started: ") + error.what());
        end();
    }
}

void BackgroundJob::execute(std::shared_ptr<BackgroundJob> previous) {
    // A cancelled job waits here too, which keeps a chain in order: with A, B and C launched in
    // turn, cancelling B does not let C begin while A still runs.
    if (previous) {
        previous->waitUntilEnded();
        previous.reset();  // what the job before held goes before this one begins
    }
    if (!isCancelled()) {
        try {
            run();
        } catch (abi::__forced_unwind&) {
            // Those waiting are released before the unwinding goes on, since the end() below is
            // not reached on this path; failed() is not called.
            end();
            throw;  // thread cancellation must finish unwinding
        } catch (...) {
            fail(describe(std::current_exception()));
        }
    }
    end();
}

void BackgroundJob::fail(const std::string& what) {
    ZRLog("Job " + _name + " stopped by an error: " + what);
    {
        // The lock is dropped before failed() runs, so a handler may call failure() and finds the
        // text already there. It must not wait for this job, which ends only after the handler
        // returns.
        std::lock_guard lock(_mutex);
        _failure = what;
    }
    try {
        failed(what);
    } catch (...) {
        ZRLog("Job " + _name + " could not report its failure: " + describe(std::current_exception()));
    }
}

void BackgroundJob::end() {
    std::lock_guard lock(_mutex);
    _ended = true;
    _changed.notify_all();
}

void BackgroundJob::cancel() {
    // The flag is atomic, yet it is set under the lock: otherwise a sleeper that had just checked
    // it and was about to block would miss the wake and sleep out its full time.
    std::lock_guard lock(_mutex);
    _cancelled.store(true, std::memory_order_release);
    _changed.notify_all();
}

void BackgroundJob::requestEnd() {
    std::lock_guard lock(_mutex);
    _endRequested.store(true, std::memory_order_release);
    _changed.notify_all();
}

bool BackgroundJob::hasEnded() const {
    std::lock_guard lock(_mutex);
    return _ended;
}

// Returns at once for a job that has ended. One that was never launched does not end, not even by
// cancel(), so waiting for it would block for good.
void BackgroundJob::waitUntilEnded() const {
    std::unique_lock lock(_mutex);
    _changed.wait(lock, [&] { return _ended; });
}

bool BackgroundJob::waitUntilEnded(Clock::duration timeout) const {
    std::unique_lock lock(_mutex);
    return _changed.wait_for(lock, timeout, [&] { return _ended; });
}

std::optional<std::string> BackgroundJob::failure() const {
    std::lock_guard lock(_mutex);
    return _failure;
}

bool BackgroundJob::sleep(Clock::duration duration) {
    std::unique_lock lock(_mutex);
    _changed.wait_for(lock, duration, [&] { return isCancelled() || isEndRequested(); });
    // An end request cuts the sleep short but still gives true: asked to end 2 seconds into a
    // sleep of 10, run() gets true after 2 and has to look at isEndRequested() itself.
    return !isCancelled();
}

// ---- Groups ----

BackgroundJob::Group::~Group() {
    try {
        // After a normal wait() both lists are empty and the stop callback is not called.
        if (_stopWorkers && !(_threads.empty() && _unstarted.empty())) {
            _stopWorkers();
        }
        wait();
    } catch (...) {
        ZRLog("A worker of " + _name + " stopped by an error: " + describe(std::current_exception()));
    }
}

void BackgroundJob::Group::add(std::function<void()> worker) {
    auto guarded = [this, worker = std::move(worker)] {
        try {
            worker();
        } catch (abi::__forced_unwind&) {
            throw;
        } catch (...) {
            std::lock_guard lock(_mutex);
            if (!_failure) {
                _failure = std::current_exception();
            }
        }
    };
    try {
        // The thread gets a copy of the worker, so the original is still whole for the list below
        // when no thread can be made.
        _threads.emplace_back([this, guarded] {
            nameThread(_name);
            guarded();
        });
    } catch (const std::system_error& error) {
        ZRLog("A worker of " + _name + " runs on the waiting thread: " + error.what());
        _unstarted.push_back(std::move(guarded));
    }
}

void BackgroundJob::Group::wait() {
    // These run one after another on the calling thread, before the joins, while the threaded
    // workers go on beside them.
    for (auto& worker : _unstarted) {
        worker();
    }
    _unstarted.clear();
    for (auto& thread : _threads) {
        thread.join();
    }
    _threads.clear();
    std::exception_ptr failure;
    {
        std::lock_guard lock(_mutex);
        // Taking the failure out leaves the group clear, so the destructor's own wait() does not
        // meet it again. When two of three workers throw, all three are finished first, then the
        // exception stored first is rethrown and the other is dropped.
        std::swap(failure, _failure);
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}
