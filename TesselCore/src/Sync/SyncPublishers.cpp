#include "tesselcore/Sync/SyncPublishers.h"
#include "tesselcore/Sync/SyncRowStates.h"

#include <memory>
#include <mutex>

#include <store/AbstractCombineLatest.h>
#include <store/Boxed.h>
#include <store/StoreObserver.h>
#include <store/StorePublisher.h>

namespace tesselcore {

using namespace tessel;

store::AnyPublisher<std::set<ProjectId>, store::Never> activeUserProjectIds(const store::Store<TesselState>& state) {
    auto user = state[&TesselState::user];
    return store::combineLatest(state[&TesselState::projects].deepPublisher(), user,
                                [user](const std::map<ProjectId, fundix::Box<_Project>>& projects, const std::optional<UserId>&) {
                                    // The user as the store holds it now, not as the pair carried it: the
                                    // two sides may arrive one write apart.
                                    std::set<ProjectId> ids;
                                    auto current = user.value();
                                    if (!current) return ids;
                                    for (const auto& [id, project] : projects)
                                        if (project->userId() == *current) ids.insert(project->id());
                                    return ids;
                                })
        .removeDuplicates();
}

namespace {

// Follows the keys of one project's rows and keeps one state subscription per row: on new keys only
// the rows that came or went are subscribed or cancelled.
class SyncRowsSubscription final : public store::Subscription, public std::enable_shared_from_this<SyncRowsSubscription> {
public:
    SyncRowsSubscription(store::Store<SyncModels> models, ProjectId projectId, store::SubscriberPtr<ProjectId, store::Never> subscriber,
                         SyncRowTouched touched)
        : rows_(models[store::entryOf<SyncModels>(projectId)].unwrappedAlways([] { return ProjectSyncModel::empty(); })[store::boxed(
              &_ProjectSyncModel::items)]),
          projectId_(std::move(projectId)),
          subscriber_(std::move(subscriber)),
          touched_(std::move(touched)) {}

    // Follows the key set with the store's key publisher's timing (after every change of the set or
    // write of an entry). The set is read only when the number of rows differs from the rows followed:
    // a row that goes is dropped by its own state observer (its state becomes none), so a removal
    // costs the removed row, and a full read of the keys is needed only for rows that came.
    void start() {
        using Keys = std::vector<FileId>;
        std::weak_ptr<SyncRowsSubscription> weak = weak_from_this();
        auto keysPath = store::KeyPath<SyncRows, Keys>::keys();
        // The store tells shallower observers first. This observer stands at the depth of a row's
        // progress fraction, below the rows' state observers, so the rows that went are dropped
        // before the count is compared; in any other order the comparison finds the difference and
        // the keys are read (the same answer, at the cost of the read).
        using Fraction = std::optional<double>;
        store::Store<Fraction> orderedBelowRows =
            rows_[store::entryOf<SyncRows>(FileId())][store::boxed(&_SyncItem::progress)][&SyncItemProgress::progress]
                 [&ProgressModel::fractionCompleted];
        auto observer = store::StoreObserver<Fraction, Keys>::make(
            orderedBelowRows, [](const store::Store<Fraction>&, store::LockedStores) -> std::optional<Keys> { return std::nullopt; },
            store::StoreObservingDispatchMethod::sync(), store::StoreObservingOptions{},
            [weak](fundix::Observing&, const store::StoreChange<Fraction, Keys>&) {
                if (auto self = weak.lock()) self->keysDelivered();
            });
        store::StorePath observed =
            rows_.path().appending(store::markers::anyElement()).appending(store::markers::keySet()).appending(keysPath.components());
        rows_.rootStore()->addObserver(observer, {observed}, {});
        {
            std::lock_guard lock(mutex_);
            if (cancelled_) {
                observer->invalidate();
                return;
            }
            keys_ = observer;
        }
        keysDelivered();
    }

    void request(store::Demand demand) override {
        std::lock_guard lock(mutex_);
        demand_ += demand;
    }

    void cancel() override {
        store::ObservingToken keys;
        std::map<FileId, Row> rows;
        {
            std::lock_guard lock(mutex_);
            cancelled_ = true;
            keys = std::move(keys_);
            rows.swap(rows_by_id_);
            subscriber_.reset();
        }
        if (keys) keys->invalidate();
        for (auto& [id, row] : rows) row.subscription->cancel();
    }

private:
    struct Row {
        store::CancellablePtr subscription;
        std::shared_ptr<bool> primed;  // the state's first value (sent on subscription) has arrived
    };

    void keysDelivered() {
        std::vector<store::CancellablePtr> gone;
        std::vector<FileId> dropped;
        {
            std::lock_guard lock(mutex_);
            if (cancelled_) return;
            if (rowCount() != rows_by_id_.size()) resync(gone, dropped);
        }
        for (auto& g : gone) g->cancel();
        for (const auto& id : dropped) touch(id);
        send();
    }

    // A row's state became none: the row went.
    void rowWent(const FileId& id) {
        std::vector<store::CancellablePtr> gone;
        std::vector<FileId> dropped;
        {
            std::lock_guard lock(mutex_);
            if (cancelled_) return;
            auto row = rows_by_id_.find(id);
            if (row == rows_by_id_.end()) return;
            gone.push_back(std::move(row->second.subscription));
            rows_by_id_.erase(row);
            if (rowCount() != rows_by_id_.size()) resync(gone, dropped);
        }
        for (auto& g : gone) g->cancel();
        for (const auto& d : dropped) touch(d);
    }

    // Tells the row listener of a row whose state may differ from what it was last told.
    void touch(const FileId& id) {
        if (!touched_) return;
        auto state = rows_[store::entryOf<SyncRows>(id)][store::boxed(&_SyncItem::state)];
        touched_(id, [state] { return state.value(); });
    }

    std::size_t rowCount() const {
        static const auto count = store::KeyPath<SyncRows, std::size_t>::computed(
            "syncRowCount", +[](const SyncRows& rows) -> std::size_t { return rows.size(); });
        return store::Store<std::size_t>(rows_.rootStore(), rows_.path().appending(count.components())).value();
    }

    // Under the lock: follows exactly the rows the store holds. Both sides are in key order: one walk
    // over the rows, read in place, finds the rows that came and went, and the rows that stay keep
    // their subscriptions. Only the ids of the rows that came are copied, and they are subscribed
    // after the read: a subscription reads the store itself.
    void resync(std::vector<store::CancellablePtr>& gone, std::vector<FileId>& dropped) {
        std::vector<FileId> came;
        auto row = rows_by_id_.begin();
        auto leave = [&] {
            gone.push_back(std::move(row->second.subscription));
            dropped.push_back(row->first);
            row = rows_by_id_.erase(row);
        };
        rows_.rootStore()->read(rows_.path(), {}, false, [&](const void* value, store::TypeId type) {
            if (!value || type != store::typeId<SyncRows>()) return;
            for (const auto& [id, item] : *static_cast<const SyncRows*>(value)) {
                while (row != rows_by_id_.end() && row->first < id) leave();
                if (row != rows_by_id_.end() && row->first == id) ++row;
                else came.push_back(id);
            }
        });
        while (row != rows_by_id_.end()) leave();
        for (auto& id : came) rows_by_id_.emplace(id, subscribeRow(id));
    }

    // Called under the lock; the state's first value arrives during the subscription, on this thread.
    Row subscribeRow(const FileId& id) {
        Row row{nullptr, std::make_shared<bool>(false)};
        std::weak_ptr<SyncRowsSubscription> weak = weak_from_this();
        auto state = rows_[store::entryOf<SyncRows>(id)][store::boxed(&_SyncItem::state)];
        row.subscription = state.publisher().sink([weak, id, primed = row.primed](const std::optional<SyncItemState>& value) {
            auto self = weak.lock();
            if (!self) return;
            bool first;
            {
                std::lock_guard lock(self->mutex_);
                first = !*primed;
                *primed = true;
            }
            // The row listener hears of the row before the project's value goes out.
            self->touch(id);
            if (first) return;
            if (value)
                self->send();
            else
                self->rowWent(id);
        });
        return row;
    }

    void send() {
        store::SubscriberPtr<ProjectId, store::Never> subscriber;
        {
            std::lock_guard lock(mutex_);
            if (cancelled_ || !subscriber_ || demand_.isZero()) return;
            demand_.consumeOne();
            subscriber = subscriber_;
        }
        auto more = subscriber->receiveValue(projectId_);
        std::lock_guard lock(mutex_);
        demand_ += more;
    }

    store::Store<SyncRows> rows_;  // a project without a model: no rows
    ProjectId projectId_;
    // Recursive: a row's first value arrives while its subscription is made under the lock.
    std::recursive_mutex mutex_;
    store::SubscriberPtr<ProjectId, store::Never> subscriber_;
    store::Demand demand_;
    bool cancelled_ = false;
    store::ObservingToken keys_;
    std::map<FileId, Row> rows_by_id_;
    const SyncRowTouched touched_;
};

}  // namespace

store::AnyPublisher<ProjectId, store::Never> syncItemsUpdatedPublisher(const store::Store<SyncModels>& models, const ProjectId& projectId) {
    return syncItemsUpdatedPublisher(models, projectId, nullptr);
}

store::AnyPublisher<ProjectId, store::Never> syncItemsUpdatedPublisher(const store::Store<SyncModels>& models, const ProjectId& projectId,
                                                                       SyncRowTouched touched) {
    return store::AnyPublisher<ProjectId, store::Never>(
        [models, projectId, touched](const store::SubscriberPtr<ProjectId, store::Never>& subscriber) {
            auto subscription = std::make_shared<SyncRowsSubscription>(models, projectId, subscriber, touched);
            subscriber->receiveSubscription(subscription);
            subscription->start();
        },
        "syncItemsUpdatedPublisher");
}

}  // namespace tesselcore
