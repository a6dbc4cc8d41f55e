#pragma once
// Objects that announce changes of their named properties: a will-change before and a did-change
// after, for each key, to every listener. The user interface binds to such objects by key. No lock:
// they are changed and observed on the main thread.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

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

    // The listener hears every announcement until the token is released or invalidated.
    [[nodiscard]] std::shared_ptr<fundix::Observing> observe(Listener listener);

    void willChangeValue(std::string_view key);
    void didChangeValue(std::string_view key);

private:
    void announce(Phase phase, std::string_view key);

    struct Listeners {
        std::map<std::uint64_t, Listener> byId;
        std::uint64_t next = 0;
    };
    std::shared_ptr<Listeners> listeners_ = std::make_shared<Listeners>();
};

}  // namespace tessel
