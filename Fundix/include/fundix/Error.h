#pragma once
// The one error family of the system. Concrete errors are immutable values deriving from `ErrorBase`
// (through `ErrorImpl`), thrown as exceptions and carried around as the type-erased `Error`.

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <typeinfo>
#include <vector>

#include <nlohmann/json.hpp>

namespace fundix {

using Json = nlohmann::ordered_json;
class Error;

class ErrorBase : public std::exception {
public:
    ErrorBase();
    ~ErrorBase() override;
    ErrorBase(const ErrorBase&);
    ErrorBase& operator=(const ErrorBase&);

    // A one-line human text; also what `what()` returns.
    virtual std::string description() const = 0;
    // The platform-error view: domain (defaults to the type's name), code (0) and user information
    // (defaults to {"NSLocalizedDescription": description()}).
    virtual std::string domain() const;
    virtual std::int64_t code() const { return 0; }
    virtual Json userInfo() const;
    // The error's own JSON form, for errors that have one.
    virtual std::optional<Json> json() const { return std::nullopt; }
    // The errors this one stands for, primary first (itself for a plain error).
    virtual std::vector<Error> summarized() const;

    virtual bool equals(const ErrorBase& other) const = 0;
    virtual std::shared_ptr<const ErrorBase> clone() const = 0;
    [[noreturn]] virtual void raise() const = 0;

    const char* what() const noexcept override;

private:
    struct WhatCache;
    mutable std::shared_ptr<WhatCache> what_;
};

// CRTP base giving a concrete error its copy, rethrow and equality (through the type's `==`).
template <class Derived>
class ErrorImpl : public ErrorBase {
public:
    bool equals(const ErrorBase& other) const override {
        auto* o = dynamic_cast<const Derived*>(&other);
        return o && typeid(other) == typeid(Derived) && *o == static_cast<const Derived&>(*this);
    }
    std::shared_ptr<const ErrorBase> clone() const override {
        return std::make_shared<Derived>(static_cast<const Derived&>(*this));
    }
    [[noreturn]] void raise() const override { throw static_cast<const Derived&>(*this); }
    // The base part carries no value, so defaulted comparisons of derived errors only see their fields.
    friend bool operator==(const ErrorImpl&, const ErrorImpl&) { return true; }
};

// A type-erased, immutable, cheaply copied error value.
class Error {
public:
    template <class E>
        requires std::is_base_of_v<ErrorBase, std::remove_cvref_t<E>>
    Error(E&& error)  // NOLINT: implicit, any concrete error is an Error
        : impl_(std::make_shared<std::remove_cvref_t<E>>(std::forward<E>(error))) {}
    explicit Error(std::shared_ptr<const ErrorBase> impl);

    // The error of the exception being handled (inside a catch block) or of an exception pointer.
    // Exceptions that are not ours become a `GenericError` with their `what()` (a JSON library's
    // exception with `jsonExceptionText`).
    static Error current();
    static Error from(std::exception_ptr exception);

    const ErrorBase& base() const { return *impl_; }
    template <class E>
    const E* as() const {
        return dynamic_cast<const E*>(impl_.get());
    }
    template <class E>
    bool is() const {
        return as<E>() != nullptr;
    }

    std::string description() const { return impl_->description(); }
    std::string domain() const { return impl_->domain(); }
    std::int64_t code() const { return impl_->code(); }
    Json userInfo() const { return impl_->userInfo(); }
    std::vector<Error> summarized() const { return impl_->summarized(); }

    [[noreturn]] void raise() const {
        impl_->raise();
        __builtin_unreachable();
    }
    std::exception_ptr exceptionPtr() const;

    friend bool operator==(const Error& a, const Error& b) {
        return a.impl_ == b.impl_ || a.impl_->equals(*b.impl_);
    }

private:
    std::shared_ptr<const ErrorBase> impl_;
};

// An error with a message and nothing else; also the form of foreign exceptions.
// The JSON library's message without the input it quotes ("last read: '…'", the text of a number it
// could not hold): that text may be a token. What is left names the kind of fault and its place.
std::string jsonExceptionText(const nlohmann::json::exception& e);

class GenericError final : public ErrorImpl<GenericError> {
public:
    explicit GenericError(std::string message) : message_(std::move(message)) {}
    std::string description() const override { return message_; }
    const std::string& message() const { return message_; }
    friend bool operator==(const GenericError&, const GenericError&) = default;

private:
    std::string message_;
};

// Failures of running operations. The payload-free kinds come first, in a fixed order that retry
// policies refer to by position.
class RunError final : public ErrorImpl<RunError> {
public:
    enum class Kind {
        cancelled,          // the run was cancelled
        timedOut,           // a watchdog stopped the run
        unconvertedOutput,  // the run's output was not converted to its result type
        corruptedOutput,    // the run's output could not be read
        requirementNotSet,  // an input of the operation was never set
        message,            // a failure described by a text
    };

    static RunError cancelled() { return RunError(Kind::cancelled); }
    static RunError timedOut() { return RunError(Kind::timedOut); }
    static RunError unconvertedOutput() { return RunError(Kind::unconvertedOutput); }
    static RunError corruptedOutput() { return RunError(Kind::corruptedOutput); }
    static RunError requirementNotSet(std::string name, std::string file, int line);
    static RunError message(std::string text);

    Kind kind() const { return kind_; }
    // The input's name (requirementNotSet) or the text (message); empty otherwise.
    const std::string& text() const { return text_; }
    const std::string& file() const { return file_; }
    int line() const { return line_; }
    bool isCancellation() const { return kind_ == Kind::cancelled; }

    std::string description() const override;
    std::string domain() const override { return "Fundix.RunError"; }
    std::int64_t code() const override { return static_cast<std::int64_t>(kind_); }
    friend bool operator==(const RunError&, const RunError&) = default;

private:
    explicit RunError(Kind kind, std::string text = {}, std::string file = {}, int line = 0)
        : kind_(kind), text_(std::move(text)), file_(std::move(file)), line_(line) {}
    Kind kind_;
    std::string text_;
    std::string file_;
    int line_ = 0;
};

// True when the error is the cancellation value of RunError.
bool isCancellation(const Error& error);

// Several errors reported as one; `summarized()` flattens them, primary first.
class ReportableError;
using ReportableErrors = std::vector<std::shared_ptr<const ReportableError>>;

// An error that can answer the reportable errors it carries (`fundix/ReportableError.h`).
class ReportRepresentableError {
public:
    virtual ~ReportRepresentableError() = default;
    // In order; none when it carries none (never an empty list).
    virtual std::optional<ReportableErrors> reportableErrors() const = 0;
    // The interface carries no value, so defaulted comparisons of errors only see their fields.
    friend bool operator==(const ReportRepresentableError&, const ReportRepresentableError&) { return true; }
};

class CombinedError final : public ErrorImpl<CombinedError>, public ReportRepresentableError {
public:
    explicit CombinedError(std::vector<Error> errors) : errors_(std::move(errors)) {}
    const std::vector<Error>& errors() const { return errors_; }
    std::string description() const override;
    std::vector<Error> summarized() const override;
    // The combined errors that are themselves reportable, in order; a member that only wraps
    // reportable errors is not opened.
    std::optional<ReportableErrors> reportableErrors() const override;
    friend bool operator==(const CombinedError&, const CombinedError&) = default;

private:
    std::vector<Error> errors_;
};

// An error that can be merged with another one of the same kind (the failures of one tool reported
// once with all their details).
class MergeableError {
public:
    struct Merged {
        std::string key;
        Error error;
    };
    virtual ~MergeableError() = default;
    virtual std::string mergeKey() const = 0;
    virtual std::optional<Merged> merged(const Error& other) const = 0;
    friend bool operator==(const MergeableError&, const MergeableError&) { return true; }
};

// Merges mergeable errors that share a key, keeping the order of first appearance.
std::vector<Error> mergeErrors(const std::vector<Error>& errors);

// The single element of a list of errors, if it has exactly one.
std::optional<Error> onlyValue(const std::vector<Error>& errors);

}  // namespace fundix
