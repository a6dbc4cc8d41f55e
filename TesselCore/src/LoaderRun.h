#pragma once
// The steps every loader takes on its job table, and the classification of failures. Internal.

#include <functional>
#include <optional>
#include <vector>

#include <fundix/Archive.h>
#include <fundix/Assert.h>
#include <fundix/Error.h>
#include <fundix/ResultOperation.h>
#include <store/Effect.h>
#include <store/KeyPath.h>
#include <store/MutatingStore.h>
#include <tesselmodel/DiffError.h>
#include <tesselmodel/FileInfo.h>

#include "tesselcore/LoaderActions.h"

namespace tesselcore::loader {

template <class Model>
store::MutatingStore<std::optional<LoaderJob>> entry(const store::MutatingStore<Model>& view, const tessel::FileId& id) {
    return view[&Model::running][store::entryOf<LoaderJobTable>(id)];
}

// A new job for the file; the earlier one is cancelled first.
template <class Model>
LoaderJob start(const store::MutatingStore<Model>& view, const tessel::FileId& id) {
    auto job = LoaderJob::make();
    // One write at the table that touches only this file's entry.
    view[&Model::running].modifyValues({id}, [&](const tessel::FileId&, std::optional<LoaderJob>& slot) {
        if (slot) (*slot)();
        slot = job;
    });
    return job;
}

// Cancels the file's job and forgets it.
template <class Model>
void cancel(const store::MutatingStore<Model>& view, const tessel::FileId& id) {
    auto slot = entry(view, id);
    if (auto current = slot.value()) {
        (*current)();
        slot.set(std::nullopt);
    }
}

// A result ends only the job that sent it: a stale result, or one of a job that is no longer the
// file's entry, leaves the table alone.
template <class Model>
void finish(const store::MutatingStore<Model>& view, const tessel::FileId& id, const LoaderResultTag& result) {
    if (!result.job || result.isStale()) return;
    auto slot = entry(view, id);
    if (slot.value() == result.job) slot.set(std::nullopt);  // only the job's own result writes
}

template <class Model>
void cancelAll(const store::MutatingStore<Model>& view) {
    auto running = view[&Model::running];
    bool any = running.withValue([](const LoaderJobTable& table) {
                          for (const auto& entry : table) entry.second();
                          return !table.empty();
                      })
                   .value_or(false);
    if (any) running.set({});
}

// Sends a result of the job unless the job was cancelled by then.
template <class A, class Case>
void send(const store::Dispatcher<A>& dispatch, const LoaderJob& job, Case result) {
    if (job.isCancelled()) return;
    A action(std::move(result));
    action.job = job;
    dispatch(std::move(action));
}

// Attaches the handlers, binds the operation to the job's token and enqueues it; no operation at all
// fails the job at once.
// The failure of a load whose service gave no operation.
inline fundix::Error noOperationError() { return fundix::RunError::message("The service gave no operation for the load"); }

template <class T, class A, class OnValue, class OnError>
void run(const fundix::ResultOperationPtr<T>& operation, const LoaderJob& job, const fundix::OperationQueuePtr& queue,
         const store::Dispatcher<A>& dispatch, OnValue onValue, OnError onError) {
    if (!operation) {
        // A failure of the job: nothing would ever end its entry, which would keep the file loading.
        if (auto result = onError(noOperationError())) send(dispatch, job, std::move(*result));
        return;
    }
    operation
        ->success([dispatch, job, onValue = std::move(onValue)](const T& value) {
            if (auto result = onValue(value)) send(dispatch, job, std::move(*result));
        })
        ->fail([dispatch, job, onError = std::move(onError)](const fundix::Error& error) {
            if (auto result = onError(error)) send(dispatch, job, std::move(*result));
        })
        ->cancelled(job.token())
        ->on(queue);
}

// The error a diff loader reports, none for the cancellation value: one `DiffError` as it is;
// anything else `other` of the error as raised.
std::optional<tessel::DiffError> diffFailure(const fundix::Error& error);
// The same for file information: an unzip error is an unreadable document, and `other` carries nothing.
std::optional<tessel::FileInfoError> fileInfoFailure(const fundix::Error& error);

// Reports a false condition through the assertion hook.
void check(bool condition, const char* file, int line);

}  // namespace tesselcore::loader
