#pragma once
// The completed fraction of an operation. A chained step's progress counts into its chain's with a
// weight; observers hear every change.
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace fundix {

class OperationProgress : public std::enable_shared_from_this<OperationProgress> {
public:
    using Observer = std::function<void(double fraction)>;

    double fraction() const;
    // Sets the operation's own share (0...1); children's shares add to it.
    void setFraction(double fraction);
    // Calls the observer on every change of the fraction, on the changing thread. Returns a token;
    // the observation ends with `removeObserver(token)`.
    int observe(Observer observer);
    void removeObserver(int token);
    // Counts `child` into this progress with the given weight (own share is scaled by what is left).
    void addChild(const std::shared_ptr<OperationProgress>& child, double weight);

private:
    struct Child {
        std::weak_ptr<OperationProgress> progress;
        double weight;
        double fraction;
    };
    void childChanged(const OperationProgress* child, double fraction);
    void setChildFraction(Child& child, double fraction);
    void recomputeAndNotify();

    mutable std::mutex mutex_;
    double own_ = 0;
    double total_ = 0;
    std::vector<Child> children_;
    std::unordered_map<const OperationProgress*, std::vector<std::size_t>> byChild_;
    double weights_ = 0;   // of every child
    double finished_ = 0;  // the weights of the children done
    double running_ = 0;   // the weighted fractions of the others
    std::size_t runningCount_ = 0;
    std::vector<std::pair<int, Observer>> observers_;
    int nextToken_ = 0;
    std::weak_ptr<OperationProgress> parent_;
};

}  // namespace fundix
