#pragma once
// A tree of values: each node holds a value, its children in order and a non-owning link to the node
// that adopted it. Nodes are shared by reference (`Node<T>::Ptr`); a record holding a tree shares its
// nodes with every copy of the record.
//
// Trees are read from outside input, so every walk is bounded: the walks run on an explicit stack,
// and a tree deeper than `maxDepth` levels (or one that has been made to contain itself) fails with
// `TreeDepthError` instead of exhausting the stack or running forever.

#include <cstddef>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <fundix/Coding.h>
#include <fundix/Error.h>

namespace tessel {

class TreeDepthError final : public fundix::ErrorImpl<TreeDepthError> {
public:
    explicit TreeDepthError(std::size_t limit) : limit_(limit) {}
    std::size_t limit() const { return limit_; }
    std::string description() const override {
        return "The tree is deeper than " + std::to_string(limit_) + " levels or contains itself";
    }
    friend bool operator==(const TreeDepthError&, const TreeDepthError&) = default;

private:
    std::size_t limit_;
};

template <class T>
class Node : public std::enable_shared_from_this<Node<T>> {
public:
    using Ptr = std::shared_ptr<Node>;
    static constexpr std::size_t maxDepth = 1000;

    // `children` are stored as given, none as no children; their parent links are not touched. Both
    // are named by every caller.
    static Ptr make(T value, std::optional<std::vector<Ptr>> children) {
        return Ptr(new Node(std::move(value), std::move(children).value_or(std::vector<Ptr>{})));
    }

    T value;

    Ptr parent() const { return parent_.lock(); }
    const std::vector<Ptr>& children() const { return children_; }

    // Appends `child` and makes this node its parent. Nothing is checked.
    void add(Ptr child) {
        child->parent_ = this->weak_from_this();
        children_.push_back(std::move(child));
    }

    // Visits every descendant once per place it holds, depth first, a node before its children,
    // until the visitor sets `stop`. A node's children are taken when the walk enters it, after the
    // visitor has seen it. The visitor's exceptions pass out unchanged.
    template <class Visitor>
    void enumerate(Visitor&& visit) const {
        bool stop = false;
        std::vector<std::pair<std::vector<Ptr>, std::size_t>> stack;
        stack.emplace_back(children_, 0);
        while (!stack.empty()) {
            auto& [list, index] = stack.back();
            if (index == list.size()) {
                stack.pop_back();
                continue;
            }
            Ptr child = list[index++];
            visit(child, stop);
            if (stop) return;
            if (stack.size() >= maxDepth) throw TreeDepthError(maxDepth);
            stack.emplace_back(child->children_, 0);
        }
    }

    // The first node in depth-first pre-order, this one included, whose value equals `searched`.
    Ptr search(const T& searched) {
        if (searched == value) return this->shared_from_this();
        Ptr found;
        enumerate([&](const Ptr& node, bool& stop) {
            if (searched == node->value) {
                found = node;
                stop = true;
            }
        });
        return found;
    }

    // "value", or "value {child, child} " with the children's descriptions.
    std::string description() const {
        std::ostringstream out;
        writeValue(out, value);
        if (children_.empty()) return out.str();
        out << " {";
        struct Frame {
            const Node* node;
            std::size_t next;
        };
        std::vector<Frame> stack{{this, 0}};
        while (!stack.empty()) {
            Frame& frame = stack.back();
            if (frame.next == frame.node->children_.size()) {
                out << "} ";
                stack.pop_back();
                continue;
            }
            if (frame.next > 0) out << ", ";
            const Node* child = frame.node->children_[frame.next++].get();
            writeValue(out, child->value);
            if (!child->children_.empty()) {
                if (stack.size() >= maxDepth) throw TreeDepthError(maxDepth);
                out << " {";
                stack.push_back({child, 0});
            }
        }
        return out.str();
    }

    // The values from the outermost ancestor below the nearest "document" node down to this one.
    std::vector<std::string> pathComponents() const
        requires std::same_as<T, std::string>
    {
        std::vector<std::string> path{value};
        Ptr current = parent();
        while (current && current->value != "document") {
            if (path.size() >= maxDepth) throw TreeDepthError(maxDepth);
            path.push_back(current->value);
            current = current->parent();
        }
        return {path.rbegin(), path.rend()};
    }

private:
    Node(T v, std::vector<Ptr> children) : value(std::move(v)), children_(std::move(children)) {}

    static void writeValue(std::ostringstream& out, const T& v) {
        if constexpr (requires { out << v; }) out << v;
    }

    std::weak_ptr<Node> parent_;
    std::vector<Ptr> children_;
};

template <class T>
void encodeNode(fundix::Encoder& e, const Node<T>& node, std::size_t depth) {
    if (depth >= Node<T>::maxDepth) throw TreeDepthError(Node<T>::maxDepth);
    e.encode("value", node.value);
    fundix::Encoder children = e.nested("children");
    children.makeArray();
    for (const auto& child : node.children()) {
        fundix::Encoder element = children.appendElement();
        encodeNode(element, *child, depth + 1);
    }
}

template <class T>
typename Node<T>::Ptr decodeNode(const fundix::Decoder& d, std::size_t depth) {
    if (depth >= Node<T>::maxDepth) throw TreeDepthError(Node<T>::maxDepth);
    auto node = Node<T>::make(d.template decode<T>("value"), std::nullopt);
    fundix::Decoder children = d.nested("children");
    children.forEachElement([&](const fundix::Decoder& el) { node->add(decodeNode<T>(el, depth + 1)); });
    return node;
}

// {"value": …, "children": [ … ]}; the parent links are not written, and decoding sets them.
template <class T>
    requires fundix::Encodable<T>
void encodeJson(fundix::Encoder& e, const std::shared_ptr<Node<T>>& node) {
    if (!node) {
        e.encodeNull();
        return;
    }
    encodeNode(e, *node, 0);
}

template <class T>
    requires fundix::Decodable<T>
std::shared_ptr<Node<T>> decodeJson(const fundix::Decoder& d, fundix::Tag<std::shared_ptr<Node<T>>>) {
    return decodeNode<T>(d, 0);
}

using StringNode = Node<std::string>::Ptr;

}  // namespace tessel
