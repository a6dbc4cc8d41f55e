#pragma once
// Work guarded by a singleton condition that first looks whether an earlier holder of the condition
// has already produced the result: a request that waited for a run of the same work takes that run's
// result from the cache instead of running it again.

#include <functional>
#include <optional>
#include <string>

#include <fundix/ResultOperation.h>

namespace marbrel {

template <class T>
class RecheckedRun final : public fundix::ResultOperation<T> {
public:
    RecheckedRun(std::function<std::optional<T>()> recheck, std::function<fundix::ResultOperationPtr<T>()> make,
                 std::string description)
        : recheck_(std::move(recheck)), make_(std::move(make)) {
        this->descr = std::move(description);
    }
    // Only waits for the work it makes.
    bool usesQueueSlot() const override { return false; }

protected:
    void execute() override {
        if (auto found = recheck_()) return this->resolve(std::move(*found));
        this->awaitStep(make_(), 1.0, [this](const fundix::OperationPtr& done) {
            auto& work = static_cast<fundix::ResultOperation<T>&>(*done);
            if (auto e = work.error()) return this->reject(*e);
            this->resolve(*work.valuePtr());
        });
    }

private:
    std::function<std::optional<T>()> recheck_;
    std::function<fundix::ResultOperationPtr<T>()> make_;
};

}  // namespace marbrel
