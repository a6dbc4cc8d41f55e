/*
 * Checks how URLs are parsed, normalized, joined, resolved and queried, and how file URLs act on
 * the disk. Many checks compare the canonical text, so they depend on the first test's rule that
 * equal URLs have one spelling. Path functions take plain text and do the escaping themselves,
 * while URL::parse expects text that may already be escaped. Only the disk test writes files,
 * inside a folder of its own.
 */
#include <fundix/PlatformError.h>
#include <fundix/URL.h>
#include <fundix/URLReference.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace url_tests {

using namespace fundix;

namespace {
// Throws on text that does not parse, so a mistyped test URL fails its test instead of
// dereferencing an empty optional.
URL url(std::string_view text) {
    auto u = URL::parse(text);
    if (!u) throw std::runtime_error("unparsable test URL " + std::string(text));
    return *u;
}
}  // namespace

TEST(URL, ParsesIntoComponentsWithOneCanonicalText) {
    struct Case {
        std::string text;
        std::string canonical;
        std::string scheme, host;
        std::optional<int> port;
        std::string path;
    };
    // The first row shows most rules at once: scheme and host become lower case, the default port
    // 443 is dropped, escapes get upper-case digits and the space is escaped. path() is decoded,
    // so there %2F can no longer be told from a real slash. An IPv6 host loses its brackets in
    // host() but keeps them in the text.
    const Case cases[] = {
        {"HTTPS://Example.COM:443/a%2fb/c d?x=1#top", "https://example.com/a%2Fb/c%20d?x=1#top", "https", "example.com", {}, "/a/b/c d"},
        {"http://host:8080", "http://host:8080/", "http", "host", 8080, "/"},
        {"http://user@[::1]:81/p", "http://user@[::1]:81/p", "http", "::1", 81, "/p"},
        {"file:///Users/me/My%20Docs/", "file:///Users/me/My%20Docs/", "file", "", {}, "/Users/me/My Docs"},
        {"file://localhost/tmp/x", "file:///tmp/x", "file", "", {}, "/tmp/x"},
        {"file:/tmp/x", "file:///tmp/x", "file", "", {}, "/tmp/x"},
        {"https://h/caf\xC3\xA9", "https://h/caf%C3%A9", "https", "h", {}, "/caf\xC3\xA9"},
    };
    for (const Case& c : cases) {
        URL u = url(c.text);
        EXPECT_EQ(u.absoluteString(), c.canonical) << c.text;
        EXPECT_EQ(u.scheme(), c.scheme) << c.text;
        EXPECT_EQ(u.host(), c.host) << c.text;
        EXPECT_EQ(u.port(), c.port) << c.text;
        EXPECT_EQ(u.path(), c.path) << c.text;
        EXPECT_EQ(url(u.absoluteString()), u) << "canonical text reads back: " << c.text;
    }
    // Among the refused are an http URL without a host, a port above 65535 or not numeric, a
    // scheme that starts with a digit, a space in the host, and a file URL whose path is not
    // absolute.
    for (const char* bad : {"", "no scheme", "http:/nohost", "https://", "http://h:99999/", "http://h:x/", "1http://h/",
                            "http://a b/", "file:relative"})
        EXPECT_FALSE(URL::parse(bad)) << bad;
}

TEST(URL, FileURLsAndPathOperations) {
    URL doc = URL::fileURL("/Users/me/a b/Doc.sketch");
    EXPECT_EQ(doc.absoluteString(), "file:///Users/me/a%20b/Doc.sketch");
    EXPECT_EQ(doc.lastPathComponent(), "Doc.sketch");
    EXPECT_EQ(doc.pathExtension(), "sketch");
    EXPECT_EQ(doc.filePath(), FilePath("/Users/me/a b/Doc.sketch"));
    EXPECT_EQ(doc.pathComponents(), (std::vector<std::string>{"/", "Users", "me", "a b", "Doc.sketch"}));

    // The second argument marks a folder. The mark is a trailing slash in the URL text, which
    // path() leaves out.
    URL folder = URL::fileURL("/Users/me/a b", true);
    EXPECT_TRUE(folder.hasDirectoryPath());
    EXPECT_EQ(folder.path(), "/Users/me/a b");
    // parent() returns a folder URL, which is why it equals the one built with the folder mark.
    EXPECT_EQ(doc.parent(), folder);
    // The root is its own parent, so a loop that climbs with parent() must stop when the URL no
    // longer changes.
    EXPECT_EQ(URL::fileURL("/").parent(), URL::fileURL("/"));
    EXPECT_EQ(folder.appendingPathComponent("Doc.sketch"), doc);
    EXPECT_EQ(folder.appending(FilePath("x/y%z.sketch")).absoluteString(), "file:///Users/me/a%20b/x/y%25z.sketch");
    // In a file path "%", "?" and "#" are ordinary characters. They are escaped in the URL text so
    // that they do not start an escape, a query or a fragment.
    EXPECT_EQ(URL::fileURL("/a%b?c#d").path(), "/a%b?c#d");
    EXPECT_EQ(URL::fileURL("/a%b?c#d").absoluteString(), "file:///a%25b%3Fc%23d");

    URL relative = URL::fileURL("rel/x");
    // A relative file path is made absolute with the current folder when the URL is built.
    EXPECT_EQ(relative.path(), std::filesystem::current_path().string() + "/rel/x");
}

TEST(URL, RelativePathComparesComponentsNotPrefixes) {
    URL base = URL::fileURL("/projects/base", true);
    struct Case {
        std::string path;
        std::optional<std::string> relative;
    };
    // An empty result means the folder itself and no result means outside, so callers must tell
    // the two apart. Dot segments are resolved first: "/projects/base/../base2/a" becomes
    // "/projects/base2/a", which lies outside although its text starts with the base.
    const Case cases[] = {
        {"/projects/base/a/b.sketch", "a/b.sketch"},
        {"/projects/base", ""},
        {"/projects/base2/a.sketch", std::nullopt},
        {"/projects/bas", std::nullopt},
        {"/projects/base/../base2/a", std::nullopt},
        {"/projects/base/./a/../b", "b"},
        {"/elsewhere", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(URL::fileURL(c.path).relativePath(base), c.relative) << c.path;
    // A base spelled in NFD still holds its NFC-spelled contents.
    EXPECT_EQ(URL::fileURL("/p/caf\xC3\xA9/x").relativePath(URL::fileURL("/p/cafe\xCC\x81")), "x");
    // An equal path is not enough; the scheme and host have to match the base as well.
    EXPECT_FALSE(url("https://other/projects/base/a").relativePath(base));
}

TEST(URL, InFolderRefusesPathsThatLeaveTheFolder) {
    URL base = URL::fileURL("/projects/base", true);
    EXPECT_EQ(URL::inFolder(base, "a/b.sketch").absoluteString(), "file:///projects/base/a/b.sketch");
    EXPECT_EQ(URL::inFolder(base, "./a//b", true).absoluteString(), "file:///projects/base/a/b/");
    EXPECT_EQ(URL::make("a b.sketch", false, base).path(), "/projects/base/a b.sketch");
    EXPECT_EQ(URL::inFolder(base, "a%2F..%2Fb").lastPathComponent(), "a%2F..%2Fb");  // escapes are plain text here

    // Refused are paths that climb out, but also those that end at the folder itself ("a/..", ".",
    // "") and absolute ones, even when they point inside. The length 4 keeps the zero byte in the
    // last string, which would otherwise end after "a/".
    const std::string refused[] = {"..", "../base2/x", "a/../../b", "a/..", "/abs", "/projects/base/a",
                                   "", ".", "./", std::string("a/\0b", 4)};
    for (const std::string& path : refused) {
        // A try block instead of EXPECT_THROW, because the content of the error is checked too.
        try {
            URL::inFolder(base, path);
            ADD_FAILURE() << "accepted " << path;
        } catch (const PathEscapesFolderError& e) {
            EXPECT_EQ(e.folder(), "/projects/base");
            // The error carries the path exactly as it was passed in, not a normalized form.
            EXPECT_EQ(e.path(), path);
        }
    }
    // Counting depth, "x" gives 1, the first ".." 0 and the second -1, so the path is refused
    // although it ends in a plain name.
    EXPECT_THROW(containedPathComponents("x/../../y"), PathEscapesFolderError);
    EXPECT_EQ(containedPathComponents("x/./y/"), (std::vector<std::string>{"x", "y"}));
}

TEST(URL, QueryItemsReadAndBuildPercentEncoded) {
    URL u = url("https://h/cb?code=a%20b&state=x%26y&flag&=v");
    // The query is split at "&" before the escapes are decoded, so x%26y stays one value. A name
    // without "=" has no value, which differs from an empty one.
    EXPECT_EQ(u.queryItems(), (std::vector<QueryItem>{{"code", "a b"}, {"state", "x&y"}, {"flag", std::nullopt}, {"", "v"}}));

    URL built = url("https://h/p#f").withQueryItems({{"q", "a&b=c d+é"}, {"status", "true"}, {"bare", std::nullopt}});
    // "+" is escaped because many readers take a bare one for a space. The new query goes in front
    // of the existing fragment.
    EXPECT_EQ(built.absoluteString(), "https://h/p?q=a%26b%3Dc%20d%2B%C3%A9&status=true&bare#f");
    EXPECT_EQ(built.queryItems(), (std::vector<QueryItem>{{"q", "a&b=c d+é"}, {"status", "true"}, {"bare", std::nullopt}}));
    // Here an empty list removes the query altogether, unlike replacingQuery below.
    EXPECT_FALSE(built.withQueryItems({}).query());
}

TEST(URL, RequestQueryKeepsWhatAQueryMayHold) {
    URL built = replacingQuery(url("https://h/api?old=1"),
        {{"select", "id+identities"}, {"q", "id name"}, {"a&b=c", "x=y&z?/:@"}, {"bare", std::nullopt}});
    // Escapes less than withQueryItems: "+", "=", "?", "/", ":" and "@" stay in values. "&" is
    // always escaped, and "=" is escaped in names, because the first "=" separates name and value
    // on reading.
    EXPECT_EQ(built.absoluteString(), "https://h/api?select=id+identities&q=id%20name&a%26b%3Dc=x=y%26z?/:@&bare");
    EXPECT_EQ(built.queryItems()[2], (QueryItem{"a&b=c", "x=y&z?/:@"}));
    // A present but empty list still writes the "?".
    EXPECT_EQ(replacingQuery(url("https://h/api?old=1#f"), {}).absoluteString(), "https://h/api?#f");
}

// The examples of RFC 3986, section 5.4.
TEST(URL, ResolvesReferencesAsTheStandardSays) {
    // A relative path replaces what follows the last slash, here "d;p". So "../g" is first joined
    // to "/b/c/../g" and then reduced to "/b/g".
    URL base = url("http://a/b/c/d;p?q");
    const std::pair<const char*, const char*> cases[] = {
        {"g:h", "g:h"}, {"g", "http://a/b/c/g"}, {"./g", "http://a/b/c/g"}, {"g/", "http://a/b/c/g/"},
        {"/g", "http://a/g"}, {"//g", "http://g"}, {"?y", "http://a/b/c/d;p?y"}, {"g?y", "http://a/b/c/g?y"},
        {"#s", "http://a/b/c/d;p?q#s"}, {"g#s", "http://a/b/c/g#s"}, {"g?y#s", "http://a/b/c/g?y#s"},
        {";x", "http://a/b/c/;x"}, {"g;x", "http://a/b/c/g;x"}, {"g;x?y#s", "http://a/b/c/g;x?y#s"},
        {"", "http://a/b/c/d;p?q"}, {".", "http://a/b/c/"}, {"./", "http://a/b/c/"}, {"..", "http://a/b/"},
        {"../", "http://a/b/"}, {"../g", "http://a/b/g"}, {"../..", "http://a/"}, {"../../", "http://a/"},
        {"../../g", "http://a/g"},
        // Abnormal examples.
        {"../../../g", "http://a/g"}, {"../../../../g", "http://a/g"}, {"/./g", "http://a/g"},
        {"/../g", "http://a/g"}, {"g.", "http://a/b/c/g."}, {".g", "http://a/b/c/.g"}, {"g..", "http://a/b/c/g.."},
        {"..g", "http://a/b/c/..g"}, {"./../g", "http://a/b/g"}, {"./g/.", "http://a/b/c/g/"},
        {"g/./h", "http://a/b/c/g/h"}, {"g/../h", "http://a/b/c/h"}, {"g;x=1/./y", "http://a/b/c/g;x=1/y"},
        {"g;x=1/../y", "http://a/b/c/y"}, {"g?y/./x", "http://a/b/c/g?y/./x"}, {"g?y/../x", "http://a/b/c/g?y/../x"},
        {"g#s/./x", "http://a/b/c/g#s/./x"}, {"g#s/../x", "http://a/b/c/g#s/../x"},
    };
    for (auto [reference, expected] : cases) {
        auto resolved = resolveReference(reference, base);
        // Must be an ASSERT, since the next line dereferences the result.
        ASSERT_TRUE(resolved) << reference;
        EXPECT_EQ(resolved->absoluteString(), url(expected).absoluteString()) << reference;
    }
    // An http URL needs a host, so the strict reading of "http:g" gives none.
    EXPECT_FALSE(resolveReference("http:g", base));
    EXPECT_EQ(resolveReference("api/v2", url("https://h:8443"))->absoluteString(), "https://h:8443/api/v2");
}

TEST(URL, AtomicSaveArtifacts) {
    // Two endings count: ".sb-", a hexadecimal part, a dash and a further part, or a closing "~"
    // after a name. "zz" is not hexadecimal, "12-" lacks the last part, and "~" alone has no name
    // in front.
    const std::pair<const char*, bool> cases[] = {
        {"/p/Doc.sketch", false},
        {"/p/Doc.sketch.sb-2ae0c3f5-Gm2wQh", true},
        {"/p/Doc.sketch~", true},
        {"/p/Doc.sb-zz-1", false},
        {"/p/Doc.sb-12-", false},
        {"/p/~", false},
    };
    for (auto [path, expected] : cases) EXPECT_EQ(URL::fileURL(path).hasAtomicSaveArtifactSuffix(), expected) << path;
}

TEST(URL, DiskHelpersReadRealFiles) {
    // The process id keeps test processes that run at the same time out of each other's folder.
    auto dir = std::filesystem::temp_directory_path() / ("fundix-url-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    {
        // The stream is a temporary, so it is closed at the end of the statement and the bytes are
        // on file before they are read back.
        std::ofstream(dir / "full.bin") << "12345";
        std::ofstream(dir / "empty.bin");
    }
    URL full = URL::fileURL((dir / "full.bin").string());
    EXPECT_TRUE(full.isNonEmptyFile());
    EXPECT_FALSE(URL::fileURL((dir / "empty.bin").string()).isNonEmptyFile());
    EXPECT_FALSE(URL::fileURL(dir.string(), true).isNonEmptyFile());
    // A missing file simply counts as not non-empty here, whereas fileSize() and modified() throw
    // for it.
    EXPECT_FALSE(URL::fileURL((dir / "missing").string()).isNonEmptyFile());
    EXPECT_EQ(full.fileSize(), 5);

    auto written = std::filesystem::last_write_time(dir / "full.bin");
    auto sys = std::chrono::file_clock::to_sys(written);
    // The file clock may count from another epoch, hence the conversion to system time. The
    // tolerance of a microsecond covers the rounding of seconds held in a double.
    EXPECT_NEAR(full.modified().timeIntervalSince1970(),
                std::chrono::duration<double>(sys.time_since_epoch()).count(), 1e-6);

    try {
        URL::fileURL((dir / "missing").string()).fileSize();
        ADD_FAILURE() << "no error for a missing file";
    } catch (const PlatformError& e) {
        EXPECT_EQ(e.domain(), "NSPOSIXErrorDomain");
        EXPECT_EQ(e.code(), ENOENT);
    }
    EXPECT_THROW(URL::fileURL((dir / "missing").string()).modified(), PlatformError);

    EXPECT_EQ(fileExists(full), FileExistence::file);
    EXPECT_EQ(fileExists(URL::fileURL(dir.string(), true)), FileExistence::other);
    EXPECT_EQ(fileExists(URL::fileURL((dir / "missing").string())), FileExistence::none);

    URL nested = URL::inFolder(URL::fileURL(dir.string(), true), "x/y z", true);
    nested.createIfNeeded();
    // The second call finds the folder in place and must succeed without doing anything.
    nested.createIfNeeded();
    EXPECT_TRUE(std::filesystem::is_directory(dir / "x" / "y z"));
    // The parent is a regular file, so no folder can be created below it and the error must
    // surface.
    EXPECT_THROW(URL::inFolder(full, "sub", true).createIfNeeded(), PlatformError);
    std::filesystem::remove_all(dir);
}

TEST(URL, JsonIsItsText) {
    URL u = url("https://h/a%20b?x=1");
    EXPECT_EQ(toJson(u), Json("https://h/a%20b?x=1"));
    EXPECT_EQ(fromJson<URL>(toJson(u)), u);
    // Text that does not parse as a URL is reported as a decoding error, not as an empty URL.
    EXPECT_THROW(fromJson<URL>(Json("not a url")), DecodingError);
}

}  // namespace url_tests
