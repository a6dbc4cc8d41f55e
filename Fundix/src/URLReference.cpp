/*
 * Builds new URLs from text: one entry point swaps a URL's query for a list of name and value
 * items, the other resolves a possibly relative reference against a base. Both take the absolute
 * string apart, assemble a new text and hand it to URL::parse, which has the final say. They
 * differ on failure: replacingQuery returns the URL it was given, resolveReference returns none.
 */
#include "fundix/URLReference.h"

namespace fundix {

namespace {

// '&', '#' and '%' are not in the list, so they come out escaped and cannot split or end the
// query; '+' passes as it is.
bool allowedInQueryValue(unsigned char c) {
    bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '.' || c == '_' || c == '~';
    return unreserved || std::string_view("!$'()*+,;=:@/?").find(static_cast<char>(c)) != std::string_view::npos;
}

std::string encodeQueryPart(std::string_view text, bool isName) {
    static constexpr const char* hex = "0123456789ABCDEF";
    std::string out;
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        // A '=' in a name would end it early, so the name "a=b" becomes "a%3Db", while a value
        // keeps its '='.
        if (allowedInQueryValue(c) && !(isName && c == '=')) {
            out += ch;
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0xF];
        }
    }
    return out;
}

}  // namespace

URL replacingQuery(const URL& url, const std::vector<QueryItem>& items) {
    std::string q;
    for (const QueryItem& item : items) {
        if (!q.empty()) q += '&';
        q += encodeQueryPart(item.name, true);
        // No value gives a bare "name", an empty value gives "name=".
        if (item.value) q += "=" + encodeQueryPart(*item.value, false);
    }
    std::string text = url.absoluteString();
    // Cuts at the first '?' or '#', or keeps the whole text when neither occurs; the fragment is
    // put back after the new query.
    text = text.substr(0, text.find_first_of("?#"));
    text += "?" + q;
    if (url.fragment()) text += "#" + *url.fragment();
    auto parsed = URL::parse(text);
    return parsed ? *parsed : url;
}


namespace {

// The five parts of a URL reference (RFC 3986, appendix B); an absent part is none.
struct ReferenceParts {
    std::optional<std::string> scheme, authority;
    std::string path;
    std::optional<std::string> query, fragment;
};

ReferenceParts splitReference(std::string_view text) {
    ReferenceParts parts;
    // The fragment goes first, then the query, so a '?' after '#' stays in the fragment and a ':'
    // or '/' in either is never taken for a scheme or path.
    std::size_t hash = text.find('#');
    if (hash != std::string_view::npos) {
        parts.fragment = std::string(text.substr(hash + 1));
        text = text.substr(0, hash);
    }
    std::size_t question = text.find('?');
    if (question != std::string_view::npos) {
        parts.query = std::string(text.substr(question + 1));
        text = text.substr(0, question);
    }
    std::size_t colon = text.find(':');
    std::size_t slash = text.find('/');
    // A colon counts only before the first slash: "a/b:c" is all path, and so is ":c".
    if (colon != std::string_view::npos && colon > 0 && (slash == std::string_view::npos || colon < slash)) {
        parts.scheme = std::string(text.substr(0, colon));
        text = text.substr(colon + 1);
    }
    if (text.substr(0, 2) == "//") {
        text = text.substr(2);
        std::size_t end = text.find('/');
        parts.authority = std::string(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view() : text.substr(end);
    }
    parts.path = std::string(text);
    return parts;
}

// RFC 3986, section 5.2.4.
std::string removeDotSegments(std::string_view input) {
    // Traced on "/a/b/../c": "/a" and "/b" move to the output, "/../" becomes "/" and takes "/b"
    // back off, then "/c" follows, giving "/a/c".
    std::string output;
    while (!input.empty()) {
        if (input.substr(0, 3) == "../") {
            input.remove_prefix(3);
        } else if (input.substr(0, 2) == "./") {
            input.remove_prefix(2);
        } else if (input.substr(0, 3) == "/./") {
            input.remove_prefix(2);
        } else if (input == "/.") {
            input = "/";
        } else if (input.substr(0, 4) == "/../" || input == "/..") {
            input = input.size() == 3 ? std::string_view("/") : input.substr(3);
            std::size_t last = output.rfind('/');
            // With nothing left to take back the output just stays empty, so "/../x" gives "/x".
            output.erase(last == std::string::npos ? 0 : last);
        } else if (input == "." || input == "..") {
            input = {};
        } else {
            std::size_t next = input.find('/', input.front() == '/' ? 1 : 0);
            if (next == std::string_view::npos) next = input.size();
            output.append(input.substr(0, next));
            input.remove_prefix(next);
        }
    }
    return output;
}

}  // namespace

std::optional<URL> resolveReference(std::string_view reference, const URL& base) {
    ReferenceParts r = splitReference(reference);
    ReferenceParts b = splitReference(base.absoluteString());
    ReferenceParts t;
    if (r.scheme) {
        t.scheme = r.scheme;
        t.authority = r.authority;
        t.path = removeDotSegments(r.path);
        t.query = r.query;
    } else {
        if (r.authority) {
            t.authority = r.authority;
            t.path = removeDotSegments(r.path);
            t.query = r.query;
        } else {
            // An empty path means the base document itself: "#x" keeps the base's path and query,
            // "?q" only its path.
            if (r.path.empty()) {
                t.path = b.path;
                t.query = r.query ? r.query : b.query;
            } else {
                if (r.path.front() == '/') {
                    t.path = removeDotSegments(r.path);
                } else {
                    // Merge (section 5.2.3): the base's folder, or "/" under an authority with an empty path.
                    std::string merged;
                    if (b.authority && b.path.empty()) {
                        merged = "/" + r.path;
                    } else {
                        // Base path "/a/b" and reference "c" merge to "/a/c".
                        std::size_t last = b.path.rfind('/');
                        merged = (last == std::string::npos ? std::string() : b.path.substr(0, last + 1)) + r.path;
                    }
                    t.path = removeDotSegments(merged);
                }
                t.query = r.query;
            }
            t.authority = b.authority;
        }
        t.scheme = b.scheme;
    }
    // The base's fragment is never inherited.
    t.fragment = r.fragment;
    std::string text = *t.scheme + ":";
    if (t.authority) text += "//" + *t.authority;
    text += t.path;
    if (t.query) text += "?" + *t.query;
    if (t.fragment) text += "#" + *t.fragment;
    return URL::parse(text);
}


}  // namespace fundix
