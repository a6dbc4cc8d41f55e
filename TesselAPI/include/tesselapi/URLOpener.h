#pragma once
// Opens a web page in the user's browser. The client opens sign-in pages through one of these, so the
// host (or a test) can put its own in place of the desktop's.

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include <fundix/URL.h>

namespace tesselapi {

class URLOpener {
public:
    virtual ~URLOpener() = default;
    // Hands the page to the browser and returns; throws when it cannot be handed over.
    virtual void open(const fundix::URL& url) = 0;
};

// Starts the desktop's opener ("xdg-open" found on the PATH), no shell in between, standard input from
// /dev/null; the child is reaped in the background. Only http and https URLs are opened: anything else
// (a "file:" URL, another program's scheme) throws before a process starts.
//
// Sign-in pages carry one-time tokens, and a command line can be read by every user of the machine, so
// the page's address never goes on it: the opener is handed a small page in a private folder (0700,
// the page 0600) that sends the browser on to the address, and the folder is removed `keepFor` after
// the opener has ended.
class DesktopURLOpener final : public URLOpener {
public:
    struct Options {
        std::string program = "xdg-open";
        // Where each page's private folder is made; empty: $XDG_RUNTIME_DIR, else the temporary folder.
        std::filesystem::path folder;
        // How long the page stays once the opener has ended, for the browser to read it.
        std::chrono::milliseconds keepFor = std::chrono::minutes(2);
    };
    explicit DesktopURLOpener(std::string program = "xdg-open") { options_.program = std::move(program); }
    explicit DesktopURLOpener(Options options) : options_(std::move(options)) {}
    void open(const fundix::URL& url) override;

private:
    Options options_;
};

// Whether a URL may be handed to the browser: http or https with a host.
bool isWebURL(const fundix::URL& url);

}  // namespace tesselapi
