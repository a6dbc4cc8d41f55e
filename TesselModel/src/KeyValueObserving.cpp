#include "tesselmodel/KeyValueObserving.h"

#include <vector>

namespace tessel {

KeyValueObservable::~KeyValueObservable() = default;

std::shared_ptr<fundix::Observing> KeyValueObservable::observe(Listener listener) {
    std::uint64_t id = listeners_->next++;
    listeners_->byId.emplace(id, std::move(listener));
    std::weak_ptr<Listeners> weak = listeners_;
    return fundix::makeObservation([weak, id] {
        if (auto listeners = weak.lock()) listeners->byId.erase(id);
    });
}

void KeyValueObservable::willChangeValue(std::string_view key) { announce(Phase::willChange, key); }
void KeyValueObservable::didChangeValue(std::string_view key) { announce(Phase::didChange, key); }

void KeyValueObservable::announce(Phase phase, std::string_view key) {
    // A listener may end its own or another observation while it is told.
    std::vector<std::uint64_t> ids;
    ids.reserve(listeners_->byId.size());
    for (const auto& [id, listener] : listeners_->byId) ids.push_back(id);
    auto keep = listeners_;
    for (auto id : ids) {
        auto it = keep->byId.find(id);
        if (it == keep->byId.end()) continue;
        Listener listener = it->second;
        listener(phase, key);
    }
}

}  // namespace tessel
