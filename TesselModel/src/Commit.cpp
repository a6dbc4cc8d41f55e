/*
 * Builds commits, takes the first line of their messages, and converts them to and from JSON. The
 * encoder and decoder share one set of keys, so a key changed in one must change in the other.
 * Decoding is strict about the hash, parents, message, author and date, and more tolerant about
 * the remaining fields.
 */
#include "tesselmodel/Commit.h"

#include "CodingSupport.h"

namespace tessel {

Commit Commit::make(fundix::SHA revision, std::string message, std::vector<fundix::SHA> parents, Author author,
                    fundix::Date date, std::optional<std::vector<Issue>> issues,
                    std::optional<std::vector<std::string>> trailers, std::optional<std::string> remoteId) {
    // The braces take the parents before the message, while the parameters come the other way
    // round.
    return Commit{std::move(revision), std::move(parents), std::move(message), std::move(author), date,
                  std::move(issues),   std::move(trailers), std::move(remoteId)};
}

const Commit& Commit::empty() {
    // Built on first use and kept for the life of the process, so the returned reference stays
    // valid.
    static const Commit commit = make(fundix::SHA::empty, "", {}, Author{}, fundix::Date::distantPast);
    return commit;
}

std::string Commit::summary() const {
    // Line breaks: U+000A to U+000D, U+0085, U+2028 and U+2029, as UTF-8 bytes.
    for (std::size_t i = 0; i < message.size(); ++i) {
        // UTF-8 continuation bytes lie between 0x80 and 0xBF, so they never match the first bytes
        // tested here and a cut falls between characters. "Fix\r\nBody" gives "Fix", and a message
        // that starts with a break gives an empty summary.
        auto c = static_cast<unsigned char>(message[i]);
        if (c >= 0x0A && c <= 0x0D) return message.substr(0, i);
        if (c == 0xC2 && i + 1 < message.size() && static_cast<unsigned char>(message[i + 1]) == 0x85)
            return message.substr(0, i);
        if (c == 0xE2 && i + 2 < message.size() && static_cast<unsigned char>(message[i + 1]) == 0x80 &&
            (static_cast<unsigned char>(message[i + 2]) == 0xA8 || static_cast<unsigned char>(message[i + 2]) == 0xA9))
            return message.substr(0, i);
    }
    return message;
}

void encodeJson(fundix::Encoder& e, const Commit& c) {
    detail::beginObject(e, 8);
    e.encode("hash", c.hash);
    e.encode("parents", c.parents);
    e.encode("message", c.message);
    e.encode("author", c.author);
    e.encode("date", c.date);
    e.encodeIfPresent("issues", c.issues);
    e.encodeIfPresent("trailers", c.trailers);
    e.encodeNullable("remoteId", c.remoteId);
}

Commit decodeJson(const fundix::Decoder& d, fundix::Tag<Commit>) {
    Commit c;
    c.hash = d.decode<fundix::SHA>("hash");
    c.parents = d.decode<std::vector<fundix::SHA>>("parents");
    c.message = d.decode<std::string>("message");
    c.author = d.decode<Author>("author");
    c.date = d.decode<fundix::Date>("date");
    c.issues = d.decodeIfPresent<std::vector<Issue>>("issues");
    // Lenient: anything but a string reads as no remote id.
    if (auto remote = d.attempt<std::string>("remoteId")) c.remoteId = std::move(*remote);
    // Trailers may arrive as one bare string, which becomes a list of one. That form is tried
    // first because the list decode below expects an array.
    if (auto single = d.attempt<std::string>("trailers"))
        c.trailers = std::vector<std::string>{std::move(*single)};
    else
        c.trailers = d.decodeIfPresent<std::vector<std::string>>("trailers");
    return c;
}

}  // namespace tessel
