#pragma once
// Shows a running download on the document's ghost file: the extended attribute
// "com.apple.progress.fractionCompleted" holds the fraction as text, and the quarantine attribute
// goes. One write at a time per file: reports that arrive while one is pending or running only
// replace the fraction it will write next, so an older fraction never lands after a newer one.
// Only a regular ghost file is written (a link is not followed).

#include <chrono>
#include <memory>
#include <string>

#include <fundix/ResultOperationQueue.h>
#include <store/Store.h>

#include "tesselcore/FileActions/DownloadRecords.h"
#include "tesselcore/Folders/FileManagerService.h"
#include "tesselcore/Ghosts/GhostFileModel.h"

namespace tesselcore {

inline constexpr std::string_view progressFractionAttribute = "com.apple.progress.fractionCompleted";

// The fraction in the shortest text that reads back as the same number: fixed notation with at least
// one digit after the point down to 0.0001 ("0.0", "0.25", "1.0"), exponent notation below ("1e-05").
std::string progressFractionText(double fraction);

class GhostProgressObserver {
public:
    GhostProgressObserver(store::Store<GetFileModel> getFileStore, store::Store<GhostFileModel> ghostStore,
                          FileManagerServicePtr fileManager, fundix::OperationQueuePtr queue);
    ~GhostProgressObserver();
    GhostProgressObserver(const GhostProgressObserver&) = delete;
    GhostProgressObserver& operator=(const GhostProgressObserver&) = delete;

    // Waits until no write is pending or running; false on timeout. For hosts and tests.
    bool waitUntilIdle(std::chrono::milliseconds timeout) const;

    const store::Store<GetFileModel> getFileStore;
    const store::Store<GhostFileModel> ghostStore;
    const FileManagerServicePtr fileManager;
    const fundix::OperationQueuePtr queue;

    struct Writes;

private:
    std::shared_ptr<Writes> writes_;
    store::ObservingToken observer_;
};

}  // namespace tesselcore
