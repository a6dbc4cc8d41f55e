#pragma once
// Installs a capturing assertion hook for the lifetime of the object.

#include <mutex>
#include <string>
#include <vector>

#include <fundix/Assert.h>

namespace testsupport {

struct CapturedAssertion {
    std::string message;
    std::string file;  // the file tag (last path component)
    int line = 0;
};

class AssertCapture {
public:
    AssertCapture() {
        fundix::AssertFundix::setAssertClosure(
            [this](fundix::AssertFundix::Condition condition, fundix::AssertFundix::Message message, std::string_view file,
                   int line) {
                if (condition()) return;
                std::lock_guard lock(mutex_);
                failures_.push_back({message(), std::string(fundix::AssertFundix::fileTag(file)), line});
            });
    }
    ~AssertCapture() { fundix::AssertFundix::resetAssertClosure(); }
    AssertCapture(const AssertCapture&) = delete;
    AssertCapture& operator=(const AssertCapture&) = delete;

    std::vector<CapturedAssertion> failures() const {
        std::lock_guard lock(mutex_);
        return failures_;
    }
    std::vector<std::string> messages() const {
        std::vector<std::string> out;
        for (const auto& f : failures()) out.push_back(f.message);
        return out;
    }
    // The reports as one line each, "message (file:line)", for a failure message.
    std::string describe() const {
        std::string out;
        for (const auto& f : failures()) out += "\n  " + f.message + " (" + f.file + ":" + std::to_string(f.line) + ")";
        return out;
    }

private:
    mutable std::mutex mutex_;
    std::vector<CapturedAssertion> failures_;
};

}  // namespace testsupport
