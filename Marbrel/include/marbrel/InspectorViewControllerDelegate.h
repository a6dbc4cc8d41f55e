#pragma once
// The inspector window's view of one inspection session: the values it shows and may observe, its
// view state in atomic cells that live as long as the session, its reports of selections and
// decisions, and its commands. Implemented by objects only; an inspector screen holds its session by
// shared pointer.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include <fundix/Atomic.h>
#include <fundix/DispatchQueue.h>
#include <fundix/Error.h>
#include <fundix/OperationResult.h>
#include <fundix/ResultOperation.h>
#include <fundix/URL.h>
#include <tesselmodel/CheckmarkState.h>
#include <tesselmodel/DiffViewModel.h>
#include <tesselmodel/KVBCommit.h>
#include <tesselmodel/Loadable.h>

namespace marbrel {

// The properties the window displays and may observe.
class ObjCInspectorViewControllerDelegate {
public:
    virtual ~ObjCInspectorViewControllerDelegate() = default;

    // Absent until the session's commit lookups succeed.
    virtual std::shared_ptr<const tessel::KVBCommit> baseCommitInfo() const = 0;
    virtual std::shared_ptr<const tessel::KVBCommit> localCommitInfo() const = 0;
    virtual std::shared_ptr<const tessel::KVBCommit> remoteCommitInfo() const = 0;
    virtual std::string basePaneTitle() const = 0;
    virtual std::string localPaneTitle() const = 0;
    virtual std::string remotePaneTitle() const = 0;
    virtual std::string mineResolutionTitle() const = 0;
    virtual std::string revertResolutionTitle() const = 0;
    virtual std::string theirsResolutionTitle() const = 0;
    virtual std::string fileName() const = 0;
};

// The value of a displayed property: a commit (absent until looked up) or a text.
using InspectorPropertyValue = std::variant<std::shared_ptr<const tessel::KVBCommit>, std::string>;

// What an observation reports, as key-value observing does: the new value (`newValue`), the old one
// (`oldValue`), a report at registration (`initial`) and one before each change as well (`prior`).
struct ObservationOptions {
    bool newValue = false;
    bool oldValue = false;
    bool initial = false;
    bool prior = false;
};

// One report of an observation: the values its options ask for (none where the report has none to
// give: no old value at registration, no new value before a change).
struct ObservedChange {
    std::optional<InspectorPropertyValue> newValue;
    std::optional<InspectorPropertyValue> oldValue;
    bool isPrior = false;
};

class InspectorViewControllerDelegate : public ObjCInspectorViewControllerDelegate {
public:
    using IdCell = fundix::Atomic<std::optional<std::string>>;
    using ConflictsCell = fundix::Atomic<tessel::Loadable<int, fundix::Error>>;
    using FlagCell = fundix::Atomic<bool>;
    using ImageCell = fundix::Atomic<tessel::Loadable<fundix::URL, fundix::Error>>;
    // An observation lasts as long as its token is kept.
    using ObservationToken = std::shared_ptr<void>;
    using ChangeHandler = std::function<void(InspectorViewControllerDelegate& session, const ObservedChange& change)>;

    virtual IdCell& currentId() = 0;
    virtual IdCell& currentTreeId() = 0;
    virtual ConflictsCell& remainingConflicts() = 0;
    virtual FlagCell& conflictsOnly() = 0;
    virtual FlagCell& highlightEnabled() = 0;
    virtual bool openInSketchEnabled() const = 0;
    virtual ImageCell& leftImage() = 0;
    virtual ImageCell& middleImage() = 0;
    virtual ImageCell& rightImage() = 0;
    virtual const tessel::SketchDocumentDiffViewModel& diff() const = 0;

    virtual void selectionDidChange(std::optional<std::string> id) = 0;
    virtual void stateDidChange(std::optional<std::string> id, std::optional<tessel::CheckmarkState> state) = 0;
    virtual void treeSelectionDidChange(std::optional<std::string> id) = 0;
    // Observes one of the displayed properties by its name ("baseCommitInfo", ...) with the given
    // options; the handler gets the session and the report, on `queue` (the window passes the main
    // queue) or else on the thread that changed the property. An unknown name observes nothing (none).
    virtual ObservationToken observe(const std::string& property, ObservationOptions options, ChangeHandler changeHandler,
                                     fundix::DispatchQueuePtr queue = nullptr) = 0;
    virtual std::shared_ptr<fundix::ResultOperation<fundix::Unit>> reveal() = 0;
    virtual void openInSketch() = 0;
    virtual void cancel() = 0;
};

}  // namespace marbrel
