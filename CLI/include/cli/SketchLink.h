#pragma once
// One installed copy of the design application, the error of a failed sketchtool lookup, and the
// environment variable through which sketchtool gets its extension.

#include <optional>
#include <string>

#include <fundix/Error.h>
#include <fundix/URL.h>
#include <tesselmodel/FileInfo.h>

namespace cli {

struct SketchLink {
    // The bundle's resources folder; also the key of the link's cache entries.
    fundix::URL resourcesURL;
    fundix::URL sketchURL;
    // The bundle's own "sketchtool" executable, when it has one.
    std::optional<fundix::URL> executableURL;

    const fundix::URL& key() const { return resourcesURL; }
    // `executableURL`, else sketchtool/bin/sketchtool inside the resources folder.
    fundix::URL sketchtoolURL() const;

    friend bool operator==(const SketchLink&, const SketchLink&) = default;
};

// The link that a bundle folder gives: none without a resources folder.
std::optional<SketchLink> sketchLink(const fundix::URL& bundle);

class SketchToolNotFound final : public fundix::ErrorImpl<SketchToolNotFound> {
public:
    explicit SketchToolNotFound(std::optional<tessel::FileInfo> format = std::nullopt,
                                std::optional<tessel::FileInfo> expected = std::nullopt)
        : format(std::move(format)), expected(std::move(expected)) {}
    std::optional<tessel::FileInfo> format;
    std::optional<tessel::FileInfo> expected;
    std::string description() const override;
    friend bool operator==(const SketchToolNotFound&, const SketchToolNotFound&) = default;
};

// The environment variable that makes sketchtool load its extension library ("LD_PRELOAD" unless
// the host sets another).
std::string libraryInjectionVariable();
void setLibraryInjectionVariable(std::string name);

}  // namespace cli

template <>
struct std::hash<cli::SketchLink> {
    std::size_t operator()(const cli::SketchLink& link) const { return std::hash<std::string>{}(link.key().absoluteString()); }
};
