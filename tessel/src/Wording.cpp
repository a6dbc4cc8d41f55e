/*
 * Turns errors and document states into the short English phrases and command hints that the user
 * reads. A failure is unwrapped first: a lack of disk space is looked for along the whole chain of
 * wrapped errors, and otherwise the innermost error chooses the words. failureText puts the halves
 * together, the cause from inWords and the advice from nextStep, both derived from the same error.
 * The fixed phrases for a cause start in lower case and carry no full stop, so they fit inside a
 * sentence, while the advice comes as whole sentences. No state is kept between calls.
 */
#include "tesselhost/Wording.h"

#include "GitCredentials.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <vector>

#include <fundix/Archive.h>
#include <tesselapi/APIRequestError.h>
#include <tesselcore/FileActions/DownloadRecords.h>
#include <tesselcore/ProjectAction.h>
#include <tesselcore/Loaders/CheckmarksError.h>
#include <tesselcore/Loaders/PreviewError.h>
#include <tesselcore/Sync/SyncError.h>
#include <tesselmodel/APIResponseError.h>
#include <tesselmodel/ActiveBranch.h>
#include <tesselmodel/DiffError.h>
#include <tesselmodel/FileInfo.h>
#include <tesselmodel/FileStateError.h>
#include <tesselmodel/RepoError.h>

namespace tesselhost {

using tesselcore::SyncError;
using tessel::RepoError;

// Named: the sources of the library are compiled in batches.
namespace wording_detail {

std::string quotedText(const std::string& text) { return "\"" + text + "\""; }

// The separator is put before each name after the first, so three names give "a, b and c", two
// give "a and b", one stands alone and an empty list gives an empty text.
std::string joined(const std::vector<std::string>& names) {
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i) out += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
    return out;
}

std::string joined(const std::vector<fundix::FilePath>& paths) {
    std::vector<std::string> names;
    for (const auto& path : paths) names.push_back(path.rawValue);
    return joined(names);
}

// The error a wrapper stands for, when it says no more than what it wraps.
std::optional<fundix::Error> inner(const fundix::Error& error) {
    // A SyncError or RepoError that wraps nothing ends the search here and is not passed on to the
    // general test at the end, so its own name chooses the words.
    if (const auto* sync = error.as<SyncError>()) {
        if (const auto* wrapped = sync->wrapped()) return *wrapped;
        return std::nullopt;
    }
    if (const auto* repo = error.as<RepoError>()) {
        if (const auto* underlying = repo->payloadAs<RepoError::Underlying>(); underlying && underlying->error) return *underlying->error;
        return std::nullopt;
    }
    if (const auto* project = error.as<tesselcore::ProjectError>()) return project->underlying();
    // The three are tried in turn; a state error that holds none of them goes on to the tests
    // below.
    if (const auto* state = error.as<tessel::FileStateError>()) {
        if (const auto* info = state->fileInfoError()) return fundix::Error(*info);
        if (const auto* diff = state->diffError()) return fundix::Error(*diff);
        if (const auto* other = state->otherError()) return *other;
    }
    if (const auto* file = error.as<tesselcore::GetFileError>(); file && file->carried()) return *file->carried();
    if (const auto* diff = error.as<tessel::DiffError>(); diff && diff->carried()) return *diff->carried();
    if (const auto* preview = error.as<tesselcore::PreviewError>()) return preview->carried();
    if (const auto* checkmarks = error.as<tesselcore::CheckmarksError>()) return checkmarks->carried();
    // A summary counts only when it says something new: several errors, or a single one that
    // differs from this error. A lone summary equal to the error would make the callers unwrap the
    // same thing until their limit. Of several errors only the first is followed.
    if (const auto parts = error.summarized(); parts.size() > 1 || (parts.size() == 1 && !(parts.front() == error))) return parts.front();
    return std::nullopt;
}

// The errors a failure carries, outermost first.
std::vector<fundix::Error> chain(fundix::Error error) {
    std::vector<fundix::Error> out{error};
    // The limit ends the walk for errors that lead back to one another; the list then holds at
    // most 17 errors, the given one and 16 below it.
    for (int depth = 0; depth < 16; ++depth) {
        auto next = inner(error);
        if (!next) break;
        error = *next;
        out.push_back(error);
    }
    return out;
}

// The error of a file call that found no room, with the room it lacked: none for any other.
struct NoRoom {
    // True when the user's quota is used up (EDQUOT), false when the device itself is full
    // (ENOSPC); inWords has a sentence for each.
    bool quota = false;
    std::optional<std::string> path;  // the path of the failed call, when the error names it
};
std::optional<NoRoom> noRoom(const fundix::Error& given) {
    const auto errors = chain(given);
    // The error numbers of the whole chain are tried before any text, because a number is exact
    // and may come with the path of the failed call, wherever in the chain it stands.
    for (const auto& error : errors) {
        if (error.domain() == "NSPOSIXErrorDomain" && (error.code() == ENOSPC || error.code() == EDQUOT)) {
            NoRoom out{error.code() == EDQUOT, std::nullopt};
            const auto info = error.userInfo();
            // The value is read only when it is there and is a string, since get would throw for
            // another type. Without it the answer still stands, but names no device.
            if (info.is_object() && info.contains("NSFilePath") && info["NSFilePath"].is_string()) out.path = info["NSFilePath"].get<std::string>();
            return out;
        }
    }
    for (const auto& error : errors) {
        // A tool or library that tells the system's words (git, libzip) and not the error number; an
        // archive that could not be written names where it was written.
        const auto text = error.description();
        std::optional<std::string> path;
        if (const auto* zip = error.as<fundix::ZipError>()) path = zip->path();
        // The words come from strerror and are not spelt out here, so that they match what the C
        // library says on this system.
        if (text.find(std::strerror(ENOSPC)) != std::string::npos) return NoRoom{false, path};
        if (text.find(std::strerror(EDQUOT)) != std::string::npos) return NoRoom{true, path};
    }
    return std::nullopt;
}

// The folder a designer knows that holds `path`: the deepest one above it whose path holds no hidden
// component (the program's staging and working folders are hidden, or lie below hidden ones).
std::string knownFolderOf(const std::string& path) {
    std::filesystem::path known;
    const std::filesystem::path given(path);
    // The walk stops at the first hidden component or at the last one, which is the item itself.
    // "/data/work/.staging/a.zip" gives "/data/work", and so does "/data/work/a.sketch".
    for (auto part = given.begin(); part != given.end(); ++part) {
        if (std::next(part) == given.end() || part->native().starts_with('.')) break;
        known /= *part;
    }
    // Nothing is gathered when the very first component is hidden, as in ".cache/a.zip"; the
    // direct parent, ".cache", then has to do.
    return known.empty() ? given.parent_path().string() : known.string();
}

// The innermost error that names the failure itself.
fundix::Error innermost(fundix::Error error) {
    // The same steps and the same limit as in `chain`, keeping only the last error. One that wraps
    // nothing comes back as it was given.
    for (int depth = 0; depth < 16; ++depth) {
        auto next = inner(error);
        if (!next) break;
        error = *next;
    }
    return error;
}

// Looks at the given error alone and unwraps nothing, so inWords and nextStep pass it the
// innermost one.
bool isSignInError(const fundix::Error& error) {
    // A refused refresh token and a wrong password are the same answer but for the message, which the
    // user reads as it stands.
    if (const auto* api = error.as<tessel::APIResponseError>())
        return *api == tessel::APIResponseError::unauthorized() || *api == tessel::APIResponseError::refreshTokenFailed();
    // A lack of rights is left out on purpose of the advice: signing in again would not change it,
    // and nextStep sends the user to the project's owner instead.
    if (const auto* repo = error.as<RepoError>())
        return repo->name() == RepoError::Names::authError || repo->name() == RepoError::Names::invalidCredentials;
    return false;
}

// The web service cannot be reached (its "serverURL" is the setting to look at).
bool isUnreachable(const fundix::Error& error) {
    // Timeouts and certificate failures are transfer errors as well, so they get the same advice
    // although inWords words them apart.
    if (error.is<tesselapi::TransferError>()) return true;
    if (const auto* sync = error.as<SyncError>()) return sync->name() == SyncError::Name::offline;
    return false;
}

// The Git host did not answer as it should: down, stalled, out of time.
bool isGitHostUnreachable(const fundix::Error& error) {
    // Kept apart from isUnreachable because the "serverURL" setting has no bearing on the Git
    // host, and nextStep must not point to it here.
    if (const auto* repo = error.as<RepoError>())
        return repo->name() == RepoError::Names::unableToAccess || repo->name() == RepoError::Names::connectionHung ||
               repo->name() == RepoError::Names::timeout;
    return false;
}

// The branch a push was refused for because a teammate's upload reached it first: refused as not a
// fast-forward (the branch had moved before the push), or by the server's lock of the branch (it moved
// during the push: the loser of two uploads at the same moment). None for any other refusal.
std::optional<std::string> branchMovedFirst(const RepoError& error) {
    // The prefix is 11 characters long, so "refs/heads/main" becomes "main"; a name without it
    // stays whole.
    auto named = [](std::string branch) {
        if (branch.rfind("refs/heads/", 0) == 0) branch = branch.substr(11);
        return branch;
    };
    if (error.name() == RepoError::Names::referenceNotFastForwardable) {
        const auto* at = error.payloadAs<RepoError::NotFastForward>();
        // An empty text is not the same as none: the branch did move first, but the error does not
        // say which, and repoWords then writes just "the branch".
        return named(at && at->branch ? *at->branch : std::string());
    }
    // From here on the reason can be told only by the server's text, so a rejection without one
    // counts as any other refusal.
    if (error.name() != RepoError::Names::remoteRejected) return std::nullopt;
    const auto* rejection = error.payloadAs<RepoError::Rejection>();
    if (!rejection || !rejection->error) return std::nullopt;
    // receive-pack's words when the ref it was to update was no longer where the push found it.
    for (const char* moved : {"failed to update ref", "failed to lock", "cannot lock ref", "incorrect old value"})
        if (rejection->error->find(moved) != std::string::npos) return named(rejection->ref);
    return std::nullopt;
}

// "the Git host", named when the error says which.
std::string gitHost(const RepoError& error) {
    const auto host = error.host();
    return host ? "the Git host " + *host : std::string("the Git host");
}

std::string repoWords(const RepoError& error) {
    using N = RepoError::Names;
    // Has to come before the switch, where a push that lost the race would otherwise be told as a
    // plain refusal by the server.
    if (const auto branch = branchMovedFirst(error))
        return "a teammate uploaded to " + (branch->empty() ? std::string("the branch") : "the branch " + quotedText(*branch)) + " first";
    switch (error.name()) {
        // Refusals for other reasons end here, with the ref in full and the server's own words:
        // the server refused the upload to "refs/heads/main" (hook declined).
        case N::remoteRejected: {
            const auto* rejection = error.payloadAs<RepoError::Rejection>();
            std::string out = "the server refused the upload";
            if (rejection && !rejection->ref.empty()) out += " to " + quotedText(rejection->ref);
            if (rejection && rejection->error) out += " (" + *rejection->error + ")";
            return out;
        }
        case N::authError:
        case N::invalidCredentials: return gitHost(error) + " did not accept your token";
        case N::insufficientRights: return gitHost(error) + " refused access to the project's repository";
        case N::invalidServerCertificate: {
            const auto host = error.host();
            return host ? "the certificate of the Git host " + *host + " is not trusted" : "the Git host's certificate is not trusted";
        }
        case N::unableToAccess: return gitHost(error) + " cannot be reached";
        case N::timeout: return "the Git host did not answer in time";
        case N::connectionHung: {
            const auto* where = error.payloadAs<RepoError::HostPort>();
            return "the Git host " + (where ? where->hostname + ":" + std::to_string(where->port) : std::string()) + " stopped answering";
        }
        case N::repoLocked: return "another program is working in the project's repository";
        case N::repoCorrupted: return "the project's repository is damaged";
        case N::repoNotFound: return "the project's repository is missing";
        case N::noRemotes: return "the project's repository has no server to upload to";
        case N::branchNotFound: {
            const auto* name = error.payloadAs<RepoError::Text>();
            return "there is no branch" + (name ? " " + quotedText(name->text) : std::string());
        }
        case N::branchExists: return "the branch exists already";
        case N::destinationUnreachable: {
            const auto* revision = error.payloadAs<fundix::SHA>();
            // Seven characters are the usual short form of a commit id; substr simply gives less
            // if the id is shorter.
            return "the commit " + (revision ? revision->rawValue.substr(0, 7) + " " : std::string()) +
                   "is no longer in the branch's history on the server, which was rewritten";
        }
        case N::fileNotFound: {
            const auto* where = error.payloadAs<RepoError::PathRevision>();
            return where ? where->path.rawValue + " is not in the revision " + where->revision.rawValue.substr(0, 7) : "a document is missing";
        }
        case N::mergeConflict:
        case N::checkoutConflict: return "documents are changed on both sides";
        case N::uncommitedChanges: return "there are changes not uploaded yet";
        case N::mergeInProgress: return "a merge is in progress in the project's repository";
        case N::sidebandError: {
            const auto* said = error.payloadAs<tessel::SidebandError>();
            return "the server reported: " + (said ? said->toString() : std::string("an error"));
        }
        case N::trailerError: {
            const auto* text = error.payloadAs<RepoError::Text>();
            return "an upload's list of documents cannot be read" + (text ? " (" + text->text + ")" : std::string());
        }
        case N::errors: {
            const auto* all = error.payloadAs<RepoError::Errors>();
            std::vector<std::string> words;
            // Each error goes through inWords from the start, so it is unwrapped and checked for
            // lack of space in its own right. With no errors to tell, a general phrase stands in.
            if (all)
                for (const auto& each : all->errors) words.push_back(inWords(each));
            return words.empty() ? "the repository failed" : joined(words);
        }
        default: return "the repository failed (" + error.description() + ")";
    }
}

std::string syncWords(const SyncError& error) {
    using N = SyncError::Name;
    switch (error.name()) {
        case N::noCommitMessage: return "an upload needs a comment";
        // Relies on a conflict carrying its list of paths. The verb follows their number:
        // "a.sketch is changed on both sides", but "a.sketch and b.sketch are changed on both
        // sides".
        case N::conflict: return joined(*error.conflictPaths()) + (error.conflictPaths()->size() == 1 ? " is" : " are") + " changed on both sides";
        case N::noDiff: return "there are no changes to show" + (error.text() ? " for " + *error.text() : std::string());
        case N::noItems: return "no document is chosen";
        case N::unsupportedAction: return "that cannot be done with these documents";
        case N::noVisualChangeset: return "the document has no visible changes";
        case N::aborted: return "it was cancelled";
        case N::invalidState: return "the sync screen was not ready for it";
        case N::hasUncommitedChanges: return "the branch" + (error.text() ? " " + quotedText(*error.text()) : std::string()) + " has changes not uploaded yet";
        case N::hasStashedChanges: return "the branch" + (error.text() ? " " + quotedText(*error.text()) : std::string()) + " has changes put aside";
        case N::currentBranchRemovedRemotely: return "the branch you are on was removed on the server";
        case N::branchRemovedRemotely: return "the branch was removed on the server";
        case N::fileExistsAtDestination: {
            // There are two levels here: the accessor's result is taken to be present for this
            // name, while the old path inside it is optional and is mentioned only for a move.
            const auto& from = *error.renameFrom();
            return "another file is in the way at " + error.destination()->rawValue + (from ? " (moving " + from->rawValue + " there)" : std::string());
        }
        case N::offline: return "you are offline";
        default: return error.description();
    }
}

std::string fileInfoWords(tessel::FileInfoError::Kind kind) {
    switch (kind) {
        case tessel::FileInfoError::oldSketchFormat: return "the document is saved in a format too old to compare";
        case tessel::FileInfoError::versionMismatch: return "the document was made with another version of the editor";
        case tessel::FileInfoError::duplicatedLayers: return "the document has layers with the same identifier and needs repair";
        case tessel::FileInfoError::broken: return "the document is damaged";
        case tessel::FileInfoError::fileContentNotReadable: return "the document cannot be read";
        case tessel::FileInfoError::other: return "the document's format cannot be read";
    }
    // The switch has no default, so a compiler that warns of unhandled enumerators will point out
    // a kind added later. This line answers for a value outside the enumeration.
    return "the document cannot be read";
}

}  // namespace wording_detail

using namespace wording_detail;

std::string inWords(const fundix::Error& given) {
    // Must come before the unwrapping below: the number, the path or the telling text may sit in
    // an outer error, which `innermost` drops.
    if (const auto room = noRoom(given)) {
        const std::string device = room->path ? "the device that holds " + knownFolderOf(*room->path) : "a device it writes to";
        return room->quota ? "your disk quota on " + device + " is used up" : "no space left on " + device;
    }
    const auto error = innermost(given);
    if (const auto* repo = error.as<RepoError>()) return repoWords(*repo);
    if (const auto* sync = error.as<SyncError>()) return syncWords(*sync);
    // A project error gets this far only when it wraps nothing. Its other kinds fall through to
    // their description at the end.
    if (const auto* project = error.as<tesselcore::ProjectError>(); project && project->kind() == tesselcore::ProjectError::Kind::currentBranchRemovedRemotely)
        return "the branch you are on was removed on the server";
    if (const auto* api = error.as<tessel::APIResponseError>()) {
        // Asked before the message is looked at, so an answer that counts as a sign-in failure
        // always gets the same words. Otherwise the service's own message is used, and the status
        // number only when that is empty.
        if (isSignInError(error)) return "your sign-in has run out or was withdrawn";
        if (!api->message().empty()) return api->message();
        return "the web service answered with status " + std::to_string(api->status());
    }
    if (const auto* transfer = error.as<tesselapi::TransferError>()) {
        // The two special causes are tested first, because the last line fits every transfer error
        // and would hide them.
        if (transfer->isTLSFailure()) return "the web service's certificate is not trusted (" + transfer->message() + ")";
        if (transfer->isTimeout()) return "the web service did not answer in time (" + transfer->message() + ")";
        return "the web service cannot be reached (" + transfer->message() + ")";
    }
    if (const auto* request = error.as<tesselapi::APIRequestError>(); request && request->kind() == tesselapi::APIRequestError::Kind::invalidUrl)
        return "the web service's address is not valid, or not one to send a sign-in to";
    if (const auto* info = error.as<tessel::FileInfoError>()) return fileInfoWords(info->kind());
    if (const auto* diff = error.as<tessel::DiffError>()) {
        auto text = diff->description();
        if (!text.empty() && text.front() == 'T') text.front() = 't';  // "The document ...": words of its own, inside a sentence
        return text;
    }
    if (const auto* file = error.as<tesselcore::GetFileError>()) {
        // A cancelled call is told as such even if it carries a path. An error with neither falls
        // through to its description.
        if (file->name() == tesselcore::GetFileError::Name::cancelled) return "it was cancelled";
        if (file->path()) return "another file is in the way at " + file->path()->rawValue;
    }
    if (const auto* branch = error.as<tessel::BranchSwitchError>()) {
        using B = tessel::BranchSwitchError::Name;
        switch (branch->name()) {
            case B::uncommitedChanges:
            case B::modifiedDocuments: return joined(branch->paths()) + " " + (branch->paths().size() == 1 ? "has" : "have") + " changes not uploaded yet";
            case B::alreadySwitching: return "the project is switching branches already";
            case B::removedRemotely: return "the branch was removed on the server";
            // Leaves only the switch; the description below then gives the words.
            default: break;
        }
    }
    return error.description();
}

// Searches the whole chain, so a wrapped error is recognised without unwrapping it first.
bool isOutOfSpace(const fundix::Error& error) { return noRoom(error).has_value(); }

// Gives the advice of the first test that matches, or an empty text when there is none, so the
// narrower tests have to stand before the wider ones.
std::string nextStep(const fundix::Error& given, const std::string& project) {
    const auto error = innermost(given);
    // Carries its own leading space, so the commands read well either way: "tessel fetch" without
    // a project, "tessel fetch 'Mobile App'" with one of that name.
    const std::string named = project.empty() ? std::string() : " " + commandWord(project);
    // The order of the commands matters: the teammate's commits have to be fetched and taken in
    // before a new push can be a fast-forward.
    if (const auto* repo = error.as<RepoError>(); repo && branchMovedFirst(*repo))
        return "Run \"tessel fetch" + named + "\", then \"tessel sync" + named +
               " --download\" for your teammate's changes (and \"tessel resolve\" for a document you both changed), and upload again.";
    if (const auto* repo = error.as<RepoError>(); repo && repo->name() == RepoError::Names::destinationUnreachable)
        return "Run \"tessel fetch" + named + "\", which takes the server's history and shows what it no longer holds as your changes, then \"tessel status" +
               named + "\".";
    if (const auto* repo = error.as<RepoError>(); repo && repo->name() == RepoError::Names::repoLocked)
        return "Try again once it is done.";
    if (isSignInError(error)) return "Sign in again with \"tessel login\".";
    if (isUnreachable(error)) return "Check the network connection and the \"serverURL\" setting (\"tessel settings\"), then try again.";
    if (isGitHostUnreachable(error)) return "Check the network connection and that the Git host is up, then try again.";
    if (const auto* repo = error.as<RepoError>(); repo && repo->name() == RepoError::Names::invalidServerCertificate)
        return "If its authority is your organisation's, name that authority's PEM file in the \"caFile\" setting (\"tessel settings caFile FILE\").";
    if (const auto* repo = error.as<RepoError>(); repo && repo->name() == RepoError::Names::insufficientRights)
        return "Ask the project's owner for access.";
    // Must precede the general test for token errors below, which would match this kind too and
    // leave out the linking of the account.
    if (const auto* token = error.as<GitHostTokenError>(); token && token->kind() == GitHostTokenError::Kind::noIdentity)
        return "Link that account on the web service, then sign in again with \"tessel login\".";
    if (error.is<GitHostTokenError>()) return "Sign in again with \"tessel login\".";
    if (const auto* sync = error.as<SyncError>(); sync && sync->name() == SyncError::Name::conflict)
        return "Settle each with \"tessel resolve" + named + " PATH\", then upload.";
    if (const auto* sync = error.as<SyncError>(); sync && sync->name() == SyncError::Name::noCommitMessage)
        return "Give one with --upload COMMENT.";
    // Both kinds mean work that exists only here, which has to be uploaded before the branch can
    // be left.
    if (const auto* branch = error.as<tessel::BranchSwitchError>();
        branch && (branch->name() == tessel::BranchSwitchError::Name::uncommitedChanges || branch->name() == tessel::BranchSwitchError::Name::modifiedDocuments))
        return "Upload them (\"tessel sync" + named + " --upload COMMENT\") first.";
    return {};
}

std::string failureText(const std::string& what, const fundix::Error& error, const std::string& project) {
    auto words = inWords(error);
    std::string out = what + " failed: " + words;
    // Messages from the web service and descriptions may bring their own closing mark, so a full
    // stop is added only where none of the three is found. An error of being offline gives "Upload
    // failed: you are offline." followed by the advice. The test for empty words protects back(),
    // which needs at least one character.
    if (words.empty() || (words.back() != '.' && words.back() != '!' && words.back() != '?')) out += ".";
    if (auto step = nextStep(error, project); !step.empty()) out += " " + step;
    return out;
}

// Changes the first byte only, and an empty text comes back unchanged. The casts keep bytes above
// 0x7F from reaching islower and toupper as negative numbers, for which those are undefined.
std::string capitalized(std::string text) {
    if (!text.empty() && std::islower(static_cast<unsigned char>(text.front())))
        text.front() = static_cast<char>(std::toupper(static_cast<unsigned char>(text.front())));
    return text;
}

// Quotes a name that a shell could split or interpret, so that a suggested command can be typed as
// shown: "web-2.0" stays bare, while "Mobile App" gets single quotes because of its space.
std::string commandWord(const std::string& name) {
    for (const char c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_' && c != '.' && c != '/') return "'" + name + "'";
    return name;
}

std::string documentLine(const std::string& words, const std::string& path, std::string_view name, const std::optional<std::string>& error) {
    // Pads the words to 34 bytes so that the paths line up: "up to date" has 10 and gets 24
    // spaces. "changed on both sides, to settle" has 32 and gets the minimum of two, which still
    // fits the column; longer words push their path to the right.
    std::string line = "  " + words + std::string(words.size() < 32 ? 34 - words.size() : 2, ' ') + path + "  [" + std::string(name) + "]";
    // The error goes on a line of its own, indented further than the words, so it reads as
    // belonging to this document.
    if (error) line += "\n      " + *error;
    return line;
}

std::string inWords(const std::optional<tessel::ReducedFileState>& state, tesseloverlay::Badge badge) {
    using R = tessel::ReducedFileState;
    // The badge matters only while there is no state: a broken one means the check failed, and any
    // other that it is still to come.
    if (!state) return badge == tesseloverlay::Badge::broken ? "cannot be checked" : "being checked";
    switch (*state) {
        case R::ok: return "up to date";
        case R::added: return "new here, not uploaded";
        case R::remote: return "not downloaded yet";
        case R::localChanged: return "changed here";
        case R::remoteChanged: return "changed by a teammate";
        case R::bothChanged: return "changed here and by a teammate";
        case R::conflict: return "changed on both sides, to settle";
        case R::deleted: return "deleted by a teammate";
        case R::localDeleted: return "deleted here";
        case R::problem: return "cannot be checked";
        case R::localRenamed: return "renamed here";
        case R::remoteRenamed: return "renamed by a teammate";
        case R::processing: return "being checked";
    }
    return "being checked";
}

std::string inWords(tesselcore::SyncItemState state) {
    using S = tesselcore::SyncItemState;
    switch (state) {
        case S::processing: return "being checked";
        // Loading, cancelled and preview states share one phrase, because the document is changed
        // here whatever becomes of its comparison. Even failed previews do not alter that; only a
        // failed diff gets words of its own.
        case S::disabledLocalDiff:
        case S::loadingLocalDiff:
        case S::loadingLocalDiffCancelled:
        case S::localDiffLoaded:
        case S::generatingLocalPreviews:
        case S::generatingLocalPreviewsFailed:
        case S::localPreviewsLoaded: return "changed here";
        case S::loadingLocalDiffFailed: return "changed here, not comparable";
        case S::disabledRemoteDiff:
        case S::loadingRemoteDiff:
        case S::loadingRemoteDiffCancelled:
        case S::remoteDiffLoaded: return "changed by a teammate";
        case S::loadingRemoteDiffFailed: return "changed by a teammate, not comparable";
        // Until the three-way comparison is done it is not known whether the two changes collide.
        // Its outcome is told further down, as a conflict to settle or as a merge without one.
        case S::loading3wayDiff:
        case S::loading3wayDiffCancelled: return "changed on both sides";
        case S::loading3wayDiffFailed: return "changed on both sides, not comparable";
        case S::resolvingMine: return "keeping your version";
        case S::resolvingTheirs: return "taking your teammate's version";
        case S::resolvingFailed: return "could not be settled";
        case S::uploading: return "uploading";
        case S::downloading: return "downloading";
        case S::added: return "new here, not uploaded";
        case S::remote: return "not downloaded yet";
        case S::conflict: return "changed on both sides, to settle";
        // Settled here but not yet on the server, so the phrase names the upload that is still to
        // be done.
        case S::conflictResolved: return "settled, ready to upload";
        case S::merge3way: return "changed on both sides, no conflict";
        case S::removedLocally: return "deleted here";
        case S::removedRemotely: return "deleted by a teammate";
        case S::renamedLocally: return "renamed here";
        case S::renamedRemotely: return "renamed by a teammate";
        case S::fix: return "needs repair";
        case S::fixRemote: return "your teammate's version needs repair";
        case S::oldFileFormat: return "saved in an old format";
        case S::fileContentNotReadable: return "cannot be read";
        case S::versionMismatch: return "made with another editor version";
        case S::broken: return "damaged";
        case S::invalid: return "in a state that cannot be synced";
        case S::done: return "done";
    }
    return "being checked";
}

}  // namespace tesselhost
