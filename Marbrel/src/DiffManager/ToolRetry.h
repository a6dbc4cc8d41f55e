#pragma once
// Runs of the document diff tool are run again on an unreadable output only: five further attempts
// (the retry handler's count includes the first run).

#include <fundix/Error.h>
#include <fundix/ReplicatingOperation.h>

namespace marbrel {

inline constexpr int furtherToolAttempts = 5;

template <class T>
fundix::ResultOperationPtr<T> retryOnCorruptedOutput(fundix::ResultOperationPtr<T> run) {
    return fundix::retry<T>(std::move(run),
                            {fundix::RetryHandler<T>::on(fundix::RunError::corruptedOutput(), 1 + furtherToolAttempts)});
}

}  // namespace marbrel
