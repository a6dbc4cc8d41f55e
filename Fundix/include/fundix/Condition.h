#pragma once
// The library's conditions.
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "fundix/OperationCondition.h"

namespace fundix {

// A name shared by the operations that must coordinate.
struct UniqueIdentifier {
    std::string rawValue;
    explicit UniqueIdentifier(std::string raw) : rawValue(std::move(raw)) {}
    // A fresh identifier that no other call returns.
    static UniqueIdentifier unique();
    friend bool operator==(const UniqueIdentifier&, const UniqueIdentifier&) = default;
};

struct Condition {
    // Operations with equal identifiers never run at once.
    static ConditionPtr mutex(const UniqueIdentifier& id);
    // One operation a key at a time; `callback` hears of an operation that has to wait for another
    // of its key.
    static ConditionPtr singleton(const UniqueIdentifier& key,
                                  std::function<void(ResultOperationBase& waiting)> callback = {});
    // At most n such operations of the identifier run at once, and none while one blocking it runs.
    static ConditionPtr maxConcurrent(int n, const UniqueIdentifier& in);
    // Blocks the identifier: operations locked by it, or limited in it, wait while this one runs.
    // An exclusive blocker (the default) also waits for them and for every other blocker: two
    // writers of one resource never overlap. A shared blocker only keeps `lockedBy` ones waiting.
    static ConditionPtr blocking(const UniqueIdentifier& id, bool exclusive = true);
    // Waits while any operation blocking the identifier runs or waits.
    static ConditionPtr lockedBy(const UniqueIdentifier& id);
    // No start before the time has passed since the operation was started.
    static ConditionPtr delay(double seconds);
    static ConditionPtr delay(Duration duration);
    // Satisfied once `operation` has succeeded; its failure fails the dependent operation.
    static ConditionPtr succeeds(OperationPtr operation);
};

// An exclusivity condition that picks its conditions when the operation starts.
class BlockExclusivityCondition final : public OperationCondition {
public:
    using Pick = std::function<std::vector<ConditionPtr>(ResultOperationBase& operation)>;
    explicit BlockExclusivityCondition(Pick pick) : pick_(std::move(pick)) {}
    std::string name() const override { return "BlockExclusivityCondition"; }
    bool isExclusivityCondition() const override { return true; }
    std::vector<ExclusivityLock> exclusivityLocks(ResultOperationBase& operation) override;

private:
    Pick pick_;
};

}  // namespace fundix
