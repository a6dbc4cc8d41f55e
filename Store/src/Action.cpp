/*
 * Helpers for writing actions as JSON and reading them back. A case without payload becomes its
 * bare name; otherwise the name is written next to either one argument or an array of arguments. A
 * payload value that raises an `EncodingError` is replaced by a record of the value and the error,
 * so the rest of the action is still written. When decoding, `ActionArguments` hands out the
 * payload values in order, and the throwing helpers report what cannot be coded.
 */
#include "store/Action.h"

#include "store/ActionCoding.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace store {

std::string keyDescription(const ActionKey& key) {
    return std::string("ActionKey(stringValue: \"").append(stringValue(key)).append("\", intValue: nil)");
}

// In single mode the payload itself is the one value, so `index_` only tells the first call from
// later ones, which throw. Otherwise `index_` walks the elements, and a call past the last one
// throws.
fundix::Decoder ActionArguments::nextValue() {
    if (!payload_) throwAtEnd();
    if (single_) {
        if (index_++ > 0) throwAtEnd();
        return *payload_;
    }
    if (index_ >= payload_->count()) throwAtEnd();
    return payload_->element(index_++);
}

void ActionArguments::throwAtEnd() const {
    std::string what = "Unkeyed container is at end.";
    if (payload_) payload_->throwValueNotFound(what);
    // Without a payload there is no decoder to raise the error through, so it is built here.
    throw fundix::DecodingError(fundix::DecodingError::Kind::valueNotFound, {}, what);
}

namespace detail {

// Blanks are dropped wherever they stand: "A, B" gives A and B. A trailing comma adds nothing, but
// "A,,B" gives an empty name in the middle, which keeps later positions in step with the commas.
std::vector<std::string> splitNameList(std::string_view list) {
    std::vector<std::string> names;
    std::string current;
    for (char c : list) {
        if (c == ',') {
            names.push_back(std::move(current));
            current.clear();
        } else if (c != ' ' && c != '\t' && c != '\n') {
            current += c;
        }
    }
    if (!current.empty()) names.push_back(std::move(current));
    return names;
}

void encodeCaseName(fundix::Encoder& e, const std::string& name) { e.encode(name); }

// The result is a position in `names`, so callers depend on the order of that list; with
// duplicates the first one wins.
std::size_t decodeCaseName(const fundix::Decoder& d, const std::vector<std::string>& names, std::string_view typeName) {
    auto text = d.decode<std::string>();
    auto at = std::find(names.begin(), names.end(), text);
    if (at == names.end()) d.throwDataCorrupted("Cannot initialize " + std::string(typeName) + ".Name from an invalid String value");
    return static_cast<std::size_t>(at - names.begin());
}

void encodeReplacement(fundix::Json& target, const fundix::EncodingError& error) {
    target = fundix::Json::object();
    target["value"] = error.value();
    target["error"] = error.debugDescription();
}

void throwValueWithoutCoding(const std::type_info& type) {
    int status = 0;
    // `__cxa_demangle` returns a buffer from `malloc`, hence `std::free` as the deleter; if it
    // fails, the raw type name is used.
    std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
    std::string name = status == 0 && demangled ? demangled.get() : type.name();
    throw fundix::EncodingError(name, "The value of type " + name + " has no JSON coding.");
}

void encodePayloadValue(fundix::Json& target, PayloadValue value) {
    // Written into a tree of its own first: a value that fails halfway leaves nothing behind.
    fundix::Json element;
    fundix::Encoder e(element);
    try {
        value.write(e, value.value);
        target = std::move(element);
    } catch (const fundix::EncodingError& error) {
        encodeReplacement(target, error);
    }
}

// `single` decides the shape, not `count`: one value without `single` is still written as an array
// of one. With `single` set, `values[0]` is read whatever `count` says, so it must exist.
void encodeCasePayload(fundix::Encoder& e, const std::string& name, const PayloadValue* values, std::size_t count, bool single) {
    if (count == 0 && !single) {
        e.encode(name);
        return;
    }
    e.encode(stringValue(ActionKey::name), name);
    if (single) {
        fundix::Json arg;
        encodePayloadValue(arg, values[0]);
        e.encode(stringValue(ActionKey::arg), arg);
        return;
    }
    fundix::Encoder args = e.nested(stringValue(ActionKey::args));
    args.makeArray();
    for (std::size_t i = 0; i < count; ++i) {
        fundix::Json element;
        encodePayloadValue(element, values[i]);
        args.appendElement().encode(element);
    }
}

void throwValuelessAction(const std::string& typeName) {
    throw fundix::EncodingError(typeName, "The action " + typeName + " holds no case.");
}

void throwUndecodableCase(const std::string& typeName, const std::string& caseName) {
    throw fundix::DecodingError(fundix::DecodingError::Kind::dataCorrupted, {},
                                "The case " + caseName + " of " + typeName + " cannot be decoded.");
}

void throwUnencodableMember(const std::string& typeName, const std::string& member, const std::string& valueType) {
    throw fundix::EncodingError(valueType, "The member " + member + " of " + typeName + " has no JSON coding.");
}

void throwMembersOutOfOrder(const fundix::Decoder& d, const std::string& typeName) {
    d.throwDataCorrupted("The members of " + typeName + " are not named in declaration order.");
}

}  // namespace detail
}  // namespace store
