#pragma once
// A client of the host's port as the tests drive it: a connection of the IPC library that sends what
// the test writes and keeps every message the host sends, and the matchers the tests read them with.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <tesseloverlay/Coding.h>

namespace tesseloverlay {
class MachPort;
}

namespace client_support {

using Json = tesseloverlay::Json;

class RawClient {
public:
    explicit RawClient(const std::string& port);
    bool send(const std::string& packet);
    bool send(const Json& message);
    // Reads until a message at `from` or later satisfies `wanted` (bounded); gives it, and `next`
    // becomes the index after it.
    std::optional<Json> await(const std::function<bool(const Json&)>& wanted, std::size_t from = 0);
    std::vector<Json> answers;
    std::size_t next = 0;

private:
    std::shared_ptr<tesseloverlay::MachPort> port_;
};

// A badge answer that holds an item for `path`.
std::function<bool(const Json&)> badgeFor(const std::string& path);
// The badge item for `path` in a badge answer; none when it has none.
std::optional<Json> badgeItem(const Json& message, const std::string& path);
// A message of the host of kind `key` (e.g. "syncFolder") whose "url" or "urls" are the file URLs of
// `paths` (in any order).
std::function<bool(const Json&)> naming(const std::string& key, const std::set<std::string>& paths);

}  // namespace client_support
