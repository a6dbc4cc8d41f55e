#include "tesselmodel/KeyValueObserving.h"

#include <vector>

namespace tessel {

KeyValueObservable::~KeyValueObservable() = default;

std::shared_ptr<fundix::Observing> KeyValueObservable::observe(Listener listener, fundix::DispatchQueuePtr queue) {
    auto observation = std::make_shared<Observation>(Observation{std::move(listener), std::move(queue)});
    std::uint64_t id;
    {
        std::lock_guard lock(listeners_->mutex);
        id = listeners_->next++;
        listeners_->byId.emplace(id, observation);
    }
    std::weak_ptr<Listeners> weak = listeners_;
    return fundix::makeObservation([weak, id] {
        auto listeners = weak.lock();
        if (!listeners) return;
        std::lock_guard lock(listeners->mutex);
        auto found = listeners->byId.find(id);
        if (found == listeners->byId.end()) return;
        found->second->released = true;
        listeners->byId.erase(found);
    });
}

void KeyValueObservable::willChangeValue(std::string_view key) { announce(Phase::willChange, key); }
void KeyValueObservable::didChangeValue(std::string_view key) { announce(Phase::didChange, key); }

void KeyValueObservable::announce(Phase phase, std::string_view key) {
    std::vector<std::shared_ptr<Observation>> told;
    {
        std::lock_guard lock(listeners_->mutex);
        told.reserve(listeners_->byId.size());
        for (const auto& [id, observation] : listeners_->byId) told.push_back(observation);
    }
    // Listeners run outside the lock: one may end its own or another observation while it is told,
    // and an observation ended meanwhile hears nothing more.
    auto stillObserved = [listeners = listeners_](const Observation& observation) {
        std::lock_guard lock(listeners->mutex);
        return !observation.released;
    };
    for (auto& observation : told) {
        if (!observation->queue) {
            if (stillObserved(*observation)) observation->listener(phase, key);
            continue;
        }
        observation->queue->async([observation, stillObserved, phase, key = std::string(key)] {
            if (stillObserved(*observation)) observation->listener(phase, key);
        });
    }
}

}  // namespace tessel
