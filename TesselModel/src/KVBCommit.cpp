#include "tesselmodel/KVBCommit.h"

#include <cmath>

namespace tessel {
namespace {
const std::string kNotSet = "<Not set>";
}

KVBCommit::KVBCommit(fundix::SHA revision, std::optional<std::string> message, std::optional<BranchName> branchName,
                     std::optional<std::string> author, std::optional<std::string> email,
                     std::optional<fundix::URL> avatar, std::vector<fundix::SHA> parents,
                     std::optional<std::vector<std::string>>, std::optional<fundix::Date> commitDate)
    : message(message.value_or(kNotSet)),
      revision_(std::move(revision)),
      author_(author.value_or(kNotSet)),
      email_(email.value_or(kNotSet)),
      parents_(std::move(parents)),
      commitDate_(commitDate),
      avatar_(std::move(avatar)),
      branchName_(std::move(branchName)) {
    // Git leaves a line feed at the end of a message; the view shows the message without it.
    if (!this->message.empty() && this->message.back() == '\n') {
        this->message.pop_back();
        if (!this->message.empty() && this->message.back() == '\r') this->message.pop_back();
    }
}

std::string KVBCommit::date(fundix::Date now) const { return commitDate_ ? ageText(*commitDate_, now) : "Unknown"; }

std::string KVBCommit::info(fundix::Date now) const { return author_ + " " + date(now); }

std::string ageText(fundix::Date date, fundix::Date now) {
    double s = std::fabs(now.timeIntervalSince1970() - date.timeIntervalSince1970());
    if (s < 60) return "just now";
    auto m = static_cast<std::int64_t>(std::floor(s / 60));
    if (m < 60) return std::to_string(m) + (m == 1 ? " minute ago" : " minutes ago");
    auto h = m / 60;
    if (h < 24) return std::to_string(h) + " hours ago";
    if (h < 48) return "Yesterday";
    auto d = h / 24;
    if (d < 30) return std::to_string(d) + " days ago";
    auto mo = d / 30;
    if (mo == 1) return "Last month";
    if (mo < 12) return std::to_string(mo) + " months ago";
    auto y = mo / 12;
    if (y == 1) return "Last year";
    return std::to_string(y) + " years ago";
}

}  // namespace tessel
