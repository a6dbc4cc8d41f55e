// Every key set and kind name of the model in one table: its texts in case order, a case only from
// its exact text, no integer form, all cases listed where the record asks for them; and the keys the
// coders write are exactly the set's.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <fundix/AnyCodable.h>
#include <fundix/CaseTexts.h>
#include <fundix/PlatformError.h>
#include <tesselmodel/APIResponseError.h>
#include <tesselmodel/ActiveBranch.h>
#include <tesselmodel/CommitDiff.h>
#include <tesselmodel/ConfigResponse.h>
#include <tesselmodel/DiffError.h>
#include <tesselmodel/DocumentDiff.h>
#include <tesselmodel/FileStateError.h>
#include <tesselmodel/FileStateModel.h>
#include <tesselmodel/Loadable.h>
#include <tesselmodel/MergeModification.h>
#include <tesselmodel/ModificationRef.h>
#include <tesselmodel/Proxy.h>
#include <tesselmodel/RefName.h>
#include <tesselmodel/RepoError.h>
#include <tesselmodel/SketchMergeError.h>
#include <tesselmodel/TesselState.h>
#include <tesselmodel/Token.h>

#include "ModelTestSupport.h"

namespace key_set_tests {

using namespace tessel;
using fundix::Json;
using modeltest::json;
using Texts = std::vector<std::string_view>;

// Holds for the enumerations that fundix::allCases accepts. observe uses it to compile the listing
// check only for those, and the tables then state for each set whether it should be listed.
template <class E>
concept Listed = requires { fundix::allCases<E>(); };

// What a set shows of itself, whatever its enumeration.
struct Observed {
    // The texts in the order of the enumerators' values, to be compared as a whole with a row's
    // expected texts.
    Texts texts;
    std::vector<std::string> strays;  // texts that build a case they are not the text of, or none
    bool listed = false;
};

// Besides the texts given, each text with a blank added, its last letter dropped or its first letter's
// case changed (where that is not another text of the set), and the empty text must build no case.
template <class E>
Observed observe(std::vector<std::string> nearMisses) {
    // Gathers the findings in a value instead of raising test failures here, so that the test can
    // report them under the name of the set they belong to.
    Observed o;
    const auto& table = fundix::caseTextTable<E>.texts;
    // The empty text goes in first and so is tried for every set, whatever its cases.
    std::vector<std::string> derived{""};
    for (std::size_t i = 0; i < table.size(); ++i) {
        // The index serves as the enumerator's value, so the enumerators have to count up from 0
        // without gaps, in the same order as the table. A case inserted in the enumeration but not
        // at the same place in the table shifts all the texts after it.
        const auto c = static_cast<E>(i);
        o.texts.push_back(fundix::stringValue(c));
        // The way back from text to case must end at the same case. If two cases shared a text, at
        // least one of them would fail here.
        if (fundix::caseOfText<E>(fundix::rawValue(c)) != c) o.strays.push_back("own text of case " + std::to_string(i));
        // Checks both directions: no case may give an integer, and no integer from the range of
        // the table may give a case.
        if (fundix::intValue(c) || fundix::caseOfInt<E>(static_cast<int>(i))) o.strays.push_back("integer " + std::to_string(i));
        std::string text(table[i]);
        // For the text "tag" the three variants are "tag ", "ta" and "Tag". They catch a lookup
        // that trims, accepts a beginning or ignores letter case.
        derived.push_back(text + " ");
        derived.push_back(text.substr(0, text.size() - 1));
        // The character functions are undefined for negative values, which a plain char can have,
        // hence the cast. A first character that is not a letter comes back unchanged, and the
        // filter below then drops the variant.
        const auto first = static_cast<unsigned char>(text[0]);
        text[0] = static_cast<char>(std::isupper(first) ? std::tolower(first) : std::toupper(first));
        derived.push_back(text);
    }
    // A variant can be a text of the set in its own right: "users" without its last letter is
    // "user", and "errors" becomes "error". Those are left out, since they rightly build a case.
    // The near misses passed in by the caller are not filtered, so naming a real text there shows
    // up as a stray.
    for (auto& text : derived)
        if (std::find(table.begin(), table.end(), text) == table.end()) nearMisses.push_back(std::move(text));
    for (const auto& text : nearMisses)
        if (fundix::caseOfText<E>(text)) o.strays.push_back(text);
    // The condition has to be decided at compile time, because allCases would not compile for a
    // set that is not listed. For such a set, listed stays false.
    if constexpr (Listed<E>) {
        o.listed = true;
        const auto cases = fundix::allCases<E>();
        // Compares each listed case with the enumerator of its position, so a list in another
        // order than the enumeration is reported with the index.
        for (std::size_t i = 0; i < cases.size(); ++i)
            if (cases[i] != static_cast<E>(i)) o.strays.push_back("allCases out of order at " + std::to_string(i));
    }
    return o;
}

// Puts what observe found beside what is expected. The expected texts are spelled out by hand
// rather than taken from the table under test, so a changed text in the table cannot confirm
// itself.
struct KeySetRow {
    const char* name;
    Observed observed;
    Texts texts;  // as the record's coding names them, in case order
    // Whether allCases is expected to exist for the set; a set that gains or loses its listing
    // must be changed here too.
    bool listed;
};

TEST(KeySets, TextsInCaseOrderBuiltOnlyFromTheirExactText) {
    using BSE = BranchSwitchError;
    using Info = _DocumentDiff::Info;
    using Migration = FileFormatMigrationInDiff;
    // The near misses are chosen per set. Many are plausible names for a key that is written
    // differently, such as "uploadedPtrs" for "uptrs" or "uploadedMerge" for "merge". Others are
    // alternative spellings: the text is "uncommitedChanges", and the form with a double t must
    // build nothing. To add a case, put its text at the enumerator's place in the row, not simply
    // at the end.
    const KeySetRow rows[] = {
        {"TesselState", observe<TesselState::CodingKeys>({"fileState"}),
         {"user", "users", "projects", "branches", "files", "fileStates"}, true},
        {"_File", observe<_File::CodingKeys>({"hasRemoteModifications", "uploadedPtrs", "file"}),
         {"id", "branchId", "local", "head", "origin", "modified", "uptrs", "autoget"}, true},
        {"_Branch", observe<_Branch::CodingKeys>({"uploadedMerge"}),
         {"id", "projectId", "name", "displayName", "discussionId", "remoteId", "isRemoved", "fileIds", "head", "origin",
          "merge", "stashDir"},
         true},
        {"_Project", observe<_Project::CodingKeys>({"folderURL", "problem"}),
         {"id", "remoteId", "userId", "provider", "repo", "url", "bookmark", "name", "branches", "mainBranch", "branch",
          "user", "owner", "createdAt", "updatedAt", "webURL", "relativeWebURL", "htmlURL", "privilege", "problems",
          "lastFetch", "fetchError", "fetchFailures", "uploadComment", "isFavorited", "project", "anonymizedUpload"},
         true},
        {"_User", observe<_User::CodingKeys>({"sloUrl"}), {"id", "account", "sloURL", "canCreatePersonalProjects"}, true},
        {"AddBranchOptions.Name", observe<AddBranchOptions::Name>({"fromTag"}), {"fromBranch", "fromCommit"}, false},
        {"AddBranchOptions.CodingKeys", observe<AddBranchOptions::CodingKeys>({"args"}), {"name", "arg"}, false},
        {"ActiveBranch.CodingKeys", observe<ActiveBranch::CodingKeys>({"option"}), {"from", "to", "options"}, true},
        {"BranchSwitchError.Name", observe<BSE::Name>({"uncommittedChanges"}),
         {"notSet", "processing", "stashConflicts", "alreadySwitching", "uncommitedChanges", "removedRemotely",
          "modifiedDocuments", "other", "decodingError", "couldntCreateTempDir", "stashBookmarkResolveFailed"},
         false},
        {"BranchSwitchError.CodingKeys", observe<BSE::CodingKeys>({"underlying"}), {"name", "path", "paths", "text", "error"}, false},
        {"RefName.Name", observe<RefName::Name>({"head", "heads"}), {"branch", "tag"}, false},
        {"RepoError.CodingKeys", observe<RepoError::CodingKeys>({"arg4", "arg0", "$type"}), {"name", "arg1", "arg2", "arg3"}, false},
        {"RepoError.Names", observe<RepoError::Names>({"uncommittedChanges", "unexpectedEof", "RepoLocked"}),
         {"invalidState", "repoNotFound", "branchNotFound", "commonParentNotFound", "noRemotes", "notCommit", "noTree",
          "fileNotFound", "fileAlreadyExists", "refNotFound", "signatureFailed", "timeout", "invalidCredentials",
          "insufficientRights", "unableToAccess", "error", "errors", "notFound", "exists", "branchExists", "ambiguous",
          "bufferTooShort", "destinationUnreachable", "bareRepo", "branchUnborn", "mergeInProgress",
          "referenceNotFastForwardable", "invalidRefSpec", "checkoutConflict", "repoLocked", "referenceModified",
          "authError", "invalidServerCertificate", "alreadyApplied", "peelNotPossible", "unexpectedEOF",
          "invalidOperation", "uncommitedChanges", "operationNotValidForDirectory", "mergeConflict", "repoCorrupted",
          "sidebandError", "trailerError", "unresolvedFileId", "connectionHung", "unexpectedPushRefspec",
          "invalidObjectRef", "remoteRejected"},
         false},
        {"ModificationRef.Name", observe<ModificationRef::Name>({"addLocal", "update"}), {"remove", "add"}, false},
        {"MergeModificationRef.Name", observe<MergeModificationRef::Name>({"deleted", "D"}), {"d", "a", "m", "r"}, false},
        {"FileStateError.Name", observe<FileStateError::Name>({"fileInfo", "diff"}), {"fileInfoError", "diffError", "other"}, false},
        {"FileStateError.CodingKeys", observe<FileStateError::CodingKeys>({"arg"}), {"name", "error"}, false},
        {"FileStateModel.CodingKeys", observe<FileStateModel::CodingKeys>({"fileStates", "loadingDiffs"}),
         {"diffStateCache", "conflictStateCache", "fileInfoCache"}, false},
        {"SketchMergeError.CodingKeys", observe<SketchMergeError::CodingKeys>({"filenames", "exitCode"}),
         {"command", "args", "code", "message", "url", "fileNames"}, false},
        {"Proxy.CodingKeys", observe<Proxy::CodingKeys>({"password"}), {"url", "credentials"}, false},
        {"Proxy.Credentials.CodingKeys", observe<Proxy::Credentials::CodingKeys>({"user"}), {"username", "password"}, false},
        {"Loadable.CodingKeys", observe<FileStateLoadable::CodingKeys>({"loading"}), {"value", "error"}, false},
        {"DiffError.Name", observe<DiffError::Name>({"fileMissing"}),
         {"versionMismatch", "fileDoesNotExist", "fileModified", "broken", "duplicatedLayers", "other"}, false},
        {"DiffError.CodingKeys", observe<DiffError::CodingKeys>({"arg1", "arg3"}), {"name", "error", "arg", "arg2"}, false},
        {"_DocumentDiff.Info.Name", observe<Info::Name>({"plain"}), {"none", "info", "migrated"}, false},
        {"_DocumentDiff.Info.CodingKeys", observe<Info::CodingKeys>({"revision"}), {"name", "info", "rev", "from", "to"}, false},
        {"RootCodingKeys", observe<Migration::RootCodingKeys>({"fromFormat"}), {"from", "to"}, false},
        {"FormatCodingKeys", observe<Migration::FormatCodingKeys>({"appVersion", "appBuild", "build"}),
         {"sketchVersion", "sketchBuild", "formatVersion"}, false},
        {"APIResponseError.CodingKeys", observe<APIResponseError::CodingKeys>({"descr", "description"}),
         {"status", "code", "message", "error", "error_description", "data"}, false},
        {"Token.CodingKeys", observe<Token::CodingKeys>({"expiredAt", "accessToken"}), {"token", "expirationDate"}, false},
        {"Account.CodingKeys", observe<Account::CodingKeys>({"name", "ID"}), {"id", "email", "displayName", "avatar", "profiles"}, true},
        {"UserProfile.CodingKeys", observe<UserProfile::CodingKeys>({"displayName"}), {"email", "name", "username"}, false},
        {"MergeModificationRef.CodingKeys", observe<MergeModificationRef::CodingKeys>({"name", "N"}), {"n", "ptr", "path"}, false},
        {"MergeModificationChangeSet.CodingKeys", observe<MergeModificationChangeSet::CodingKeys>({"targetParents", "originalFiles"}),
         {"source", "originalSourceFiles", "sourceParent", "target", "originalTargetFiles", "targetParent"}, false},
        {"ProviderConfig.CodingKeys", observe<ProviderConfig::CodingKeys>({"azure", "local"}),
         {"tessel", "bitbucket", "bbserver", "github", "vsts", "githubenterprise", "gitlab", "gitlabonprem"}, false},
        {"_DiffResponse.CodingKeys", observe<_DiffResponse::CodingKeys>({"error", "aHash"}),
         {"repository", "a", "b", "createdAt", "updatedAt", "status", "storagePrefix", "designs", "id", "aCommit", "bCommit"},
         false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.observed.texts, row.texts);
        // Comparing with an empty list instead of asking for emptiness makes a failure print the
        // offending texts.
        EXPECT_EQ(row.observed.strays, std::vector<std::string>{});
        EXPECT_EQ(row.observed.listed, row.listed);
    }
    // The description shows the text "merge" and not the enumerator's name uploadedMerge, and
    // gives the absent integer form as nil.
    EXPECT_EQ(fundix::keyDescription(_Branch::CodingKeys::uploadedMerge), R"(CodingKeys(stringValue: "merge", intValue: nil))");
}

// The kind names coded on their own are the bare text; another text is corrupted data.
TEST(KeySets, KindNamesAreCodedAsTheirBareText) {
    EXPECT_EQ(fundix::toJson(RefName::Name::tag), Json("tag"));
    EXPECT_EQ(fundix::fromJson<RefName::Name>(Json("branch")), RefName::Name::branch);
    EXPECT_EQ(fundix::toJson(FileStateError::Name::diffError), Json("diffError"));
    EXPECT_EQ(fundix::fromJson<FileStateError::Name>(Json("other")), FileStateError::Name::other);
    EXPECT_EQ(fundix::toJson(DiffError::Name::duplicatedLayers), Json("duplicatedLayers"));
    EXPECT_EQ(fundix::fromJson<DiffError::Name>(Json("fileModified")), DiffError::Name::fileModified);
    // The coded text keeps the spelling with a single t; the usual spelling is rejected as
    // corrupted data further down.
    EXPECT_EQ(fundix::toJson(RepoError::Names::uncommitedChanges), Json("uncommitedChanges"));
    EXPECT_EQ(fundix::fromJson<RepoError::Names>(Json("unexpectedEOF")), RepoError::Names::unexpectedEOF);
    EXPECT_EQ(fundix::toJson(ModificationRef::Name::add), Json("add"));
    // Text and enumerator differ here: the single letter "m" stands for modified.
    EXPECT_EQ(fundix::fromJson<MergeModificationRef::Name>(Json("m")), MergeModificationRef::Name::modified);
    using Kind = fundix::DecodingError::Kind;
    EXPECT_EQ(modeltest::decodingFailure<RefName::Name>(R"("Branch")"), Kind::dataCorrupted);
    EXPECT_EQ(modeltest::decodingFailure<RepoError::Names>(R"("uncommittedChanges")"), Kind::dataCorrupted);
    EXPECT_EQ(modeltest::decodingFailure<ModificationRef::Name>(R"("addLocal")"), Kind::dataCorrupted);
    EXPECT_EQ(modeltest::decodingFailure<MergeModificationRef::Name>(R"("D")"), Kind::dataCorrupted);
    EXPECT_EQ(modeltest::decodingFailure<FileStateError::Name>(R"("diff")"), Kind::dataCorrupted);
    // A value that is not a string fails by its type, before any text is looked up, and so gives
    // another kind of error than an unknown text.
    EXPECT_EQ(modeltest::decodingFailure<DiffError::Name>(R"(3)"), Kind::typeMismatch);
}

// Takes the texts straight from the table, since the first test has already compared that table
// with the spelled out lists. The result keeps the order of the cases, which check needs for its
// index comparison.
template <class E>
Texts textsOf() {
    const auto& table = fundix::caseTextTable<E>.texts;
    return {table.begin(), table.end()};
}

// Lists the keys of the top level only, in the order in which the object yields them. The marker
// of the runtime type coder is left out: it belongs to no key set and would otherwise be reported
// as foreign.
std::vector<std::string> keysOf(const Json& object) {
    std::vector<std::string> keys;
    for (auto it = object.begin(); it != object.end(); ++it)
        if (it.key() != fundix::RuntimeTypeCoder::markerKey) keys.push_back(it.key());
    return keys;
}

// Pairs a key set with samples of what its coder writes. One value is often not enough, as the
// kinds of an error or reference use different keys, so a row may hold several.
struct CoderRow {
    const char* name;
    Texts texts;                // the set
    std::vector<Json> written;  // what the coder writes for values that together use every key
    // Turned off for a coder that writes its keys in another order than the set; the checks for
    // foreign and unused keys still apply.
    bool inOrder = true;        // whether each value's keys follow the set's order
};

// Whether every value writes only keys of the set, in the set's order where asked, and the values
// together write each key of the set.
std::string check(const CoderRow& row) {
    // Collects the keys over all values of the row, as it is their union that has to cover the
    // set. The problems are gathered into one text, and an empty text means that the row is in
    // order.
    std::set<std::string> used;
    std::string problems;
    for (const auto& value : row.written) {
        // Starts again at 0 for each value, because the order is a matter within one object and
        // not between the samples.
        std::size_t last = 0;
        for (const auto& key : keysOf(value)) {
            auto at = std::find(row.texts.begin(), row.texts.end(), key);
            if (at == row.texts.end()) {
                problems += "foreign key " + key + "; ";
                // A foreign key has no index in the set, so it must neither move the position
                // reached nor count as used.
                continue;
            }
            auto index = static_cast<std::size_t>(at - row.texts.begin());
            // Gaps are fine, steps back are not. In the set name, path, paths, text, error, a
            // value with name and error gives the indexes 0 and 4 and passes, while error before
            // name gives 4 and then 0 and reports name.
            if (row.inOrder && index < last) problems += "out of order " + key + "; ";
            last = index;
            used.insert(key);
        }
    }
    // A key left over here means either that the coder never writes it or that the samples of the
    // row do not bring it out. A new key in a set therefore needs a sample that uses it.
    for (auto text : row.texts)
        if (!used.count(std::string(text))) problems += "unused key " + std::string(text) + "; ";
    return problems;
}

// Leaves the compatibility version empty and fixes the app version, so the samples vary only in
// version and build.
FileInfo sketchInfo(std::int64_t version, std::optional<std::int64_t> build) {
    return FileInfo{BundleId::sketch(), version, std::nullopt, "97", build};
}

// Supplies a revision where a sample needs one but its content plays no part, as only the keys of
// the outer object are checked.
ResolvedFileRevision someRevision() {
    return ResolvedFileRevision::remote(RepoFilePtr{fundix::FilePath("a.sketch"), fundix::SHA("abc"), std::nullopt, std::nullopt});
}

TEST(KeySets, CodersWriteExactlyTheSetsKeys) {
    using Info = _DocumentDiff::Info;
    // The parse result is dereferenced without a check, which relies on this constant being a well
    // formed URL.
    const auto url = *fundix::URL::parse("https://example.com/");
    const fundix::Error platform(fundix::PlatformError("D", 1));
    const RepoFilePtr ptr{fundix::FilePath("a.sketch"), fundix::SHA("abc"), std::nullopt, std::nullopt};

    // Only the user is set. The row has this single value and asks for every key of the set, so
    // the other members have to be written even though nothing was put into them.
    TesselState state;
    state.user = UserId("U");
    // This and the next two records are decoded first and then written again, which spares
    // building them member by member. Here local and origin are null, yet the row expects their
    // keys, so the coder has to write them as null instead of leaving them out.
    const auto file = json(R"({"id":"F","branchId":"B","local":null,"head":{"path":"a.sketch","revision":"1"},"origin":null,
        "modified":true,"uptrs":["abc","x/a.sketch"],"autoget":true})");
    // Gives a value for each of the twelve keys, since this one record has to cover the whole set.
    // The head is a bare hash while the origin is a full commit object.
    const auto branch = json(R"({"id":"B","projectId":"P","name":"main","displayName":"Main","discussionId":"d","remoteId":"r",
        "isRemoved":true,"fileIds":["F1"],"head":"abc",
        "origin":{"hash":"abc","parents":[],"message":"m","author":{},"date":0,"remoteId":null},
        "merge":"def","stashDir":"file:///tmp/stash/"})");
    // Again a single record for the whole set: all 27 keys have a value. A key added to
    // _Project::CodingKeys must be added here as well, or the row reports it as unused.
    const auto project = json(R"({"id":"P","remoteId":"R","userId":"U","provider":"vsts","repo":"repo","url":"file:///p/",
        "bookmark":{"fileID":1,"volumeID":2,"originalPath":"/p"},"name":"N","branches":{"main":"B1"},
        "mainBranch":"","branch":"B1","user":{"id":"u","name":"U","email":"e","type":"user"},
        "owner":{"username":"o","type":"team","name":"O"},"createdAt":12.5,"updatedAt":99,"webURL":"https://w/p",
        "relativeWebURL":"https://w/r","htmlURL":"https://w/h","privilege":"owner","problems":18,"lastFetch":99,
        "fetchError":{"kind":"inet","descr":"offline"},"fetchFailures":3,"uploadComment":"c","isFavorited":false,
        "project":{"name":"pp","id":"7"},"anonymizedUpload":true})");
    const Account account{UserId("u"), "e", "N", url, Profiles{}};
    ProviderConfig providers;
    // Fills one field per provider, so that each key of ProviderConfig has an item behind it. The
    // switch has no default, which lets a compiler that warns about unhandled enumerators point
    // here when a provider is added. The order of the loop has no influence on the order of the
    // keys, because it only assigns fields.
    for (auto provider : allVCSProviders) {
        const ProviderConfigItem item{true, "n", "v"};
        switch (provider) {
            case VCSProvider::tessel: providers.tessel = item; break;
            case VCSProvider::bitbucket: providers.bitbucket = item; break;
            case VCSProvider::bbserver: providers.bbserver = item; break;
            case VCSProvider::github: providers.github = item; break;
            case VCSProvider::githubenterprise: providers.githubenterprise = item; break;
            case VCSProvider::azure: providers.azure = item; break;
            case VCSProvider::gitlab: providers.gitlab = item; break;
            case VCSProvider::gitlabonprem: providers.gitlabonprem = item; break;
        }
    }
    using ErrorLoadable = Loadable<int, FileStateError>;
    // One written migration serves two rows: the object itself for the outer keys, and its from
    // and to parts for the keys of a format. Both sides have a build, 7 and 9, so sketchBuild has
    // a value to write.
    const auto migration = fundix::toJson(FileFormatMigrationInDiff{sketchInfo(100, 7), sketchInfo(130, 9)});

    // Rows with several values combine kinds that use different keys. For DiffError, a version
    // mismatch brings arg and arg2 and the other kind brings error. Proxy names its one expected
    // key by hand, because the full set also holds credentials, which would count as unused. The
    // Token sample has no expiration date, but its key is still required.
    const CoderRow rows[] = {
        {"TesselState", textsOf<TesselState::CodingKeys>(), {fundix::toJson(state)}},
        {"_File", textsOf<_File::CodingKeys>(), {fundix::toJson(fundix::fromJson<_File>(file))}},
        {"_Branch", textsOf<_Branch::CodingKeys>(), {fundix::toJson(fundix::fromJson<_Branch>(branch))}},
        {"_Project", textsOf<_Project::CodingKeys>(), {fundix::toJson(fundix::fromJson<_Project>(project))}},
        {"_User", textsOf<_User::CodingKeys>(), {fundix::toJson(makeUser(UserId("U"), account, url, false))}},
        {"AddBranchOptions", textsOf<AddBranchOptions::CodingKeys>(),
         {fundix::toJson(AddBranchOptions{AddBranchOptions::FromBranch{"main"}}),
          fundix::toJson(AddBranchOptions{AddBranchOptions::FromCommit{fundix::SHA("abc")}})}},
        {"ActiveBranch", textsOf<ActiveBranch::CodingKeys>(),
         {fundix::toJson(ActiveBranch::switching(BranchId("A"), BranchId("B"), BranchSwitchOptions::stashChanges))}},
        {"BranchSwitchError", textsOf<BranchSwitchError::CodingKeys>(),
         {fundix::toJson(BranchSwitchError::processing({fundix::FilePath("a")})), fundix::toJson(BranchSwitchError::other("t")),
          fundix::toJson(BranchSwitchError::stashBookmarkResolveFailed(fundix::FilePath("a"), platform))}},
        {"RepoError", textsOf<RepoError::CodingKeys>(),
         {fundix::toJson(RepoError::signatureFailed("n", "e", fundix::Date(1.0)))}},
        {"FileStateError", textsOf<FileStateError::CodingKeys>(), {fundix::toJson(FileStateError::diff(DiffError::broken()))}},
        {"FileStateModel", textsOf<FileStateModel::CodingKeys>(), {fundix::toJson(FileStateModel{})}},
        {"SketchMergeError", textsOf<SketchMergeError::CodingKeys>(),
         {fundix::toJson(SketchMergeError("diff", std::vector<std::string>{"-ff"}, 1, "m", url, {"a"}))}},
        // Credentials stay in the keychain: a proxy is written without them.
        {"Proxy", {"url"}, {fundix::toJson(Proxy(url, Proxy::Credentials{"ann", "hunter2"}))}},
        {"Loadable", textsOf<LoadableKey>(),
         {fundix::toJson(ErrorLoadable::success(1)), fundix::toJson(ErrorLoadable::failure(FileStateError::diff(DiffError::broken())))}},
        {"DiffError", textsOf<DiffError::CodingKeys>(),
         {fundix::toJson(DiffError::versionMismatch(std::nullopt, std::nullopt)), fundix::toJson(DiffError::other(platform))}},
        // A migrated side writes its formats before the revision.
        {"_DocumentDiff.Info", textsOf<Info::CodingKeys>(),
         {fundix::toJson(Info::plain(sketchInfo(130, std::nullopt), someRevision())),
          fundix::toJson(Info::migrated(sketchInfo(100, std::nullopt), sketchInfo(130, std::nullopt), someRevision()))},
         false},
        {"RootCodingKeys", textsOf<FileFormatMigrationInDiff::RootCodingKeys>(), {migration}},
        {"FormatCodingKeys", textsOf<FileFormatMigrationInDiff::FormatCodingKeys>(), {migration["from"], migration["to"]}},
        {"Token", textsOf<Token::CodingKeys>(), {fundix::toJson(Token("t", std::nullopt))}},
        {"Account", textsOf<Account::CodingKeys>(), {fundix::toJson(account)}},
        {"UserProfile", textsOf<UserProfile::CodingKeys>(), {fundix::toJson(UserProfile{"e", "n", Username("u")})}},
        {"MergeModificationRef", textsOf<MergeModificationRef::CodingKeys>(),
         {fundix::toJson(MergeModificationRef::modified(ptr)), fundix::toJson(MergeModificationRef::deleted(fundix::FilePath("a")))}},
        {"ProviderConfig", textsOf<ProviderConfig::CodingKeys>(), {fundix::toJson(providers)}},
        {"MergeModificationChangeSet", textsOf<MergeModificationChangeSet::CodingKeys>(),
         {fundix::toJson(MergeModificationChangeSet({{FileId("F"), MergeModificationRef::modified(ptr)}}, {{FileId("F"), fundix::FilePath("a")}},
                                                    fundix::SHA("abc"), {}, {}, fundix::SHA("def")))}},
    };
    // check returns all problems of a row in one text, so a single failure shows everything that
    // is wrong with that coder.
    for (const auto& row : rows) EXPECT_EQ(check(row), "") << row.name;
}

// The sets that are only read: every key of the set reaches its field, the renamed ones included.
TEST(KeySets, DecodersReadTheSetsKeys) {
    // The record holds both "error_description" and "descr" with different values. Reading "d"
    // shows that descr() is filled from the former and that the key named like the accessor is
    // ignored.
    auto error = fundix::fromJson<APIResponseError>(json(
        R"({"status":400,"code":"c","message":"m","error":"invalid_grant","error_description":"d","data":"x","descr":"no"})"));
    EXPECT_EQ(error.descr(), "d");
    EXPECT_EQ(error.data(), "x");
    // The text "invalid_grant" does not stay a plain string: it arrives as a value that can be
    // asked what it stands for.
    EXPECT_TRUE(error.error()->isInvalidGrant());

    // Reading credentials is checked here on its own, as the proxy sample in the writing test
    // comes out without them.
    auto credentials = fundix::fromJson<Proxy::Credentials>(json(R"({"username":"ann","password":"p"})"));
    EXPECT_EQ(credentials.username, "ann");
    EXPECT_EQ(credentials.password, "p");

    // The two sides have different hashes, "aa" and "bb", so a decoder that mixed up a with b, or
    // one commit with the other, would be noticed.
    auto response = fundix::fromJson<_DiffResponse>(json(R"({"repository":"r","a":"aa","b":"bb","createdAt":"c",
        "updatedAt":"u","status":"ready","storagePrefix":"s","designs":[],"id":"i",
        "aCommit":{"hash":"aa","date":"d","message":"m","author":{}},"bCommit":{"hash":"bb","date":"d","message":"m","author":{}}})"));
    EXPECT_EQ(response.a, fundix::SHA("aa"));
    // Both commits are optional; the assertion ends the test before an absent one could be
    // dereferenced.
    ASSERT_TRUE(response.aCommit && response.bCommit);
    EXPECT_EQ(response.bCommit->hash, fundix::SHA("bb"));
}

}  // namespace key_set_tests
