#pragma once
// Why a document is inspected: an incoming or outgoing change of the sync screen, or a branch merge
// with the names shown for its two sides. "download" and "upload" are JSON strings; a merge is
// {"source", "target"}. A value that is neither fails with the error of the object form.

#include <string>
#include <variant>

#include <fundix/Coding.h>
#include <tesselcore/Sync/SyncActions.h>

namespace marbrel {

struct InspectMode {
    struct merge {
        std::string source;
        std::string target;
    };
    struct download {};
    struct upload {};
    using Variant = std::variant<merge, download, upload>;
    Variant value;

    template <class Case>
        requires(std::is_same_v<std::remove_cvref_t<Case>, merge> || std::is_same_v<std::remove_cvref_t<Case>, download> ||
                 std::is_same_v<std::remove_cvref_t<Case>, upload>)
    InspectMode(Case&& c) : value(std::forward<Case>(c)) {}  // NOLINT: each case converts
    explicit InspectMode(tesselcore::SyncInspectMode mode);

    template <class Case>
    const Case* as() const {
        return std::get_if<Case>(&value);
    }
};

void encodeJson(fundix::Encoder& e, const InspectMode& mode);
InspectMode decodeJson(const fundix::Decoder& d, fundix::Tag<InspectMode>);

}  // namespace marbrel
