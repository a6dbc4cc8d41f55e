#pragma once
// Opens a web page in the user's browser. The client opens sign-in pages through one of these, so the
// host (or a test) can put its own in place of the desktop's.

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

// Starts the desktop's opener ("xdg-open" found on the PATH) with the URL as its one argument, no
// shell in between, standard input from /dev/null; the child is reaped in the background. Only http
// and https URLs are opened: anything else (a "file:" URL, another program's scheme) throws before a
// process starts.
class DesktopURLOpener final : public URLOpener {
public:
    explicit DesktopURLOpener(std::string program = "xdg-open") : program_(std::move(program)) {}
    void open(const fundix::URL& url) override;

private:
    std::string program_;
};

// Whether a URL may be handed to the browser: http or https with a host.
bool isWebURL(const fundix::URL& url);

}  // namespace tesselapi
