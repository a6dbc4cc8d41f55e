#pragma once
// The working folders an operation of the diff manager made for its value: given back when the
// operation, and so every reader of its value, is done with them. The operation holds the object in
// its work (a replica shares it), so the folders live as long as the operation does.

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <fundix/DirectoryContext.h>
#include <fundix/URL.h>

namespace marbrel {

class MadeFolders {
public:
    explicit MadeFolders(std::shared_ptr<fundix::DirectoryContext> folders) : folders_(std::move(folders)) {}
    ~MadeFolders() {
        for (const auto& folder : made_) folders_->release(folder);
    }
    MadeFolders(const MadeFolders&) = delete;
    MadeFolders& operator=(const MadeFolders&) = delete;
    // A fresh folder (for work on `base` when given), given back with the others.
    fundix::URL make(const std::optional<fundix::URL>& base) {
        fundix::URL folder = folders_->directory(base);
        std::lock_guard lock(mutex_);
        made_.push_back(folder);
        return folder;
    }

private:
    std::shared_ptr<fundix::DirectoryContext> folders_;
    std::mutex mutex_;
    std::vector<fundix::URL> made_;
};

}  // namespace marbrel
