// Runs the desktop proxy lookups in a process of its own, for the tests of the desktop's resolver:
// the resolver (libproxy) reads the process environment itself, so each test gives this program the
// environment it wants when starting it, and never changes its own while other threads run.
//
//   proxy-lookup lookup <url> | store <proxy url> <user name> <password> ...
//
// The steps run in order, the proxy credentials in a keychain of this process's memory. Each lookup
// prints one line of JSON: {"proxy": <the proxy's URL or null>, "credentials": [<user name>,
// <password>] or null, "problem": <the failure's description> or null, "source": <an automatic
// configuration's address when that is the problem>}. Exits 0, or 2 for a wrong command line.

#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <fundix/KeychainMemoryBackend.h>
#include <fundix/URL.h>
#include <tesselmodel/Proxy.h>
#include <tesselmodel/ProxySystem.h>

namespace {

int usage() {
    std::cerr << "usage: proxy-lookup lookup <url> | store <proxy url> <user name> <password> ...\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    fundix::setDefaultKeychainBackend(std::make_shared<fundix::KeychainMemoryBackend>());
    const tessel::DesktopProxySystem system;
    const std::vector<std::string> args(argv + 1, argv + argc);
    for (std::size_t i = 0; i < args.size();) {
        if (args[i] == "lookup" && i + 1 < args.size()) {
            const auto target = fundix::URL::parse(args[i + 1]);
            if (!target) return usage();
            const auto found = tessel::Proxy::lookup(*target, system);
            fundix::Json line{{"proxy", nullptr}, {"credentials", nullptr}, {"problem", nullptr}, {"source", nullptr}};
            if (found.proxy) {
                line["proxy"] = found.proxy->url().absoluteString();
                if (const auto& credentials = found.proxy->credentials())
                    line["credentials"] = fundix::Json::array({credentials->username, credentials->password});
            }
            if (found.problem) {
                line["problem"] = found.problem->description();
                if (const auto* proxy = found.problem->as<tessel::ProxyError>()) line["source"] = proxy->source();
            }
            std::cout << line.dump() << std::endl;
            i += 2;
        } else if (args[i] == "store" && i + 3 < args.size()) {
            const auto proxy = fundix::URL::parse(args[i + 1]);
            if (!proxy) return usage();
            tessel::Proxy::updateCredentialsForProxy(*proxy, args[i + 2], args[i + 3]);
            i += 4;
        } else {
            return usage();
        }
    }
    return 0;
}
