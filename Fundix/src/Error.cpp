/*
 * Carries errors of different types in one value, Error, and converts between it and C++
 * exceptions: from() turns whatever was thrown into an Error, and exceptionPtr() goes the other
 * way by raising the held error and catching it. Errors can also be grouped, flattened through
 * summarized(), and joined by key in mergeErrors(). The text for what() is built on first use and
 * cached apart from the error's own data.
 */
#include "fundix/Error.h"

#include <cxxabi.h>

#include <map>
#include <mutex>

#include "fundix/ReportableError.h"

namespace fundix {

// what() hands out a bare pointer, so its text has to be stored somewhere that outlives the call.
// The flag lets several threads ask for it at once.
struct ErrorBase::WhatCache {
    std::once_flag once;
    std::string text;
};

ErrorBase::ErrorBase() : what_(std::make_shared<WhatCache>()) {}
ErrorBase::~ErrorBase() = default;
// A copy describes itself afresh: its description may differ from the source's (a copy is made
// before the derived part is set).
ErrorBase::ErrorBase(const ErrorBase&) : std::exception(), what_(std::make_shared<WhatCache>()) {}
// A used once_flag cannot be reset, so the assigned error gets a new cache instead of a cleared
// one.
ErrorBase& ErrorBase::operator=(const ErrorBase&) {
    what_ = std::make_shared<WhatCache>();
    return *this;
}

std::string ErrorBase::domain() const {
    int status = 0;
    // typeid of *this names the derived class, not ErrorBase.
    const char* mangled = typeid(*this).name();
    char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    std::string name = status == 0 && demangled ? demangled : mangled;
    // The demangler allocates with malloc; after a failure the pointer is null, which free
    // accepts.
    std::free(demangled);
    return name;
}

Json ErrorBase::userInfo() const { return Json{{"NSLocalizedDescription", description()}}; }

std::vector<Error> ErrorBase::summarized() const { return {Error(clone())}; }

const char* ErrorBase::what() const noexcept {
    try {
        std::call_once(what_->once, [this] { what_->text = description(); });
        return what_->text.c_str();
    } catch (...) {
        // description() may throw, and what() must not. call_once leaves the flag unset after a
        // throw, so the next call tries again.
        return "error";
    }
}

// Cuts a JSON error's message before the part that quotes the input. For a kind other than a parse
// error, "key 'name' not found" has its quote at index 4; the space before it is dropped too,
// which leaves "key".
std::string jsonExceptionText(const nlohmann::json::exception& e) {
    std::string text = e.what();
    if (auto quoted = text.find("; last read: "); quoted != std::string::npos) {
        text.resize(quoted);
    } else if (!dynamic_cast<const nlohmann::json::parse_error*>(&e)) {
        // A parse error quotes only names of tokens ("unexpected '}'"); other kinds quote the input.
        if (auto quote = text.find('\''); quote != std::string::npos) text.resize(text.find_last_not_of(' ', quote - 1) + 1);
    }
    return text;
}

// A null pointer is replaced by a generic error, so impl_ can be dereferenced without a check.
Error::Error(std::shared_ptr<const ErrorBase> impl) : impl_(std::move(impl)) {
    if (!impl_) impl_ = std::make_shared<GenericError>("unknown error");
}

Error Error::current() { return from(std::current_exception()); }

// The handlers go from specific to general: ErrorBase and the JSON exceptions derive from
// std::exception, so its handler would take them if it stood first.
Error Error::from(std::exception_ptr exception) {
    if (!exception) return Error(GenericError("unknown error"));
    try {
        std::rethrow_exception(exception);
    } catch (const Error& e) {
        return e;  // thrown as the type-erased value itself
    } catch (const ErrorBase& e) {
        // Cloned, because copying through the base reference would lose the derived part.
        return Error(e.clone());
    } catch (const nlohmann::json::exception& e) {
        return Error(GenericError(jsonExceptionText(e)));
    } catch (const std::exception& e) {
        return Error(GenericError(e.what()));
    } catch (...) {
        return Error(GenericError("unknown error"));
    }
}

std::exception_ptr Error::exceptionPtr() const {
    try {
        impl_->raise();
    } catch (...) {
        return std::current_exception();
    }
    // Reached only if raise() returns without throwing.
    return nullptr;
}

RunError RunError::requirementNotSet(std::string name, std::string file, int line) {
    return RunError(Kind::requirementNotSet, std::move(name), std::move(file), line);
}

RunError RunError::message(std::string text) { return RunError(Kind::message, std::move(text)); }

std::string RunError::description() const {
    switch (kind_) {
        case Kind::cancelled: return "The operation was cancelled";
        case Kind::timedOut: return "The operation timed out";
        case Kind::unconvertedOutput: return "The output of the run was not converted";
        case Kind::corruptedOutput: return "The output of the run could not be read";
        case Kind::requirementNotSet:
            return "Requirement not set: " + text_ + " (" + file_ + ":" + std::to_string(line_) + ")";
        case Kind::message: return text_;
    }
    return "RunError";
}

bool isCancellation(const Error& error) {
    auto* run = error.as<RunError>();
    return run && run->isCancellation();
}

std::string CombinedError::description() const {
    std::string text;
    for (const auto& e : errors_) {
        if (!text.empty()) text += "; ";
        text += e.description();
    }
    return text.empty() ? "No errors" : text;
}

// The result holds clones of the reportable members and is nullopt, not an empty list, when there
// are none.
std::optional<ReportableErrors> CombinedError::reportableErrors() const {
    ReportableErrors found;
    for (const auto& member : errors_)
        if (dynamic_cast<const ReportableError*>(&member.base()))
            found.push_back(std::dynamic_pointer_cast<const ReportableError>(member.base().clone()));
    if (found.empty()) return std::nullopt;
    return found;
}

// Each member's own summary is spliced in, in order, in place of the member; an empty group gives
// an empty list.
std::vector<Error> CombinedError::summarized() const {
    std::vector<Error> out;
    for (const auto& e : errors_) {
        auto inner = e.summarized();
        out.insert(out.end(), inner.begin(), inner.end());
    }
    return out;
}

// Errors with the same key are merged into the place of the first one. For A, X, B, where A and B
// share a key, the result is A+B, X; if A declines the merge, it is A, X, B. Errors that are not
// mergeable pass through in order.
std::vector<Error> mergeErrors(const std::vector<Error>& errors) {
    std::vector<Error> out;
    std::map<std::string, std::size_t> slotOfKey;
    for (const auto& error : errors) {
        auto* mergeable = dynamic_cast<const MergeableError*>(&error.base());
        if (!mergeable) {
            out.push_back(error);
            continue;
        }
        auto key = mergeable->mergeKey();
        auto slot = slotOfKey.find(key);
        if (slot == slotOfKey.end()) {
            // The size before the append is the index of the new element. Indices stay right when
            // `out` reallocates, as pointers would not.
            slotOfKey.emplace(key, out.size());
            out.push_back(error);
            continue;
        }
        // Fetched from the slot each time, since an earlier merge may have replaced the error
        // there.
        auto* held = dynamic_cast<const MergeableError*>(&out[slot->second].base());
        if (auto merged = held->merged(error)) {
            out[slot->second] = merged->error;
        } else {
            // The slot still points at the first error, so later ones with this key are tried
            // against that one.
            out.push_back(error);
        }
    }
    return out;
}

std::optional<Error> onlyValue(const std::vector<Error>& errors) {
    if (errors.size() != 1) return std::nullopt;
    return errors.front();
}

}  // namespace fundix
