// tessel-ipc-host <port name>
// A stand-in host in a process of its own, for tests that kill and restart it. It answers hello and
// heartbeats, answers "badge" with the badge "ok" and "menuForKind" with one "sync" entry, and
// prints "ready" and then every message it receives as one JSON line on standard output.
#include <csignal>
#include <cstdio>
#include <iostream>
#include <cstdlib>
#include <thread>

#include <tesseloverlay/RequestCommands.h>

#include "ipchost/StandInHost.h"

using namespace tesseloverlay;

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: tessel-ipc-host <port name>\n";
        return 2;
    }
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    try {
        ipchost::StandInHost host(argv[1]);
        host.on("badge", [](const Json& m) {
            auto request = makeFromDict<RequestCommands>(m);
            std::vector<ipchost::StandInHost::Reply> replies;
            if (auto* badge = request ? request->as<RequestCommands::badge>() : nullptr)
                replies.push_back({toDict(RequestCommands(RequestCommands::badgeResponse{{BadgeItem{badge->url, Badge::ok, {}, {}}}})), 0});
            return replies;
        });
        host.on("menuForKind", [](const Json&) {
            MenuElement sync = MenuElement::sync{"Sync", "project-1"};
            return std::vector<ipchost::StandInHost::Reply>{{toDict(RequestCommands(RequestCommands::menuElements{{sync}})), 0}};
        });
        std::printf("ready\n");
        std::fflush(stdout);
        std::thread printer([&] {
            std::size_t printed = 0;
            for (;;) {
                auto all = host.messages();
                for (; printed < all.size(); ++printed) {
                    std::printf("%s\n", all[printed].message.dump().c_str());
                    std::fflush(stdout);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
        printer.detach();
        int signal = 0;
        sigwait(&signals, &signal);
        // The printer never ends; leave without tearing the host down under it.
        std::_Exit(0);
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
}
