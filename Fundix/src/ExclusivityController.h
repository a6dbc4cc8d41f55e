#pragma once
// Grants exclusivity locks to operations, process-wide. Waiting requests hold no thread: the grant
// callback continues the operation's start.
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <set>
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
    using Mode = ExclusivityLock::Mode;
    struct Request;
    using RequestIt = std::list<Request>::iterator;
    struct Holders {
        int exclusive = 0, limited = 0, yielding = 0, shared = 0;
        bool empty() const { return exclusive + limited + yielding + shared == 0; }
    };
    // One identifier: its holders and what waits on it. Requests point at their keys, so a grant
    // compares and counts without hashing a text per lock.
    struct Key {
        const std::string* name = nullptr;
        Holders holders;
        int uses = 0;  // locks of waiting or granted requests that name it
        // The arrival numbers of the waiting requests' exclusive and non-yielding locks on it: what a
        // request has ahead of it. And the count of waiting blockers (exclusive or shared).
        std::multiset<std::uint64_t> exclusiveWaiting, nonYieldingWaiting;
        int blockersWaiting = 0;
        // The waiting requests that a lock on this key keeps waiting, by arrival; how many of them
        // wait in each mode; the highest limit any lock on it has named.
        std::map<std::uint64_t, RequestIt> blocked;
        int blockedIn[4] = {0, 0, 0, 0};
        int largestLimit = 0;
    };
    struct Lock {
        Mode mode;
        int limit;
        Key* key;
        std::function<void(ResultOperationBase& waiting)> onWait;
    };
    struct Request {
        OperationPtr operation;
        std::vector<Lock> locks;
        std::function<void()> granted;
        std::uint64_t arrival = 0;
        const Lock* blockedBy = nullptr;  // one of its locks that cannot be had now
    };
    using Calls = std::vector<std::function<void()>>;

    // The first of the request's locks that cannot be had now, with every waiting request that came
    // before it ahead of it; null when all can.
    static const Lock* firstBlocked(const Request& request);
    // Grants, in order of arrival, what the change to `changed` lets go: only a request kept waiting
    // by a lock on a changed key can have become grantable.
    void grantReady(const std::vector<Key*>& changed, Calls& calls);
    // Whether no request that came after `arrival` and waits on `key` can get its lock there before
    // the next release.
    static bool closedAfter(const Key& key, std::uint64_t arrival);
    void wait(RequestIt request, const Lock* by);
    void stopWaiting(RequestIt request);
    void grant(RequestIt request, Calls& calls);
    void hold(const std::vector<Lock>& locks, int delta);
    // Drops the locks' claims on their keys; a key nobody names or holds any more goes.
    void forget(const std::vector<Lock>& locks);

    std::mutex mutex_;
    std::unordered_map<std::string, Key> keys_;
    std::list<Request> waiting_;
    std::unordered_map<ResultOperationBase*, std::vector<RequestIt>> waitingOf_;
    std::unordered_map<ResultOperationBase*, std::vector<Lock>> granted_;
    std::uint64_t arrivals_ = 0;
};

}  // namespace fundix
