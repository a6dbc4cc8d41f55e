/*
 * Compares, codes and describes the download records, and picks the one progress to show when
 * several run together. The running-downloads model is reduced to its file ids for equality and
 * encoding, and it decodes as empty. Errors are written as a name plus the path or the carried
 * error that belongs to that name, and are read back by the same name. `fetchProgress` watches the
 * keys of a progress map, combines the entries' publishers for the latest key set and sends each
 * combined list through `leadingProgress`.
 */
#include "tesselcore/FileActions/DownloadRecords.h"

#include <store/FlatMap.h>
#include <store/StorePublisher.h>
#include <store/ZipMany.h>

#include <algorithm>
#include <numeric>

#include <fundix/PlatformError.h>

namespace tesselcore {

namespace {

using GetFileErrorKey = GetFileError::CodingKeys;
using ProgressModelKey = ProgressModel::CodingKeys;

}  // namespace

bool operator==(const GetFileModel& a, const GetFileModel& b) {
    // Giving both end iterators makes different lengths unequal: {A, B} against {A} is false
    // rather than a read past the end. Progress changes of a running file do not make two models
    // differ.
    return std::equal(a.running.begin(), a.running.end(), b.running.begin(), b.running.end(),
                      [](const auto& x, const auto& y) { return x.first == y.first; });
}

void encodeJson(fundix::Encoder& e, GetFileModel::ProgressKind kind) { e.encode(fundix::stringValue(kind)); }

GetFileModel::ProgressKind decodeJson(const fundix::Decoder& d, fundix::Tag<GetFileModel::ProgressKind>) {
    if (auto kind = fundix::caseOfText<GetFileModel::ProgressKind>(d.decode<std::string>())) return *kind;
    d.throwDataCorrupted("Cannot initialize ProgressKind from an invalid String value");
}

void encodeJson(fundix::Encoder& e, const GetFileModel::Progress& progress) {
    e.makeObject();
    e.encode("kind", progress.kind());
    e.encodeIfPresent("fraction", progress.fraction);
}

GetFileModel::Progress decodeJson(const fundix::Decoder& d, fundix::Tag<GetFileModel::Progress>) {
    auto kind = d.decode<GetFileModel::ProgressKind>("kind");
    return GetFileModel::Progress(kind, d.decodeIfPresent<double>("fraction"));
}

void encodeJson(fundix::Encoder& e, const GetFileModel& model) {
    // The container is opened first, so a model with nothing written is still an object.
    e.makeObject();
    // Ids are written in a full-state encoding only; otherwise the object stays empty.
    if (!fundix::encodingFullState()) return;
    std::vector<tessel::FileId> ids;
    ids.reserve(model.running.size());
    for (const auto& entry : model.running) ids.push_back(entry.first);
    e.encode(fundix::stringValue(GetFileModel::CodingKeys::running), ids);
}

// Written ids are not read back: a decoded model has no running downloads.
GetFileModel decodeJson(const fundix::Decoder&, fundix::Tag<GetFileModel>) { return {}; }

std::string GetFileError::description() const {
    switch (name_) {
        case Name::fileExists: return "fileExists(" + path()->rawValue + ")";
        case Name::nameConflict: return "nameConflict(" + path()->rawValue + ")";
        case Name::other: return "other(" + carried()->description() + ")";
        case Name::cancelled: return "cancelled";
    }
    // Reached only when `name_` holds a value outside the four cases.
    return {};
}

std::int64_t GetFileError::code() const {
    switch (name_) {
        case Name::fileExists: return 0;
        case Name::nameConflict: return 1;
        case Name::other: return 2;
        case Name::cancelled: return 3;
    }
    return 0;
}

std::optional<fundix::Json> GetFileError::json() const { return fundix::toJson(*this); }

bool operator==(const GetFileError& a, const GetFileError& b) {
    if (a.name_ != b.name_) return false;
    switch (a.name_) {
        case GetFileError::Name::fileExists:
        case GetFileError::Name::nameConflict: return a.path()->rawValue == b.path()->rawValue;
        // Carried errors are compared by their text, so two errors of different types with the
        // same description count as equal.
        case GetFileError::Name::other: return a.carried()->description() == b.carried()->description();
        case GetFileError::Name::cancelled: return true;
    }
    return false;
}

void encodeJson(fundix::Encoder& e, const GetFileError& error) {
    e.makeObject();
    e.encode(fundix::stringValue(GetFileErrorKey::name), fundix::stringValue(error.name()));
    if (const auto* path = error.path()) {
        e.encode(fundix::stringValue(GetFileErrorKey::path), *path);
    } else if (const auto* carried = error.carried()) {
        // The carried error's own form; one whose own encoding fails is written as the platform object.
        std::optional<fundix::Json> own;
        // A throw from the carried error's own coding must not end the coding of the whole record.
        // It is treated like an error that gives no JSON, and both take the platform form below.
        try {
            own = carried->base().json();
        } catch (...) {
            own.reset();
        }
        if (own)
            e.encode(fundix::stringValue(GetFileErrorKey::error), *own);
        else
            e.encode(fundix::stringValue(GetFileErrorKey::error), fundix::PlatformError::from(*carried));
    }
}

GetFileError decodeJson(const fundix::Decoder& d, fundix::Tag<GetFileError>) {
    // The name is read through its own nested decoder, so an unknown name is reported against that
    // value and not against the whole object.
    auto nameDecoder = d.nested(fundix::stringValue(GetFileErrorKey::name));
    auto name = fundix::caseOfText<GetFileError::Name>(nameDecoder.decode<std::string>());
    if (!name) nameDecoder.throwDataCorrupted("Cannot initialize GetFileError.Name from an invalid String value");
    const auto path = fundix::stringValue(GetFileErrorKey::path);
    switch (*name) {
        case GetFileError::Name::fileExists: return GetFileError::fileExists(d.decode<fundix::FilePath>(path));
        case GetFileError::Name::nameConflict: return GetFileError::nameConflict(d.decode<fundix::FilePath>(path));
        case GetFileError::Name::other: return GetFileError::other(d.decode<fundix::Error>(fundix::stringValue(GetFileErrorKey::error)));
        case GetFileError::Name::cancelled: return GetFileError::cancelled();
    }
    return GetFileError::cancelled();
}

void encodeJson(fundix::Encoder& e, const ProgressModel& progress) {
    e.makeObject();
    e.encode(fundix::stringValue(ProgressModelKey::fractionCompleted), progress.fractionCompleted);
    e.encodeIfPresent(fundix::stringValue(ProgressModelKey::description), progress.description);
}

ProgressModel decodeJson(const fundix::Decoder& d, fundix::Tag<ProgressModel>) {
    auto fraction = d.decode<double>(fundix::stringValue(ProgressModelKey::fractionCompleted));
    return ProgressModel(fraction, d.decodeIfPresent<std::string>(fundix::stringValue(ProgressModelKey::description)));
}

namespace {
bool progressIsIndeterminate(const ProgressModel& p) { return p.isIndeterminate(); }
}  // namespace

std::optional<store::KVCKeyPath> ProgressModel::kvcKeyPath(std::string_view key) {
    if (key == "isIndeterminate") return store::kvcComputed<ProgressModel>("isIndeterminate", &progressIsIndeterminate);
    // "completed" is a second name for the same stored field.
    if (key == "fractionCompleted" || key == "completed") return store::kvcKey(&ProgressModel::fractionCompleted);
    if (key == "description") return store::kvcKey(&ProgressModel::description);
    return std::nullopt;
}

std::vector<store::AnyKeyPath> ProgressModel::kvcKeyPathsAffecting(const store::AnyKeyPath& keyPath) {
    // Dereferencing the lookup is sound because "isIndeterminate" is the first key it handles. The
    // computed value is declared to depend on the fraction, so observers of it hear of fraction
    // changes.
    if (keyPath == kvcKeyPath("isIndeterminate")->keyPath) return {store::kvcKey(&ProgressModel::fractionCompleted).keyPath};
    return {};
}

std::optional<ProgressModel> leadingProgress(const std::vector<std::optional<ProgressModel>>& values) {
    // These pointers lead into `values`, so they hold during this call; the winner is returned as
    // a copy.
    std::vector<const ProgressModel*> present;
    for (const auto& v : values)
        if (v) present.push_back(&*v);
    if (present.empty()) return std::nullopt;
    // Described values first, then by descending fraction (NaN last), then in the given order.
    auto rank = [](const ProgressModel* p) {
        double f = p->fractionCompleted;
        // Pairs compare from the left, so a description outweighs the fraction. A described 0.2
        // ranks (0, 0) and comes before an undescribed 0.9 at (1, 0); even a described NaN, at (0,
        // 1), does. `f != f` is true for NaN alone.
        return std::make_pair(p->description ? 0 : 1, f != f ? 1 : 0);
    };
    auto before = [&](const ProgressModel* a, const ProgressModel* b) {
        auto ra = rank(a), rb = rank(b);
        if (ra != rb) return ra < rb;
        // Ranks are equal here, so both fractions are NaN. Calling them a tie keeps the ordering
        // consistent for the search.
        if (ra.second == 1) return false;  // two NaN fractions tie
        return a->fractionCompleted > b->fractionCompleted;
    };
    // The first of equal elements is returned, which gives the tie by given order. The two stars
    // go through the iterator and then the pointer.
    return **std::min_element(present.begin(), present.end(), before);
}

store::AnyPublisher<std::optional<ProgressModel>, store::Never> fetchProgress(const store::Store<std::optional<ProgressMap>>& progresses) {
    using Output = std::optional<ProgressModel>;
    using Keys = std::vector<std::string>;
    // The key publisher also sends the same keys again when an entry is written; only a new key set
    // starts a new combination, and the one it replaces is cancelled.
    return progresses.keys()
        .erased()
        .removeDuplicates()
        .flatMapLatest([progresses](const Keys& keys) -> store::AnyPublisher<Output, store::Never> {
            // There is one publisher for each key, in key order, so ties in `leadingProgress`
            // follow the order of the keys.
            std::vector<store::AnyPublisher<Output, store::Never>> entries;
            entries.reserve(keys.size());
            for (const auto& key : keys)
                entries.push_back(progresses[store::KeyPath<ProgressMap, Output>::entry(key)].publisher());
            return store::zip(std::move(entries)).erased().map([](const std::vector<Output>& values) { return leadingProgress(values); });
        });
}

}  // namespace tesselcore
