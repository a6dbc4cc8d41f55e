#pragma once
// Dependencies: an operation that runs first and whose result (or a transform of it) is written into
// a field of the dependent operation before that one executes. A failed dependency fails the dependent.
#include <functional>
#include <memory>

#include "fundix/OperationCondition.h"
#include "fundix/ResultOperation.h"

namespace fundix {

template <class Target, class Field, class D>
class TransformDependency : public OperationCondition {
public:
    using Transform = std::function<Field(const D&)>;
    TransformDependency(ResultOperationPtr<D> dependency, Field Target::*field, Transform transform)
        : dependency_(std::move(dependency)), field_(field), transform_(std::move(transform)) {}

    std::string name() const override { return "Dependency<" + dependency_->descr + ">"; }
    std::vector<OperationPtr> getDependenciesLockingOperation(ResultOperationBase&) override { return {dependency_}; }
    void evaluate(ResultOperationBase& operation, std::function<void(OperationConditionResult)> completion) override {
        if (auto e = dependency_->error()) return completion(OperationConditionResult::failed(*e));
        auto* target = dynamic_cast<Target*>(&operation);
        if (!target) {
            return completion(OperationConditionResult::failed(
                RunError::message(name() + " added to an operation of another type")));
        }
        target->*field_ = transform_(*dependency_->valuePtr());
        completion(OperationConditionResult::satisfied());
    }

private:
    ResultOperationPtr<D> dependency_;
    Field Target::*field_;
    Transform transform_;
};

template <class Target, class Field, class D>
class InjectDependency final : public TransformDependency<Target, Field, D> {
public:
    InjectDependency(ResultOperationPtr<D> dependency, Field Target::*field)
        : TransformDependency<Target, Field, D>(std::move(dependency), field, [](const D& value) { return Field(value); }) {}
};

// Runs `dependency` before `target` and stores its value into `target->*field`.
template <class Target, class Field, class DOp>
std::shared_ptr<Target> injectDependency(const std::shared_ptr<Target>& target, std::shared_ptr<DOp> dependency,
                                         Field Target::*field) {
    using D = typename DOp::Value;
    target->addCondition(std::make_shared<InjectDependency<Target, Field, D>>(
        std::static_pointer_cast<ResultOperation<D>>(std::move(dependency)), field));
    return target;
}

// Runs `dependency` before `target` and stores `transform(value)` (which may throw) into the field.
template <class Target, class Field, class DOp, class F>
std::shared_ptr<Target> transformDependency(const std::shared_ptr<Target>& target, std::shared_ptr<DOp> dependency,
                                            Field Target::*field, F transform) {
    using D = typename DOp::Value;
    target->addCondition(std::make_shared<TransformDependency<Target, Field, D>>(
        std::static_pointer_cast<ResultOperation<D>>(std::move(dependency)), field, std::move(transform)));
    return target;
}

}  // namespace fundix
