#include <ravelin/RepoOperation.h>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "../support/GitSandbox.h"
#include "../support/TempFolder.h"

namespace git_credential_helper_tests {

using namespace ravelin;

// git itself must run the helper named by the value, whatever characters its path holds.
TEST(GitCredentialHelper, GitRunsTheHelperAtAnyPath) {
    testsupport::TempFolder folder("ravelin");
    for (std::string name : {"plain/helper", "with space/it's helper", "dollar$(x)/helper"}) {
        SCOPED_TRACE(name);
        auto script = folder.write(name, "#!/bin/sh\n[ \"$1\" = get ] && printf 'username=u\\npassword=secret\\n'\n");
        ::chmod(script.c_str(), 0755);
        std::string value = GitCredentialHelper::configValue(script.string());
        std::string out = testsupport::git(folder.path(),
                                           "-c credential.helper= -c " +
                                               testsupport::shellQuote("credential.helper=" + value) +
                                               " credential fill",
                                           "protocol=https\nhost=example.com\n\n");
        EXPECT_NE(out.find("password=secret"), std::string::npos) << out;
    }
}

}  // namespace git_credential_helper_tests
