#pragma once
// Grants exclusivity locks to operations, process-wide. Waiting requests hold no thread: the grant
// callback continues the operation's start.
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "fundix/OperationCondition.h"

namespace fundix {

class ExclusivityController {
public:
    static ExclusivityController& shared();
    void acquire(const OperationPtr& operation, std::vector<ExclusivityLock> locks, std::function<void()> granted);
    // Drops the operation's held and waiting locks (it finished).
    void release(ResultOperationBase* operation);
    // Lets an operation that holds none of its locks yet run without them: its waiting requests are
    // granted at once, holding nothing, and a later `acquire` of it grants at once. False (and nothing
    // changes) when it already holds locks.
    bool waive(ResultOperationBase* operation);
    // Whether the grants being called were made by a release on this thread: the lock came free
    // because an earlier holder let go of it here.
    static bool grantingOnRelease();

private:
    struct Holders {
        int exclusive = 0, limited = 0, yielding = 0, shared = 0;
        bool empty() const { return exclusive + limited + yielding + shared == 0; }
    };
    // One identifier's holders, and what a pass over the waiting requests has seen of it. Requests
    // point at their keys, so a pass compares and counts without hashing a text per lock.
    struct Key {
        const std::string* name = nullptr;
        Holders holders;
        int uses = 0;  // locks of waiting or granted requests that name it
        // The locks of waiting requests on it: exclusive ones, all but yielding ones, and blockers
        // (exclusive or shared), kept as requests come, are granted and go.
        int exclusiveWaiting = 0, nonYieldingWaiting = 0, blockersWaiting = 0;
        unsigned pass = 0;
        bool aheadExclusive = false, aheadNonYielding = false;  // in a pass: of the requests before
    };
    struct Lock {
        ExclusivityLock::Mode mode;
        int limit;
        Key* key;
        std::function<void(ResultOperationBase& waiting)> onWait;
    };
    struct Request {
        OperationPtr operation;
        std::vector<Lock> locks;
        std::function<void()> granted;
        bool waitReported = false;
    };
    using Calls = std::vector<std::function<void()>>;
    void grantReady(Calls& calls);
    // Whether the request's locks can all be had now, with `aheadExclusive` and `aheadNonYielding`
    // telling of the waiting requests before it.
    template <class Ahead>
    static bool grantable(const std::vector<Lock>& locks, Ahead ahead);
    // Counts the request's locks in (+1) or out (-1) of its keys' waiting locks.
    static void countWaiting(const std::vector<Lock>& locks, int delta);
    void hold(const std::vector<Lock>& locks, int delta);
    // Drops the locks' claims on their keys; a key nobody names or holds any more goes.
    void forget(const std::vector<Lock>& locks);
    Key& touched(Key& key);

    std::mutex mutex_;
    std::unordered_map<std::string, Key> keys_;
    std::list<Request> waiting_;
    std::unordered_map<ResultOperationBase*, std::vector<std::list<Request>::iterator>> waitingOf_;
    std::unordered_map<ResultOperationBase*, std::vector<Lock>> granted_;
    unsigned pass_ = 0;
};

}  // namespace fundix
