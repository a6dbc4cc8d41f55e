#pragma once
// The runs of the document diff tool and of sketchtool are run again on an unreadable output only,
// with five further attempts; any other failure ends them at once.

#include <fundix/Error.h>
#include <fundix/ReplicatingOperation.h>

namespace cli {

inline constexpr int furtherToolAttempts = 5;

template <class T>
fundix::ResultOperationPtr<T> retryOnCorruptedOutput(fundix::ResultOperationPtr<T> run) {
    return fundix::retry<T>(std::move(run), {fundix::RetryHandler<T>::on(fundix::RunError::corruptedOutput(), furtherToolAttempts)});
}

}  // namespace cli
