#pragma once
// Objects that announce changes of their named properties: a will-change before and a did-change
// after, for each key, to every listener. The user interface binds to such objects by key. Changes
// may be announced on any thread (an operation's worker announces what it found) while observations
// are made and ended on others (the window's main thread): the listeners are kept under a lock, and
// each observation hears its announcements on the queue it asked for.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include <fundix/DispatchQueue.h>
#include <fundix/Observing.h>

namespace tessel {

class KeyValueObservable {
public:
    enum class Phase { willChange, didChange };
    using Listener = std::function<void(Phase phase, std::string_view key)>;

    KeyValueObservable() = default;
    KeyValueObservable(const KeyValueObservable&) = delete;
    KeyValueObservable& operator=(const KeyValueObservable&) = delete;
    virtual ~KeyValueObservable();

    // The listener hears every announcement until the token is released or invalidated: on `queue`
    // when one is given (posted in order; an announcement that reaches the queue after the release
    // is dropped there), else at once on the announcing thread.
    [[nodiscard]] std::shared_ptr<fundix::Observing> observe(Listener listener, fundix::DispatchQueuePtr queue = nullptr);

    void willChangeValue(std::string_view key);
    void didChangeValue(std::string_view key);

private:
    void announce(Phase phase, std::string_view key);

    struct Observation {
        Listener listener;
        fundix::DispatchQueuePtr queue;
        bool released = false;  // under the table's lock
    };
    struct Listeners {
        std::mutex mutex;
        std::map<std::uint64_t, std::shared_ptr<Observation>> byId;
        std::uint64_t next = 0;
    };
    std::shared_ptr<Listeners> listeners_ = std::make_shared<Listeners>();
};

}  // namespace tessel
