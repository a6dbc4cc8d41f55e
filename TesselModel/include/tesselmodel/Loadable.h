#pragma once
// The state of a value that background work produces: still loading, or loaded with its result.
//
// JSON: loading is null; a loaded success is {"value": …}; a loaded failure is {"error": …} with the
// error written as `Result` writes errors. Reading: null is loading; a present, non-null "value" is a
// success (and must read as the value); otherwise the failure is read from "error".

#include <optional>
#include <utility>

#include <fundix/CaseTexts.h>
#include <fundix/Coding.h>

#include "tesselmodel/Result.h"

namespace tessel {

// The keys of a loaded value, shared by every `Loadable` (its `CodingKeys`).
enum class LoadableKey { value, error };
constexpr auto caseTexts(LoadableKey) { return fundix::texts("value", "error"); }

template <class Value, class Err>
class Loadable {
public:
    using ResultType = Result<Value, Err>;
    using CodingKeys = LoadableKey;

    static Loadable loading() { return Loadable(); }
    static Loadable loaded(ResultType result) { return Loadable(std::move(result)); }
    static Loadable success(Value value) { return loaded(ResultType::success(std::move(value))); }
    static Loadable failure(Err error) { return loaded(ResultType::failure(std::move(error))); }

    bool isLoading() const { return !result_; }
    const std::optional<ResultType>& result() const { return result_; }
    std::optional<Value> value() const {
        if (result_)
            if (auto* v = result_->value()) return *v;
        return std::nullopt;
    }

    friend bool operator==(const Loadable& a, const Loadable& b)
        requires std::equality_comparable<ResultType>
    {
        return a.result_ == b.result_;
    }

private:
    Loadable() = default;
    explicit Loadable(ResultType result) : result_(std::move(result)) {}
    std::optional<ResultType> result_;
};

template <class Value, class Err>
    requires fundix::Encodable<Value>
void encodeJson(fundix::Encoder& e, const Loadable<Value, Err>& loadable) {
    if (loadable.isLoading()) {
        e.encodeNull();
        return;
    }
    const auto& result = *loadable.result();
    if (auto* v = result.value())
        e.encode(fundix::stringValue(LoadableKey::value), *v);
    else {
        fundix::Encoder error = e.nested(fundix::stringValue(LoadableKey::error));
        detail::encodeCarriedError(error, *result.error());
    }
}

template <class Value, class Err>
    requires fundix::Decodable<Value>
Loadable<Value, Err> decodeJson(const fundix::Decoder& d, fundix::Tag<Loadable<Value, Err>>) {
    if (d.isNull()) return Loadable<Value, Err>::loading();
    d.requireObject();
    constexpr auto value = fundix::stringValue(LoadableKey::value);
    if (d.contains(value) && !d.isNull(value)) return Loadable<Value, Err>::success(d.decode<Value>(value));
    return Loadable<Value, Err>::failure(detail::decodeCarriedError<Err>(d.nested(fundix::stringValue(LoadableKey::error))));
}

}  // namespace tessel
