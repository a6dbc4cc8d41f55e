/*
 * Turns an effect, a variant whose alternatives each carry a file id, into what a file reducer
 * works on: that id and a matching FileAction. Both accessors visit the variant and store nothing.
 */
#include "tesselcore/FileActions/FileActionReducerAction.h"

#include <fundix/Overload.h>
#include <store/ActionCoding.h>

namespace tesselcore {

STORE_ACTION_DEFINE(FileActionReducerAction)
STORE_ACTION_DEFINE(FileActionReducerEffect)

const tessel::FileId& FileActionReducerEffect::fileId() const {
    // The spelled-out return type matters: without it the lambda would return a copy, and the
    // caller would get a reference to a dead temporary.
    return std::visit([](const auto& c) -> const tessel::FileId& { return c.id; }, value);
}

// There is no catch-all, so a new alternative won't compile until it is mapped here.
FileAction FileActionReducerEffect::fileAction() const {
    return std::visit(fundix::Overload{
                          [](const fileDownloaded& c) { return FileAction(FileAction::fileDownloaded{c.from, c.to, c.shouldReload}); },
                          [](const fileUpdated& c) { return FileAction(FileAction::fileUpdated{c.to, c.resetHead}); },
                          [](const resetFileOrigin& c) { return FileAction(FileAction::setOrigin{c.to}); },
                          [](const fileRemoved&) { return FileAction(FileAction::fileRemoved{}); },
                          [](const fileProgressUpdated& c) {
                              return FileAction(FileAction::fileProgressUpdated{c.completed, c.description});
                          },
                          [](const fileActionFailed& c) { return FileAction(FileAction::fileActionFailed{c.error}); },
                      },
                      value);
}

}  // namespace tesselcore
