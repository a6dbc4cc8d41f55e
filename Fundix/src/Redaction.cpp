/*
 * Hides secrets in text in two ways. Where the values are known, each is expanded into the
 * spellings it may have in JSON, and these are replaced, longest first; RedactingLogger prepares
 * them once and applies them to each message. Where only key names give a secret away, a scanner
 * walks JSON-like text, even if cut off, and replaces the values under such keys. secretValues
 * collects the strings under such keys from a parsed value, in a form the first way accepts.
 */
#include "fundix/Redaction.h"

#include <algorithm>
#include <cstring>
#include <optional>

namespace fundix {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool endsScalar(char c) { return c == ',' || c == '}' || c == ']' || isBlank(c); }

// The forms a secret takes in text: as it is, and as JSON writes it inside a string (escaped quotes,
// backslashes and control characters, and the "\/" some writers use).
std::vector<std::string> formsOf(const std::string& secret) {
    std::vector<std::string> forms{secret};
    try {
        std::string escaped = Json(secret).dump();
        // dump() adds quotes around the text, which are cut off again. The secret a/b then gains
        // the further form a\/b below.
        escaped = escaped.substr(1, escaped.size() - 2);
        if (escaped != secret) forms.push_back(escaped);
        std::string slashed;
        for (char c : escaped) slashed += c == '/' ? std::string("\\/") : std::string(1, c);
        if (slashed != escaped) forms.push_back(std::move(slashed));
    } catch (const Json::exception&) {
        // Not UTF-8: JSON text cannot hold it escaped.
    }
    return forms;
}

// Where the JSON string starting at `from` (its opening quote) ends: one past its closing quote, or
// none when the text ends first.
std::optional<std::size_t> stringEnd(std::string_view text, std::size_t from) {
    for (std::size_t i = from + 1; i < text.size(); ++i) {
        if (text[i] == '\\') {
            // Skips the escaped character, so that the quote in \" does not end the string.
            ++i;
            continue;
        }
        if (text[i] == '"') return i + 1;
    }
    return std::nullopt;
}

std::string keyText(std::string_view quoted) {
    try {
        auto value = Json::parse(quoted);
        if (value.is_string()) return value.get<std::string>();
    } catch (const Json::exception&) {
    }
    return std::string(quoted.substr(1, quoted.size() - 2));
}

// Every form of every secret, longest first, so that one holding another is replaced whole.
std::vector<std::string> preparedForms(const std::vector<std::string>& secrets) {
    std::vector<std::string> forms;
    for (const auto& secret : secrets) {
        // An empty form would be found at every position, and the loop in replaceForms would not
        // end.
        if (secret.empty()) continue;
        for (auto& form : formsOf(secret)) forms.push_back(std::move(form));
    }
    std::sort(forms.begin(), forms.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
    return forms;
}

std::string replaceForms(std::string_view message, const std::vector<std::string>& forms) {
    std::string text(message);
    for (const auto& form : forms) {
        // The search goes on behind the inserted text, so a secret that occurs in the replacement
        // itself is not replaced over and over.
        for (auto at = text.find(form); at != std::string::npos; at = text.find(form, at + redactedText.size()))
            text.replace(at, form.size(), redactedText);
    }
    return text;
}

}  // namespace

// Ignores ASCII case, underscores and hyphens, and a part of the key is enough: Access-Token folds
// to accesstoken, which contains token.
bool isSecretKey(std::string_view key) {
    std::string folded;
    for (char c : key) {
        if (c == '_' || c == '-') continue;
        folded += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    for (std::string_view word : {"token", "password", "secret", "authorization"})
        if (folded.find(word) != std::string::npos) return true;
    return false;
}

std::string redactSecrets(std::string_view text, std::vector<std::string> secrets) {
    return replaceForms(text, preparedForms(secrets));
}

std::string redactSecretValues(std::string_view text) {
    const std::string replacement = "\"" + std::string(redactedText) + "\"";
    std::string out;
    out.reserve(text.size());
    bool valueIsSecret = false;  // a secret-bearing key has been read; its value comes next
    int secretDepth = 0;         // containers open inside a secret value
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '"') {
            auto end = stringEnd(text, i);
            std::size_t stop = end.value_or(text.size());
            if (valueIsSecret || secretDepth > 0) {
                // A string cut off by the end of the text gets no closing quote either. Inside a
                // secret container keys are replaced too, so of {"id":"x"} only the punctuation
                // survives.
                out += end ? replacement : replacement.substr(0, replacement.size() - 1);
                valueIsSecret = false;
            } else {
                out.append(text.substr(i, stop - i));
                std::size_t next = stop;
                while (next < text.size() && isBlank(text[next])) ++next;
                // A string counts as a key only when a colon follows it, with or without blanks
                // between.
                valueIsSecret = end && next < text.size() && text[next] == ':' && isSecretKey(keyText(text.substr(i, stop - i)));
            }
            i = stop;
            continue;
        }
        // valueIsSecret is left as it is here, which carries it from the key across the colon to
        // the value.
        if (isBlank(c) || c == ':' || c == ',') {
            out += c;
            ++i;
            continue;
        }
        if (valueIsSecret || secretDepth > 0) {
            if (c == '{' || c == '[') {
                ++secretDepth;
                valueIsSecret = false;
                out += c;
                ++i;
                continue;
            }
            if (secretDepth > 0 && (c == '}' || c == ']')) {
                --secretDepth;
                out += c;
                ++i;
                continue;
            }
            // A bare number, true or null becomes a quoted replacement. If the value is missing,
            // as in "token":}, nothing is consumed, but clearing the flag lets the scan move on.
            std::size_t end = i;
            while (end < text.size() && !endsScalar(text[end])) ++end;
            out += replacement;
            valueIsSecret = false;
            i = end;
            continue;
        }
        out += c;
        ++i;
    }
    return out;
}

std::vector<std::string> secretValues(const Json& value) {
    std::vector<std::string> found;
    // Explicit stacks: a value built in memory may be nested deeper than any parsed one.
    struct Level {
        const Json* value;
        bool secret;
    };
    std::vector<Level> pending{{&value, false}};
    while (!pending.empty()) {
        auto [current, secret] = pending.back();
        pending.pop_back();
        if (current->is_string()) {
            if (secret) found.push_back(current->get<std::string>());
        } else if (current->is_object()) {
            // Secrecy is inherited: once a key is secret, the strings at any depth below it are
            // collected, whatever their own keys are.
            for (auto it = current->begin(); it != current->end(); ++it) pending.push_back({&*it, secret || isSecretKey(it.key())});
        } else if (current->is_array()) {
            for (const auto& element : *current) pending.push_back({&element, secret});
        }
    }
    return found;
}

RedactingLogger::RedactingLogger(std::shared_ptr<LoggerProtocol> inner, std::vector<std::string> secrets)
    : inner_(std::move(inner)), forms_(preparedForms(secrets)) {}

void RedactingLogger::write(LogLevel level, std::string_view message) { inner_->write(level, replaceForms(message, forms_)); }

}  // namespace fundix
