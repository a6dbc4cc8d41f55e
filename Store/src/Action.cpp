#include "store/Action.h"

#include "store/ActionCoding.h"

namespace store {

void ActionArguments::throwAtEnd() const {
    std::string what = "Unkeyed container is at end.";
    if (payload_) payload_->throwValueNotFound(what);
    throw fundix::DecodingError(fundix::DecodingError::Kind::valueNotFound, {}, what);
}

namespace detail {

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

void encodeReplacement(fundix::Json& target, const fundix::EncodingError& error) {
    target = fundix::Json::object();
    target["value"] = error.value();
    target["error"] = error.debugDescription();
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
