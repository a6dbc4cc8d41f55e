/*
 * Sends assertions to a replaceable process-wide hook, or to a default that logs a failure and
 * carries on; fatalError skips the hook, logs and aborts. The hook sits in an atomic shared
 * pointer, so it can be swapped while other threads assert.
 */
#include "fundix/Assert.h"

#include <atomic>
#include <cstdlib>
#include <memory>

#include "fundix/Log.h"

namespace fundix {
namespace {

using HookPtr = std::shared_ptr<const AssertFundix::Hook>;

std::atomic<HookPtr>& installedHook() {
    static std::atomic<HookPtr> hook;
    return hook;
}

void defaultHook(AssertFundix::Condition condition, AssertFundix::Message message, std::string_view file, int line) {
    // The message closure runs only once the condition has failed.
    if (condition()) return;
    std::string text = "Assertion failed: " + message() + " (" + std::string(AssertFundix::fileTag(file)) + ":" +
                       std::to_string(line) + ")";
    defaultLogger()->log(LogLevel::inconsistency, text);
}

}  // namespace

void AssertFundix::assertClosure(Condition condition, Message message, std::string_view file, int line) {
    // This copy keeps the hook alive through the call, even if another thread replaces it
    // meanwhile.
    HookPtr hook = installedHook().load(std::memory_order_acquire);
    if (hook)
        (*hook)(condition, message, file, line);
    else
        defaultHook(condition, message, file, line);
}

void AssertFundix::setAssertClosure(Hook hook) {
    // An empty hook is stored as null, which brings defaultHook back.
    installedHook().store(hook ? std::make_shared<const Hook>(std::move(hook)) : nullptr, std::memory_order_release);
}

std::string_view AssertFundix::fileTag(std::string_view file) {
    auto slash = file.find_last_of('/');
    return slash == std::string_view::npos ? file : file.substr(slash + 1);
}

void fatalError(std::string_view message, std::string_view file, int line) {
    std::string text = "Fatal error: " + std::string(message) + " (" + std::string(AssertFundix::fileTag(file)) + ":" +
                       std::to_string(line) + ")";
    auto logger = defaultLogger();
    logger->log(LogLevel::critical, text);
    // abort runs no destructors, so buffered log text must go out first.
    logger->flush();
    std::abort();
}

}  // namespace fundix
