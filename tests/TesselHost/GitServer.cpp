/*
 * Runs real HTTPS servers on the loopback address for tests of Git clients. TestAuthority makes a
 * certificate authority and a server certificate with openssl; GitServer serves repositories with
 * that certificate through lighttpd and a CGI script, and SilentServer accepts connections but
 * gives no answer. The test and the CGI script talk through files in the control folder: hold()
 * arms a stop for one request, waitUntilHeld() sees it reached, and release() lets it go on. Both
 * servers run as child processes in their own process groups, so that a single signal ends them
 * with their children.
 */
#include "GitServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>

#include <fcntl.h>

#include "ProgramSupport.h"

namespace program_support {

namespace fs = std::filesystem;

namespace {

const fs::path lighttpd = "/usr/sbin/lighttpd";
const fs::path backend = "/usr/lib/git-core/git-http-backend";

// The first argument is the program and the rest are passed to it, so the list must not be empty.
// Any status but 0 becomes an exception that carries the program's output.
void run(const std::vector<std::string>& arguments, const fs::path& folder) {
    const auto done = runProgram(arguments.front(), {arguments.begin() + 1, arguments.end()}, {}, {}, folder);
    if (done.status != 0) throw std::runtime_error(arguments.front() + " failed: " + done.text());
}

// A port nothing listens on now (the server then binds it; another process rarely takes it between).
int freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    // The port in address is still 0, which makes the kernel choose a free one; getsockname() then
    // reads back which one it chose.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        ::close(fd);
        throw std::runtime_error("no free port");
    }
    ::close(fd);
    return ntohs(address.sin_port);
}

// A successful connect is the sign that a server is ready. The connection is closed at once
// without sending anything.
bool accepts(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

// Nothing is escaped, so a path that goes into the configuration must not hold a double quote.
std::string quoted(const fs::path& path) { return "\"" + path.string() + "\""; }

// A file that does not exist yet reads as empty text, so callers can poll a log before the server
// has created it.
std::string readAll(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Matches do not overlap: "aa" is found twice in "aaaa", at 0 and 2. The part must not be empty,
// or the search would never move on.
std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

// The CGI program the server runs for every request: git-http-backend, unless the test asked for the
// request to be held ("hold": the text to match, then "before" or "after"; taken by one request).
// A held request waits at most two minutes for "release".
const char* const backendScript = R"(#!/bin/sh
control="$GIT_SERVER_CONTROL"
wait_for_release() {
  : > "$control/held"
  n=0
  while [ ! -e "$control/release" ] && [ $n -lt 2400 ]; do sleep 0.05; n=$((n + 1)); done
}
if [ -f "$control/hold" ] && mv "$control/hold" "$control/holding" 2>/dev/null; then
  { read -r match; read -r when; } < "$control/holding"
  case "$REQUEST_METHOD $PATH_INFO" in
    *"$match"*)
      if [ "$when" = after ]; then
        /usr/lib/git-core/git-http-backend > "$control/held-answer"
        wait_for_release
        exec cat "$control/held-answer"
      fi
      wait_for_release
      ;;
    *) mv "$control/holding" "$control/hold" ;;
  esac
fi
exec /usr/lib/git-core/git-http-backend
)";

}  // namespace

// The order matters: the authority's key and certificate come first, then the server's key and
// signing request, and last the authority signs that request. The short file names work because
// openssl runs inside the folder. Both certificates are valid for two days.
TestAuthority::TestAuthority(const fs::path& folder)
    : certificate(folder / "authority.pem"), serverCertificate(folder / "server.pem"), serverKey(folder / "server.key") {
    fs::create_directories(folder);
    run({"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "authority.key", "-out", "authority.pem", "-days", "2",
         "-subj", "/CN=Test Git host authority"},
        folder);
    run({"/usr/bin/openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=127.0.0.1"}, folder);
    std::ofstream(folder / "server.ext") << "subjectAltName=IP:127.0.0.1,DNS:localhost\n";
    run({"/usr/bin/openssl", "x509", "-req", "-in", "server.csr", "-CA", "authority.pem", "-CAkey", "authority.key", "-CAcreateserial", "-out",
         "server.pem", "-days", "2", "-extfile", "server.ext"},
        folder);
}

bool gitServerAvailable() { return fs::exists(lighttpd) && fs::exists(backend); }

// config_ is built from options_, so options_ must be declared before it in the class.
GitServer::GitServer(Options options, const TestAuthority& authority) : options_(std::move(options)), config_(options_.folder / "lighttpd.conf") {
    fs::create_directories(options_.folder);
    {
        // The server is given its certificate and private key in one file. The inner block closes
        // it before the server starts.
        std::ofstream both(options_.folder / "server-with-key.pem");
        both << std::ifstream(authority.serverCertificate).rdbuf() << std::ifstream(authority.serverKey).rdbuf();
    }
    // A user file the test has already written is kept; otherwise an empty one is made, with which
    // no sign-in succeeds.
    if (!fs::exists(options_.users)) std::ofstream(options_.users).flush();
    fs::create_directories(options_.folder / "control");
    std::ofstream(options_.folder / "backend.sh") << backendScript;
    fs::permissions(options_.folder / "backend.sh", fs::perms::owner_all);
    // Another process may take the chosen port before lighttpd binds it, so each attempt picks a
    // new one. A failed start() leaves pid_ at -1, which keeps the loop going; the fifth failure
    // is passed on to the caller.
    for (int attempt = 0; attempt < 5 && pid_ < 0; ++attempt) {
        port_ = freePort();
        try {
            start();
        } catch (const std::exception&) {
            if (attempt == 4) throw;
        }
    }
}

GitServer::~GitServer() { stop(); }

void GitServer::start() {
    std::ofstream conf(config_);
    // The alias puts backend.sh in front of the request path, so /demo.git/info/refs reaches the
    // script with PATH_INFO set to /demo.git/info/refs, which git-http-backend resolves under
    // GIT_PROJECT_ROOT. The access log records the user and the Authorization header, so a test
    // can see which credentials a request carried.
    conf << "server.document-root = " << quoted(options_.repositories) << "\n"
         << "server.bind = \"127.0.0.1\"\nserver.port = " << port_ << "\n"
         << "server.modules = (\"mod_openssl\", \"mod_auth\", \"mod_authn_file\", \"mod_redirect\", \"mod_cgi\", \"mod_setenv\", \"mod_alias\", "
            "\"mod_accesslog\")\n"
         << "ssl.engine = \"enable\"\nssl.pemfile = " << quoted(options_.folder / "server-with-key.pem") << "\n"
         << "server.errorlog = " << quoted(options_.folder / "error.log") << "\n"
         << "accesslog.filename = " << quoted(options_.folder / "access.log") << "\n"
         << "accesslog.format = \"%r %>s user=%u auth=%{Authorization}i\"\n"
         << "auth.backend = \"plain\"\nauth.backend.plain.userfile = " << quoted(options_.users) << "\n"
         // A refused sign-in is answered at once (lighttpd waits a while by default, against guessing).
         << "server.feature-flags = ( \"auth.delay-invalid-creds\" => \"disable\" )\n"
         << "auth.require = ( \"/\" => (\"method\" => \"basic\", \"realm\" => \"git\", \"require\" => \"valid-user\") )\n"
         << "alias.url = ( \"/\" => \"" << (options_.folder / "backend.sh").string() << "/\" )\n"
         << "cgi.assign = ( \"\" => \"\" )\n"
         << "setenv.add-environment = ( \"GIT_PROJECT_ROOT\" => " << quoted(options_.repositories)
         << ", \"GIT_HTTP_EXPORT_ALL\" => \"1\", \"GIT_SERVER_CONTROL\" => " << quoted(options_.folder / "control") << " )\n";
    // The rest of the path is carried over: from /old/ to /new/, a request for /old/demo.git is
    // sent to /new/demo.git. redirectFrom becomes part of a regular expression, so its special
    // characters act as such.
    if (!options_.redirectFrom.empty())
        conf << "url.redirect = ( \"^" << options_.redirectFrom << "(.*)$\" => \"" << options_.redirectTo << "$1\" )\n";
    // The text must be on disk before the child process reads it.
    conf.close();
    std::vector<char*> argv;
    // With -D lighttpd stays in the foreground, so pid_ remains the server's own process. The
    // arguments are prepared before the fork, which leaves the child only system calls to make.
    std::string program = lighttpd.string(), foreground = "-D", file = "-f", path = config_.string();
    for (auto* text : {&program, &foreground, &file, &path}) argv.push_back(text->data());
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
        ::setpgid(0, 0);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!accepts(port_)) {
        int status = 0;
        // The child has exited, for instance because its port was taken. It is reaped by this
        // call, so pid_ is cleared to keep stop() from signalling a number the system may give to
        // another process.
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            std::ifstream log(options_.folder / "error.log");
            std::stringstream text;
            text << log.rdbuf();
            throw std::runtime_error("lighttpd did not start: " + text.str());
        }
        if (std::chrono::steady_clock::now() > until) {
            // A server that runs but does not answer is killed first, so that a retry does not
            // leave it behind.
            stop();
            throw std::runtime_error("lighttpd does not accept connections");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void GitServer::stop() {
    // Makes a second call harmless, and keeps the negated pid below from naming the test's own
    // group or an unrelated process.
    if (pid_ <= 0) return;
    // The backend's runs go with it.
    ::kill(-pid_, SIGKILL);
    int status = 0;
    // Waiting reaps the killed server, and a wait interrupted by a signal is taken up again.
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
}

std::string GitServer::url(const std::string& path, const std::string& host) const {
    return "https://" + host + ":" + std::to_string(port_) + "/" + path;
}

std::string GitServer::accessLog() const {
    // lighttpd keeps log lines in memory for a while; told to cycle its logs, it writes them out and
    // says so in its error log.
    if (pid_ > 0) {
        const auto cycled = [&] { return count(readAll(options_.folder / "error.log"), "logfiles cycled"); };
        // The error log keeps the notes of earlier calls, so the wait is for the count to rise,
        // not for the note to be there.
        const auto before = cycled();
        ::kill(pid_, SIGHUP);
        // After ten seconds without a new note, the log is returned as far as it has been written.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (cycled() == before && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return readAll(options_.folder / "access.log");
}

// The text is compared literally with the method and path, such as "POST
// /demo.git/git-receive-pack". Held before the backend, a push has not yet touched the repository;
// held after it, the push is done and only the answer is kept back.
void GitServer::hold(const std::string& match, bool afterBackend) {
    const auto control = options_.folder / "control";
    // Leftovers of an earlier hold must go first: an old "release" would let the next request
    // through at once, and an old "held" would make waitUntilHeld() return too early.
    for (const char* name : {"held", "release", "holding", "held-answer"}) fs::remove(control / name);
    std::ofstream(control / "hold.new") << match << "\n" << (afterBackend ? "after" : "before") << "\n";
    // The rename makes the finished file appear in one step, so the script cannot read half of it.
    fs::rename(control / "hold.new", control / "hold");
}

// The marker stays until the next hold(), so this also gives true for a request that has been
// released since.
bool GitServer::waitUntilHeld(std::chrono::seconds timeout) const {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (!fs::exists(options_.folder / "control" / "held"))
        if (std::chrono::steady_clock::now() > until) return false;
        else std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return true;
}

void GitServer::release() {
    // A hold that no request has taken yet is withdrawn, so later requests are not stopped by it.
    // Removing a file that is not there is no error.
    fs::remove(options_.folder / "control" / "hold");
    std::ofstream(options_.folder / "control" / "release").flush();
}

SilentServer::SilentServer(const TestAuthority& authority, int port) {
    // openssl's test server takes the connection and the request and never answers while its input
    // stays open.
    int input[2];
    // The write end stays open in this process, so the server never reaches the end of its input.
    // Close-on-exec keeps openssl from inheriting the pipe's original descriptors; the copy dup2
    // makes as its standard input stays open.
    if (::pipe2(input, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    for (int attempt = 0; attempt < 5 && pid_ < 0; ++attempt) {
        // A port given by the caller is used again on each attempt; otherwise each attempt picks a
        // new free one.
        port_ = port > 0 ? port : freePort();
        const std::vector<std::string> words{"/usr/bin/openssl", "s_server", "-quiet", "-accept", "127.0.0.1:" + std::to_string(port_), "-cert",
                                             authority.serverCertificate.string(), "-key", authority.serverKey.string()};
        std::vector<char*> argv;
        // execv wants writable strings, and these copies live until the child has started.
        std::vector<std::string> copies = words;
        for (auto& text : copies) argv.push_back(text.data());
        argv.push_back(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::setpgid(0, 0);
            ::dup2(input[0], 0);
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            ::dup2(null, 2);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!accepts(port_) && std::chrono::steady_clock::now() < until) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                // openssl has exited and been reaped; clearing pid_ leads to the next attempt, or
                // to the exception after the last.
                pid_ = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ::close(input[0]);
    // The object now owns the write end, and the destructor closes it.
    input_ = input[1];
    if (pid_ < 0) throw std::runtime_error("the silent server did not start");
}

// The server is killed while its input is still open, so closing the pipe cannot make it act on an
// end of input first.
SilentServer::~SilentServer() {
    if (pid_ > 0) {
        ::kill(-pid_, SIGKILL);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
    if (input_ >= 0) ::close(input_);
}

std::string SilentServer::url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port_) + "/" + path; }

}  // namespace program_support
