#pragma once
// The process-wide assertion hook. Misuse and internal inconsistencies are reported through it with
// the source file and line; the caller always carries on after the hook returns.

#include <functional>
#include <string>
#include <string_view>

#include "fundix/FunctionRef.h"

namespace fundix {

struct AssertFundix {
    using Condition = FunctionRef<bool()>;
    using Message = FunctionRef<std::string()>;
    using Hook = std::function<void(Condition condition, Message message, std::string_view file, int line)>;

    // Calls the installed hook. The default hook evaluates the condition and, when it is false, logs
    // "Assertion failed: <message> (<file tag>:<line>)" at the inconsistency level.
    static void assertClosure(Condition condition, Message message, std::string_view file, int line);

    // Replaces the hook for the whole process; an empty function restores the default.
    static void setAssertClosure(Hook hook);
    static void resetAssertClosure() { setAssertClosure({}); }

    // The last path component of a source file name, as the default hook prints it.
    static std::string_view fileTag(std::string_view file);
};

// Unrecoverable misuse: logs the message with its location and aborts the process.
[[noreturn]] void fatalError(std::string_view message, std::string_view file, int line);

}  // namespace fundix

#define FUNDIX_ASSERT(condition, message)                                                                   \
    ::fundix::AssertFundix::assertClosure([&]() -> bool { return static_cast<bool>(condition); },           \
                                          [&]() -> std::string { return std::string(message); }, __FILE__, \
                                          __LINE__)

#define FUNDIX_FATAL(message) ::fundix::fatalError((message), __FILE__, __LINE__)
