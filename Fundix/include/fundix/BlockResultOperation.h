#pragma once
// Operations made from a block, and the replicatable operation base.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fundix/ReplicatingOperation.h"
#include "fundix/ResultOperation.h"

namespace fundix {

// Runs a throwing block on the queue.
template <class T>
class BlockResultOperation final : public ReplicatableOperation<BlockResultOperation<T>, T> {
public:
    BlockResultOperation(std::string description, std::function<T()> block) : block_(std::move(block)) {
        this->descr = std::move(description);
    }
    static std::shared_ptr<BlockResultOperation<T>> make(std::string description, std::function<T()> block) {
        return std::make_shared<BlockResultOperation<T>>(std::move(description), std::move(block));
    }

protected:
    T executeSync() override { return block_(); }

private:
    std::function<T()> block_;
};

// Hands its block the operation, which the block (or work it starts) ends later with `resolve` or
// `reject`. A failure thrown by the block rejects it.
template <class T>
class AsyncBlockResultOperation final
    : public ReplicatableOperation<AsyncBlockResultOperation<T>, T> {
public:
    using Block = std::function<void(const std::shared_ptr<AsyncBlockResultOperation<T>>& operation)>;
    AsyncBlockResultOperation(std::string description, Block block) : block_(std::move(block)) {
        this->descr = std::move(description);
    }
    static std::shared_ptr<AsyncBlockResultOperation<T>> make(std::string description, Block block) {
        return std::make_shared<AsyncBlockResultOperation<T>>(std::move(description), std::move(block));
    }

protected:
    void execute() override {
        block_(std::static_pointer_cast<AsyncBlockResultOperation<T>>(this->shared_from_this()));
    }

private:
    Block block_;
};

}  // namespace fundix

