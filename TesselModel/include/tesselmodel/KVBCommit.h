#pragma once
// One commit's details for display in the merge view: revision, message, author, parents, date, the
// branch it is shown for and the author's picture, with the commit's age in words.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fundix/Date.h>
#include <fundix/SHA.h>
#include <fundix/URL.h>

#include "tesselmodel/BranchName.h"

namespace tessel {

// A picture the host supplies; the model only holds it.
using ImageHandle = std::shared_ptr<const void>;

class KVBCommit {
public:
    // Absent message, author and e-mail become "<Not set>"; one trailing line feed is cut from the
    // message. `files` is accepted and not kept.
    KVBCommit(fundix::SHA revision, std::optional<std::string> message, std::optional<BranchName> branchName,
              std::optional<std::string> author, std::optional<std::string> email, std::optional<fundix::URL> avatar,
              std::vector<fundix::SHA> parents, std::optional<std::vector<std::string>> files,
              std::optional<fundix::Date> commitDate);
    KVBCommit(const KVBCommit&) = delete;
    KVBCommit& operator=(const KVBCommit&) = delete;

    const fundix::SHA& revision() const { return revision_; }
    const std::string& author() const { return author_; }
    const std::string& email() const { return email_; }
    const std::vector<fundix::SHA>& parents() const { return parents_; }
    const std::optional<fundix::Date>& commitDate() const { return commitDate_; }
    const std::optional<fundix::URL>& avatar() const { return avatar_; }
    const std::optional<BranchName>& branchName() const { return branchName_; }

    std::string message;
    ImageHandle userImage;

    // The age of the commit date ("just now", "5 minutes ago", "Yesterday", ...), or "Unknown".
    std::string date(fundix::Date now = fundix::Date::now()) const;
    // The author, one blank, then the age.
    std::string info(fundix::Date now = fundix::Date::now()) const;

private:
    fundix::SHA revision_;
    std::string author_;
    std::string email_;
    std::vector<fundix::SHA> parents_;
    std::optional<fundix::Date> commitDate_;
    std::optional<fundix::URL> avatar_;
    std::optional<BranchName> branchName_;
};

// The age text of the distance between two dates, in whole minutes, hours, days, 30-day months and
// 360-day years.
std::string ageText(fundix::Date date, fundix::Date now);

}  // namespace tessel
