// git-credential-cofferkey: git's credential helper for the hosting providers' tokens.

#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "cofferkey/CredentialHelper.h"

namespace {

// Set once before any handler is installed; the handler may only read it.
volatile sig_atomic_t stdoutIsTerminal = 0;

// Names the signal on a terminal only (a pipe to git must carry nothing but the answer) and ends
// the process at once, without exit handlers, with the signal's number as its status.
extern "C" void handleSignal(int signal) {
    const char* name = nullptr;
    switch (signal) {
        case SIGINT: name = "SIGINT\n"; break;
        case SIGILL: name = "SIGILL\n"; break;
        case SIGABRT: name = "SIGABRT\n"; break;
        case SIGFPE: name = "SIGFPE\n"; break;
        case SIGSEGV: name = "SIGSEGV\n"; break;
        case SIGTERM: name = "SIGTERM\n"; break;
    }
    if (name && stdoutIsTerminal) {
        std::size_t length = 0;
        while (name[length]) ++length;
        [[maybe_unused]] auto n = ::write(STDOUT_FILENO, name, length);
    }
    ::_exit(signal);
}

}  // namespace

int main(int argc, char** argv) {
    stdoutIsTerminal = ::isatty(STDOUT_FILENO) ? 1 : 0;
    struct sigaction action {};
    action.sa_handler = handleSignal;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGABRT, SIGFPE, SIGILL, SIGINT, SIGSEGV, SIGTERM}) ::sigaction(signal, &action, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    std::vector<std::string> arguments(argv, argv + argc);
    return cofferkey::run(arguments, STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO);
}
