#pragma once
// A small state for the publisher and derived-store tests: a shelf with an optional map of books,
// a plain map of counts and a featured book. `Shelf::run` hands the reducer a script, so a test
// writes exactly the paths it wants in one dispatch.

#include <functional>
#include <map>
#include <optional>
#include <string>

#include <store/Action.h>
#include <store/RootStore.h>

namespace fixture {

struct Book {
    static constexpr std::string_view typeName = "Book";
    std::string title;
    int pages = 0;
    friend bool operator==(const Book&, const Book&) = default;
};

struct Shelf {
    static constexpr std::string_view typeName = "Shelf";
    std::optional<std::map<std::string, Book>> books;
    std::map<std::string, int> counts;
    Book featured;
    int total = 0;
    friend bool operator==(const Shelf&, const Shelf&) = default;
};

struct ShelfAction {
    struct run {};
    struct setTotal {
        int value;
    };
    STORE_ACTION(ShelfAction, Shelf, run, setTotal);
};

using ShelfView = store::DispatchingMutatingStore<Shelf, ShelfAction>;

class ScriptedShelf {
public:
    explicit ScriptedShelf(Shelf initial = {});
    // One dispatch whose reducer runs `script` (on the calling thread).
    void run(const std::function<void(ShelfView)>& script) const;
    store::Store<Shelf> store() const { return store::Store<Shelf>(root, store::StorePath()); }

    std::shared_ptr<store::RootStore<ShelfAction>> root;
};

}  // namespace fixture
