#pragma once
// An immutable shared box of a routing request: copies of the action that carries it share the one
// request. The project, sync and merge actions each carry their routing requests through it, since
// those requests are declared after the actions that hold them.

#include <memory>

#include <fundix/Coding.h>

namespace tesselcore {

template <class Request>
class RoutingBox {
public:
    explicit RoutingBox(Request request) : value_(std::make_shared<const Request>(std::move(request))) {}
    const Request& get() const { return *value_; }
    const Request& operator*() const { return *value_; }
    const Request* operator->() const { return value_.get(); }

    // The request's own form.
    friend void encodeJson(fundix::Encoder& e, const RoutingBox& box) { e.encode(box.get()); }
    friend RoutingBox decodeJson(const fundix::Decoder& d, fundix::Tag<RoutingBox>) { return RoutingBox(d.decode<Request>()); }
    friend bool operator==(const RoutingBox& a, const RoutingBox& b) { return &a.get() == &b.get() || a.get() == b.get(); }

private:
    std::shared_ptr<const Request> value_;
};

}  // namespace tesselcore
