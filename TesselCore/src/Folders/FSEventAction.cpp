/*
 * Defines how the scan state is compared and encoded, and how effects turn back into actions. Just
 * the branch ids of running scans count in comparison and encoding.
 */
#include "tesselcore/Folders/FSEventAction.h"

#include <vector>

#include <store/ActionCoding.h>

namespace tesselcore {

bool operator==(const FSEventState& a, const FSEventState& b) {
    // Equal sizes also keep j from running past its end below.
    if (a.runningScans.size() != b.runningScans.size()) return false;
    for (auto i = a.runningScans.begin(), j = b.runningScans.begin(); i != a.runningScans.end(); ++i, ++j)
        if (!(i->first == j->first)) return false;
    return true;
}

void encodeJson(fundix::Encoder& e, const FSEventState& state) {
    // The container is opened first, so a state with nothing written is still an object.
    e.makeObject();
    if (!fundix::encodingFullState()) return;
    std::vector<tessel::BranchId> ids;
    ids.reserve(state.runningScans.size());
    for (const auto& entry : state.runningScans) ids.push_back(entry.first);
    e.encode(fundix::stringValue(FSEventState::CodingKeys::running), ids);
}

// Decoding yields no running scans, whatever was encoded.
FSEventState decodeJson(const fundix::Decoder&, fundix::Tag<FSEventState>) { return {}; }

STORE_ACTION_DEFINE(FSEventAction)

std::optional<FSEventAction> FSEventEffect::asAction() const {
    std::optional<FSEventAction> out;
    if (auto* r = as<rescan>()) out.emplace(FSEventAction::rescan{r->id});
    if (auto* l = as<localFilesUpdated>()) out.emplace(FSEventAction::localFilesUpdated{l->id, l->urls, l->result});
    // Copies the scan tag along, which localFilesUpdated in the reducer uses to reject stale
    // results. Other effects give nullopt.
    if (out) static_cast<FolderScanTag&>(*out) = *this;
    return out;
}

STORE_ACTION_DEFINE(FSEventEffect)

}  // namespace tesselcore
