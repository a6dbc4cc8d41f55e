/*
 * Compares and codes the folder-event state, its action and its effect. A state counts by the
 * branch ids of its running scans: equality and encoding read the map's keys and pass over the
 * values, and decoding gives an empty state. The action and effect types leave coding and equality
 * to the store's shared helpers, which come back through `make` to build a case by name. An effect
 * that has an action counterpart is turned into it by `asAction`.
 */
#include "tesselcore/FSEventAction.h"

#include <vector>

#include <store/ActionCoding.h>

namespace tesselcore {

bool operator==(const FSEventState& a, const FSEventState& b) {
    // With equal sizes the walk below can test the first iterator alone; the second cannot run
    // past its end.
    if (a.runningScans.size() != b.runningScans.size()) return false;
    for (auto i = a.runningScans.begin(), j = b.runningScans.begin(); i != a.runningScans.end(); ++i, ++j)
        if (!(i->first == j->first)) return false;
    return true;
}

void encodeJson(fundix::Encoder& e, const FSEventState& state) {
    // The container is opened first, so a state with nothing written is still an object.
    e.makeObject();
    // Outside a full-state encoding the result stays an empty object, without the "running" key.
    if (!fundix::encodingFullState()) return;
    std::vector<tessel::BranchId> ids;
    ids.reserve(state.runningScans.size());
    for (const auto& entry : state.runningScans) ids.push_back(entry.first);
    e.encode("running", ids);
}

FSEventState decodeJson(const fundix::Decoder&, fundix::Tag<FSEventState>) { return {}; }

namespace {
// Reads the case with the macro's decoding, except the cases whose nested action has no reading.
template <class A, auto... Refused>
A decodeFolderEventCase(typename A::Name name, store::ActionArguments& arguments) {
    const auto index = static_cast<std::size_t>(name);
    // The fold compares the name with each refused case, so `projectAction` throws here before any
    // argument is read.
    if (((name == Refused) || ...)) store::detail::throwUndecodableCase(std::string(A::typeName), store::caseNames<A>()[index]);
    return store::detail::decodeCase<A>(index, arguments);
}
}  // namespace

void encodeJson(fundix::Encoder& encoder, const FSEventAction& action) { store::detail::encodeAction(encoder, action); }
bool operator==(const FSEventAction& a, const FSEventAction& b) { return store::detail::actionsEqual(a, b); }
FSEventAction decodeJson(const fundix::Decoder& decoder, fundix::Tag<FSEventAction>) { return store::decodeAction<FSEventAction>(decoder); }
FSEventAction FSEventAction::make(Name name, store::ActionArguments& arguments) {
    return decodeFolderEventCase<FSEventAction, Name::logInAction, Name::projectAction>(name, arguments);
}

std::optional<FSEventAction> FSEventEffect::asAction() const {
    std::optional<FSEventAction> out;
    if (auto* r = as<rescan>()) out.emplace(FSEventAction::rescan{r->id});
    if (auto* l = as<localFilesUpdated>()) out.emplace(FSEventAction::localFilesUpdated{l->id, l->urls, l->result});
    // The scan lies beside the case, not in its payload, so it is copied separately. Effects other
    // than the two above leave `out` empty.
    if (out) out->scan = scan;
    return out;
}

void encodeJson(fundix::Encoder& encoder, const FSEventEffect& action) { store::detail::encodeAction(encoder, action); }
bool operator==(const FSEventEffect& a, const FSEventEffect& b) { return store::detail::actionsEqual(a, b); }
FSEventEffect decodeJson(const fundix::Decoder& decoder, fundix::Tag<FSEventEffect>) { return store::decodeAction<FSEventEffect>(decoder); }
FSEventEffect FSEventEffect::make(Name name, store::ActionArguments& arguments) {
    return decodeFolderEventCase<FSEventEffect, Name::projectAction, Name::fileAction>(name, arguments);
}

}  // namespace tesselcore
