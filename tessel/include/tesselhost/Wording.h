#pragma once
// What the host tells a person: failures and states in words a designer reads, without the names of
// the cases inside the system (which the logs keep), and the next step where there is one.

#include <optional>
#include <string>

#include <fundix/Error.h>
#include <tesselcore/Sync/SyncItemProgress.h>
#include <tesseloverlay/Badge.h>
#include <tesselmodel/FileState.h>

namespace tesselhost {

// The failure in words, to follow "... failed: ": the innermost error that says what went wrong (a
// sync error's repository error, a repository error's underlying one), in lower case where the
// words are the host's own, as the service or the system wrote them otherwise.
std::string inWords(const fundix::Error& error);

// Whether the failure is one of the machine, not of a document: a file system with no room left (or
// the user's quota used up), at whatever depth the error carries it.
bool isOutOfSpace(const fundix::Error& error);

// What the user can do about the failure, as a sentence naming commands of `tessel` for the project
// as the user names it (`project`, empty: the commands without it); "" when there is nothing to do
// but try again.
std::string nextStep(const fundix::Error& error, const std::string& project);

// "<what> failed: <the failure in words>. <next step>", one line.
std::string failureText(const std::string& what, const fundix::Error& error, const std::string& project);

// The text with a capital first letter, to stand as a sentence of its own.
std::string capitalized(std::string text);

// A name (a project's, a document's) as the user types it on a command line: quoted when it needs to be.
std::string commandWord(const std::string& name);

// One document of a list (`tessel status`, the sync screen's rows): its state in words, its path,
// the state's own name in brackets, and its error in words on a line below.
std::string documentLine(const std::string& words, const std::string& path, std::string_view name, const std::optional<std::string>& error);

// A document's state in words; none known yet is said by the badge (`processing`, `broken`).
std::string inWords(const std::optional<tessel::ReducedFileState>& state, tesseloverlay::Badge badge);
// A row of the sync screen in words.
std::string inWords(tesselcore::SyncItemState state);

}  // namespace tesselhost
