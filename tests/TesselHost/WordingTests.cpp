// What the host tells a person of a failure: the failure itself in words, however deep the layers
// wrapped it, and the next step where there is one.
#include <gtest/gtest.h>

#include <tesselapi/APIRequestError.h>
#include <tesselcore/ProjectAction.h>
#include <tesselcore/Sync/SyncError.h>
#include <tesselhost/Wording.h>
#include <tesselmodel/APIResponseError.h>
#include <tesselmodel/RepoError.h>

namespace wording_tests {

using tessel::APIResponseError;
using tessel::RepoError;
using tesselcore::SyncError;

// Neighbouring rows hold the distinctions to keep. A push refused with "failed to update ref"
// reads as a teammate's earlier upload, while one refused with "pre-receive hook declined" keeps
// the full ref and the server's reason and offers no step. A Git host that is down gets another
// step than a web service that is down.
TEST(Wording, AFailureIsToldByWhatWentWrongWithTheNextStep) {
    // Shared by the first two rows, which wrap it to different depths and expect the same words,
    // and by the full sentence at the end. It carries the whole ref, refs/heads/master, but the
    // words must show just "master".
    const auto rejected = RepoError::referenceNotFastForwardable(fundix::SHA("1196d8b5eee77a44ec90444dcb043d8d6aa7fdb0"), "refs/heads/master");
    struct Case {
        const char* name;
        // Holds the error with its concrete type hidden, so one table can mix a bare
        // APIResponseError with a RepoError that sits inside a SyncError. The functions under test
        // have to find the innermost cause themselves.
        fundix::Error error;
        std::string words;
        std::string step;  // a part of it; "" for none
    };
    // Several words are derived from the error's values: the forty digits of the commit become
    // 1196d8b, and the host and port 8443 of connectionHung join as git.example.org:8443. Errors
    // made without atHost say "the Git host" and leave the name out. In the last row the wrapper
    // adds nothing, and the text of the wrapped error comes through as it is.
    for (const auto& c : std::vector<Case>{
             {"a teammate uploaded first, wrapped by the screen", SyncError(fundix::Error(rejected)), "a teammate uploaded to the branch \"master\" first",
              "\"tessel fetch 'Design Team'\", then \"tessel sync 'Design Team' --download\""},
             {"the same, deeper", SyncError::other(RepoError::error(fundix::Error(rejected))), "a teammate uploaded to the branch \"master\" first",
              "\"tessel fetch 'Design Team'\""},
             {"the loser of two uploads at the same moment, refused by the server's lock of the branch",
              SyncError::other(RepoError::remoteRejected(fundix::SHA("1196d8b5eee77a44ec90444dcb043d8d6aa7fdb0"), "refs/heads/master", "failed to update ref")),
              "a teammate uploaded to the branch \"master\" first", "\"tessel fetch 'Design Team'\", then \"tessel sync 'Design Team' --download\""},
             {"a refusal of the server's own keeps its reason",
              SyncError::other(RepoError::remoteRejected(fundix::SHA("1196d8b5eee77a44ec90444dcb043d8d6aa7fdb0"), "refs/heads/master", "pre-receive hook declined")),
              "the server refused the upload to \"refs/heads/master\" (pre-receive hook declined)", ""},
             {"a service that is down", SyncError::other(tesselapi::TransferError(7 /* could not connect */, "Couldn't connect to server")),
              "the web service cannot be reached (Couldn't connect to server)", "Check the network connection"},
             {"a wrong password", APIResponseError::invalidPassword(), "Invalid email or password.", ""},
             {"a refused refresh token reads as its message", APIResponseError::invalidRefreshToken(), "Invalid refresh token", ""},
             {"a sign-in that ran out", APIResponseError::unauthorized(), "your sign-in has run out or was withdrawn", "\"tessel login\""},
             {"the repository refused git's sign-in", SyncError(fundix::Error(RepoError(RepoError::Names::authError))),
              "the Git host did not accept your token", "\"tessel login\""},
             {"a Git host whose certificate nothing trusts", SyncError(fundix::Error(RepoError(RepoError::Names::invalidServerCertificate))),
              "the Git host's certificate is not trusted", "\"caFile\""},
             {"a Git host that refuses access", fundix::Error(RepoError(RepoError::Names::insufficientRights)),
              "the Git host refused access to the project's repository", "Ask the project's owner"},
             {"a Git host that is down is no matter of the service's address", fundix::Error(RepoError(RepoError::Names::unableToAccess)),
              "the Git host cannot be reached", "that the Git host is up"},
             {"the same, named", SyncError(fundix::Error(RepoError::atHost(RepoError::Names::invalidCredentials, "git.example.org"))),
              "the Git host git.example.org did not accept your token", "\"tessel login\""},
             {"a named Git host whose certificate nothing trusts",
              SyncError(fundix::Error(RepoError::atHost(RepoError::Names::invalidServerCertificate, "git.example.org:8443"))),
              "the certificate of the Git host git.example.org:8443 is not trusted", "\"caFile\""},
             {"a named Git host that refuses access", fundix::Error(RepoError::atHost(RepoError::Names::insufficientRights, "git.example.org")),
              "the Git host git.example.org refused access to the project's repository", "Ask the project's owner"},
             {"a named Git host that is down", fundix::Error(RepoError::atHost(RepoError::Names::unableToAccess, "git.example.org")),
              "the Git host git.example.org cannot be reached", "that the Git host is up"},
             {"a Git host that stalled", fundix::Error(RepoError::connectionHung("git.example.org", 8443)),
              "the Git host git.example.org:8443 stopped answering", "that the Git host is up"},
             {"documents changed on both sides", SyncError::conflict({"Home.sketch", "About.sketch"}),
              "Home.sketch and About.sketch are changed on both sides", "\"tessel resolve 'Design Team' PATH\""},
             {"a history the server rewrote", SyncError(fundix::Error(RepoError::destinationUnreachable(fundix::SHA("1196d8b5eee77a44ec90444dcb043d8d6aa7fdb0")))),
              "the commit 1196d8b is no longer in the branch's history on the server, which was rewritten", "\"tessel fetch 'Design Team'\", which takes"},
             {"a project's own error", tesselcore::ProjectError::other(fundix::Error(RepoError(RepoError::Names::repoLocked))),
              "another program is working in the project's repository", "Try again"},
             {"an error without words of the host's keeps its own", SyncError::other(tesselapi::APIRequestError::invalidData()), "Invalid data", ""},
         }) {
        // The expectations below don't stop the loop, so several rows can fail in one run; the
        // trace puts the row's name beside each failure.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(tesselhost::inWords(c.error), c.words);
        // The project name has a space, so the commands in the expected steps put it in single
        // quotes. Without them a shell would read Design and Team as two arguments.
        const auto step = tesselhost::nextStep(c.error, "Design Team");
        // An empty step needs its own comparison: find("") returns 0 on any string, so the search
        // below would pass even if a hint were given where none belongs.
        if (c.step.empty()) {
            EXPECT_EQ(step, "");
        } else {
            // The rows hold a fragment, so the sentence around a command can be reworded without
            // touching the table. The whole step is printed on failure, as the fragment alone
            // would not show what came instead.
            EXPECT_NE(step.find(c.step), std::string::npos) << step;
        }
    }
    // Pins the complete sentence, which the fragments above leave open: the subject, "failed:",
    // the same words inWords gives, a full stop, then the step. Demo has no space and so stands
    // unquoted in both commands, unlike 'Design Team'.
    EXPECT_EQ(tesselhost::failureText("The upload of Demo", SyncError(fundix::Error(rejected)), "Demo"),
              "The upload of Demo failed: a teammate uploaded to the branch \"master\" first. Run \"tessel fetch Demo\", then \"tessel sync "
              "Demo --download\" for your teammate's changes (and \"tessel resolve\" for a document you both changed), and upload again.");
}

}  // namespace wording_tests
