#pragma once
// The sides of one diff request: per side the revision, one file operation, the format information
// of the file as it is (its real info) and the format the diff works with (the side migrated to a
// newer format when another side is newer). Every operation is made once, on first read, and then
// shared by all consumers of the request (cache lookups, the tool run, the conflict list).

#include <memory>
#include <vector>

#include <fundix/Atomic.h>
#include <fundix/ResultOperation.h>
#include <fundix/URL.h>
#include <tesselmodel/DocumentDiff.h>
#include <tesselmodel/FileInfo.h>
#include <tesselmodel/Project.h>
#include <tesselmodel/ResolvedFileRevision.h>

namespace marbrel {

class DiffManager;

using InfoOperation = fundix::ResultOperationPtr<tessel::_DocumentDiff::Info>;
using URLOperation = fundix::ResultOperationPtr<fundix::URL>;

class Getters {
public:
    virtual ~Getters() = default;
    virtual tessel::ResolvedFileRevision base() const = 0;
    virtual URLOperation baseURL() = 0;
    virtual InfoOperation baseInfo() = 0;
};

class TwoWayGetters : public virtual Getters {
public:
    virtual tessel::ResolvedFileRevision edited() const = 0;
    virtual URLOperation editedURL() = 0;
    virtual InfoOperation editedInfo() = 0;
};

class ThreeWayGetters : public virtual Getters {
public:
    virtual tessel::ResolvedFileRevision local() const = 0;
    virtual tessel::ResolvedFileRevision remote() const = 0;
    virtual URLOperation localURL() = 0;
    virtual URLOperation remoteURL() = 0;
    virtual InfoOperation localInfo() = 0;
    virtual InfoOperation remoteInfo() = 0;
    // Base to local and base to remote, sharing this request's operations.
    virtual std::shared_ptr<TwoWayGetters> localGet() = 0;
    virtual std::shared_ptr<TwoWayGetters> remoteGet() = 0;
};

// The side's format for the diff, given the real infos of all sides (in side order) and its own:
// among sides of one format version the highest build wins (none counts as -1, the first side wins a
// tie); the side is migrated when its version or its build is below the target's.
tessel::_DocumentDiff::Info sideInfo(const tessel::FileInfo& mine, const tessel::FileInfo& target,
                                     const tessel::ResolvedFileRevision& revision);
// The highest format version, first side first; and whether every side shares it.
const tessel::FileInfo& topInfo(const std::vector<tessel::FileInfo>& infos);
bool sharesOneVersion(const std::vector<tessel::FileInfo>& infos);
// Among the infos of the top version, the one of the highest build.
tessel::FileInfo sameVersionTarget(const std::vector<tessel::FileInfo>& infos);

namespace detail {

template <class T>
using MemoSlot = fundix::Atomic<std::optional<fundix::ResultOperationPtr<T>>>;

class GettersImp : public virtual Getters {
public:
    GettersImp(std::shared_ptr<DiffManager> diffManager, tessel::GitProjectInfo project, tessel::ResolvedFileRevision base);

    tessel::ResolvedFileRevision base() const override { return base_.value(); }
    // Replaces the base side. Operations already made for it stay as they were made; the next ones
    // made are for the new revision.
    void setBase(tessel::ResolvedFileRevision base) { base_.setValue(std::move(base)); }
    URLOperation baseURL() override { return url(baseURL_, baseInfo()); }
    fundix::ResultOperationPtr<tessel::FileInfo> realBaseInfo() { return realInfo(realBaseInfo_, base()); }
    InfoOperation baseInfo() override { return info(baseInfo_, base(), realBaseInfo()); }

protected:
    URLOperation url(MemoSlot<fundix::URL>& slot, const InfoOperation& info);
    fundix::ResultOperationPtr<tessel::FileInfo> realInfo(MemoSlot<tessel::FileInfo>& slot,
                                                          const tessel::ResolvedFileRevision& revision);
    InfoOperation info(MemoSlot<tessel::_DocumentDiff::Info>& slot, const tessel::ResolvedFileRevision& revision,
                       const fundix::ResultOperationPtr<tessel::FileInfo>& realInfo);
    // Every side's real-info operation, in side order.
    virtual std::vector<fundix::ResultOperationPtr<tessel::FileInfo>> allRealInfos() = 0;

    std::shared_ptr<DiffManager> diffManager_;
    tessel::GitProjectInfo project_;
    fundix::Atomic<tessel::ResolvedFileRevision> base_;  // read from any thread, set from any other
    MemoSlot<fundix::URL> baseURL_;
    MemoSlot<tessel::FileInfo> realBaseInfo_;
    MemoSlot<tessel::_DocumentDiff::Info> baseInfo_;
};

class TwoWayGettersImp final : public GettersImp, public TwoWayGetters {
public:
    TwoWayGettersImp(std::shared_ptr<DiffManager> diffManager, tessel::GitProjectInfo project,
                     tessel::ResolvedFileRevision base, tessel::ResolvedFileRevision edited);

    tessel::ResolvedFileRevision base() const override { return GettersImp::base(); }
    URLOperation baseURL() override { return GettersImp::baseURL(); }
    InfoOperation baseInfo() override { return GettersImp::baseInfo(); }
    tessel::ResolvedFileRevision edited() const override { return edited_; }
    URLOperation editedURL() override { return url(editedURL_, editedInfo()); }
    fundix::ResultOperationPtr<tessel::FileInfo> realEditedInfo() { return realInfo(realEditedInfo_, edited_); }
    InfoOperation editedInfo() override { return info(editedInfo_, edited_, realEditedInfo()); }

protected:
    std::vector<fundix::ResultOperationPtr<tessel::FileInfo>> allRealInfos() override {
        return {realBaseInfo(), realEditedInfo()};
    }

private:
    tessel::ResolvedFileRevision edited_;
    MemoSlot<fundix::URL> editedURL_;
    MemoSlot<tessel::FileInfo> realEditedInfo_;
    MemoSlot<tessel::_DocumentDiff::Info> editedInfo_;
};

class ThreeWayGettersImp final : public GettersImp,
                                 public ThreeWayGetters,
                                 public std::enable_shared_from_this<ThreeWayGettersImp> {
public:
    ThreeWayGettersImp(std::shared_ptr<DiffManager> diffManager, tessel::GitProjectInfo project,
                       tessel::ResolvedFileRevision base, tessel::ResolvedFileRevision local,
                       tessel::ResolvedFileRevision remote);

    tessel::ResolvedFileRevision base() const override { return GettersImp::base(); }
    URLOperation baseURL() override { return GettersImp::baseURL(); }
    InfoOperation baseInfo() override { return GettersImp::baseInfo(); }
    tessel::ResolvedFileRevision local() const override { return local_; }
    tessel::ResolvedFileRevision remote() const override { return remote_; }
    URLOperation localURL() override { return url(localURL_, localInfo()); }
    URLOperation remoteURL() override { return url(remoteURL_, remoteInfo()); }
    fundix::ResultOperationPtr<tessel::FileInfo> realLocalInfo() { return realInfo(realLocalInfo_, local_); }
    fundix::ResultOperationPtr<tessel::FileInfo> realRemoteInfo() { return realInfo(realRemoteInfo_, remote_); }
    InfoOperation localInfo() override { return info(localInfo_, local_, realLocalInfo()); }
    InfoOperation remoteInfo() override { return info(remoteInfo_, remote_, realRemoteInfo()); }
    std::shared_ptr<TwoWayGetters> localGet() override;
    std::shared_ptr<TwoWayGetters> remoteGet() override;

protected:
    std::vector<fundix::ResultOperationPtr<tessel::FileInfo>> allRealInfos() override {
        return {realBaseInfo(), realLocalInfo(), realRemoteInfo()};
    }

private:
    tessel::ResolvedFileRevision local_;
    tessel::ResolvedFileRevision remote_;
    MemoSlot<fundix::URL> localURL_;
    MemoSlot<fundix::URL> remoteURL_;
    MemoSlot<tessel::FileInfo> realLocalInfo_;
    MemoSlot<tessel::FileInfo> realRemoteInfo_;
    MemoSlot<tessel::_DocumentDiff::Info> localInfo_;
    MemoSlot<tessel::_DocumentDiff::Info> remoteInfo_;
};

}  // namespace detail

}  // namespace marbrel
