// Interface files: JSON descriptions of view trees in the plug-in's resources.
//
//     {"objects": [<view>, ...]}
//     <view> = {"class", "identifier"?, "frame"?: [x, y, w, h], "hidden"?,
//               "translatesAutoresizingMaskIntoConstraints"?,
//               buttons: "title"?, "toolTip"?, "bordered"?, "enabled"?, "image"?: <resource name>,
//               text fields: "stringValue"?, "textColor"?, "font"?: {"name", "size"},
//               boxes: "boxType"?: "primary" | "separator" | "custom", "cornerRadius"?, "borderWidth"?,
//                      "fillColor"?, "contentViewMargins"?: [w, h],
//               "subviews"?: [<view>, ...],
//               "constraints"?: [{"first", "firstAttribute", "relation"?, "second"?, "secondAttribute"?,
//                                 "multiplier"?, "constant"?, "priority"?}],
//               "outlets"?: {<outlet>: <identifier>}, "actions"?: [{"source": <identifier>, "selector"}]}
//
// Classes are the plug-in's ("PanelView", "PlaceholderView", "UnsupportedView") or the editor's
// ("NSView", "NSBox", "NSButton", "NSTextField", "NSTextField" with "editable": false for a label).
// Identifiers name views of the same top-level view's tree. Anything else makes the file malformed,
// and a malformed file gives no objects at all.

#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>

#include <tesseloverlay/Coding.h>

#include <tesselsketchplugin/PluginBundle.h>
#include <tesselsketchplugin/PluginHost.h>
#include <tesselsketchplugin/Views.h>

namespace tesselsketchplugin {

namespace {

using tesseloverlay::Json;

constexpr std::uintmax_t kMaxInterfaceFileSize = 256 * 1024;
constexpr int kMaxViewNesting = 32;

struct MalformedInterfaceFile : std::runtime_error {
    using std::runtime_error::runtime_error;
};

[[noreturn]] void malformed(const std::string& what) { throw MalformedInterfaceFile(what); }

const Json* optionalMember(const Json& object, const char* key) {
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

std::string stringMember(const Json& object, const char* key) {
    const Json* value = optionalMember(object, key);
    if (!value || !value->is_string()) malformed(std::string("no text under ") + key);
    return value->get<std::string>();
}

template <class T>
std::optional<T> optionalValue(const Json& object, const char* key) {
    const Json* value = optionalMember(object, key);
    if (!value) return std::nullopt;
    if constexpr (std::is_same_v<T, std::string>) {
        if (!value->is_string()) malformed(std::string("not text: ") + key);
    } else if constexpr (std::is_same_v<T, bool>) {
        if (!value->is_boolean()) malformed(std::string("not a flag: ") + key);
    } else {
        if (!value->is_number()) malformed(std::string("not a number: ") + key);
    }
    return value->get<T>();
}

std::vector<double> numbers(const Json& object, const char* key, std::size_t count) {
    const Json* value = optionalMember(object, key);
    if (!value) return {};
    if (!value->is_array() || value->size() != count) malformed(std::string("wrong numbers: ") + key);
    std::vector<double> out;
    for (const auto& number : *value) {
        if (!number.is_number()) malformed(std::string("not a number in ") + key);
        out.push_back(number.get<double>());
    }
    return out;
}

LayoutAttribute attributeNamed(const std::string& name) {
    static const std::map<std::string, LayoutAttribute, std::less<>> names{
        {"notAnAttribute", LayoutAttribute::notAnAttribute}, {"left", LayoutAttribute::left},
        {"right", LayoutAttribute::right}, {"top", LayoutAttribute::top}, {"bottom", LayoutAttribute::bottom},
        {"leading", LayoutAttribute::leading}, {"trailing", LayoutAttribute::trailing},
        {"width", LayoutAttribute::width}, {"height", LayoutAttribute::height},
        {"centerX", LayoutAttribute::centerX}, {"centerY", LayoutAttribute::centerY}};
    auto it = names.find(name);
    if (it == names.end()) malformed("unknown attribute " + name);
    return it->second;
}

class InterfaceBuilder {
public:
    explicit InterfaceBuilder(EditorHost& host) : host_(host) {}

    std::shared_ptr<View> topLevel(const Json& description) {
        ids_.clear();
        wiring_.clear();
        auto root = build(description, 0);
        for (const auto& [view, object] : wiring_) connect(view, *object);
        return root;
    }

private:
    std::shared_ptr<View> build(const Json& description, int depth) {
        if (depth > kMaxViewNesting) malformed("views nested too deep");
        if (!description.is_object()) malformed("a view is not an object");
        auto className = stringMember(description, "class");
        auto frameNumbers = numbers(description, "frame", 4);
        Rect frame = frameNumbers.empty() ? Rect{} : Rect{frameNumbers[0], frameNumbers[1], frameNumbers[2], frameNumbers[3]};

        std::shared_ptr<View> view = make(className, frame, description);
        if (auto identifier = optionalValue<std::string>(description, "identifier")) {
            view->setIdentifier(*identifier);
            if (!ids_.emplace(*identifier, view).second) malformed("identifier used twice: " + *identifier);
        }
        if (auto hidden = optionalValue<bool>(description, "hidden")) view->setHidden(*hidden);
        if (auto autoresizing = optionalValue<bool>(description, "translatesAutoresizingMaskIntoConstraints")) {
            view->setTranslatesAutoresizingMaskIntoConstraints(*autoresizing);
        }
        setProperties(*view, description);

        if (const Json* subviews = optionalMember(description, "subviews")) {
            if (!subviews->is_array()) malformed("subviews are not a list");
            for (const auto& subview : *subviews) view->addSubview(build(subview, depth + 1));
        }
        wiring_.emplace_back(view, &description);
        return view;
    }

    std::shared_ptr<View> make(const std::string& className, Rect frame, const Json& description) {
        auto pluginClass = std::string(kPluginModuleName) + "." + className;
        if (className == PanelView::simpleName) {
            auto node = host_.makeBox(pluginClass, frame);
            PluginView::create<PanelView>(node);
            return node;
        }
        if (className == UnsupportedView::simpleName) {
            auto node = host_.makeBox(pluginClass, frame);
            PluginView::create<UnsupportedView>(node);
            return node;
        }
        if (className == PlaceholderView::simpleName) {
            auto node = host_.makeView(pluginClass, frame);
            PluginView::create<PlaceholderView>(node);
            return node;
        }
        if (className == "NSView") return host_.makeView(className, frame);
        if (className == "NSBox") return host_.makeBox(className, frame);
        if (className == "NSButton") return host_.makeButton(frame);
        if (className == "NSTextField") {
            if (optionalValue<bool>(description, "editable").value_or(true)) return host_.makeTextField(frame);
            auto label = host_.makeLabel("");
            label->setFrame(frame);
            return label;
        }
        malformed("unknown class " + className);
    }

    void setProperties(View& view, const Json& d) {
        if (auto* button = dynamic_cast<Button*>(&view)) {
            if (auto v = optionalValue<std::string>(d, "title")) button->setTitle(*v);
            if (auto v = optionalValue<std::string>(d, "toolTip")) button->setToolTip(*v);
            if (auto v = optionalValue<bool>(d, "bordered")) button->setBordered(*v);
            if (auto v = optionalValue<bool>(d, "enabled")) button->setEnabled(*v);
            // A missing image leaves the button without one.
            if (auto v = optionalValue<std::string>(d, "image")) button->setImage(PluginBundle::image(*v));
        }
        if (auto* field = dynamic_cast<TextField*>(&view)) {
            if (auto v = optionalValue<std::string>(d, "stringValue")) field->setStringValue(*v);
            if (auto v = optionalValue<std::string>(d, "textColor")) field->setTextColor(*v);
            if (const Json* font = optionalMember(d, "font")) {
                if (!font->is_object()) malformed("a font is not an object");
                field->setFont(Font{stringMember(*font, "name"), optionalValue<double>(*font, "size").value_or(0)});
            }
        }
        if (auto* box = dynamic_cast<Box*>(&view)) {
            if (auto v = optionalValue<std::string>(d, "boxType")) {
                if (*v == "primary") box->setBoxType(BoxType::primary);
                else if (*v == "separator") box->setBoxType(BoxType::separator);
                else if (*v == "custom") box->setBoxType(BoxType::custom);
                else malformed("unknown box type " + *v);
            }
            if (auto v = optionalValue<double>(d, "cornerRadius")) box->setCornerRadius(*v);
            if (auto v = optionalValue<double>(d, "borderWidth")) box->setBorderWidth(*v);
            if (auto v = optionalValue<std::string>(d, "fillColor")) box->setFillColor(*v);
            if (auto margins = numbers(d, "contentViewMargins", 2); !margins.empty()) {
                box->setContentViewMargins(margins[0], margins[1]);
            }
        }
    }

    std::shared_ptr<View> viewWithId(const std::string& identifier) {
        auto it = ids_.find(identifier);
        if (it == ids_.end()) malformed("no view " + identifier);
        return it->second;
    }

    void connect(const std::shared_ptr<View>& view, const Json& d) {
        if (const Json* constraints = optionalMember(d, "constraints")) {
            if (!constraints->is_array()) malformed("constraints are not a list");
            for (const auto& c : *constraints) {
                if (!c.is_object()) malformed("a constraint is not an object");
                auto constraint = std::make_shared<LayoutConstraint>();
                constraint->firstItem = viewWithId(stringMember(c, "first"));
                constraint->firstAttribute = attributeNamed(stringMember(c, "firstAttribute"));
                if (auto second = optionalValue<std::string>(c, "second")) constraint->secondItem = viewWithId(*second);
                constraint->secondAttribute =
                    attributeNamed(optionalValue<std::string>(c, "secondAttribute").value_or("notAnAttribute"));
                auto relation = optionalValue<std::string>(c, "relation").value_or("equal");
                if (relation == "equal") constraint->relation = LayoutRelation::equal;
                else if (relation == "lessThanOrEqual") constraint->relation = LayoutRelation::lessThanOrEqual;
                else if (relation == "greaterThanOrEqual") constraint->relation = LayoutRelation::greaterThanOrEqual;
                else malformed("unknown relation " + relation);
                constraint->multiplier = optionalValue<double>(c, "multiplier").value_or(1);
                constraint->constant = optionalValue<double>(c, "constant").value_or(0);
                constraint->priority = static_cast<float>(optionalValue<double>(c, "priority").value_or(kLayoutPriorityRequired));
                view->addConstraint(constraint);
            }
        }
        auto* object = dynamic_cast<PluginView*>(view->extension());
        if (const Json* outlets = optionalMember(d, "outlets")) {
            if (!outlets->is_object() || !object) malformed("outlets of a view without them");
            for (const auto& [name, target] : outlets->items()) {
                if (!target.is_string()) malformed("an outlet names no view");
                if (!object->setOutlet(name, viewWithId(target.get<std::string>()))) malformed("no outlet " + name);
            }
        }
        if (const Json* actions = optionalMember(d, "actions")) {
            if (!actions->is_array() || !object) malformed("actions of a view without them");
            for (const auto& action : *actions) {
                if (!action.is_object()) malformed("an action is not an object");
                auto button = std::dynamic_pointer_cast<Button>(viewWithId(stringMember(action, "source")));
                auto selector = stringMember(action, "selector");
                if (!button || !object->hasAction(selector)) malformed("no action " + selector);
                // The button holds its receiver weakly: the receiver owns it.
                std::weak_ptr<View> receiver = view;
                button->setAction(selector, [receiver, selector](Button& sender) {
                    auto node = receiver.lock();
                    if (auto* target = node ? dynamic_cast<PluginView*>(node->extension()) : nullptr) {
                        target->performAction(selector, sender);
                    }
                });
            }
        }
    }

    EditorHost& host_;
    std::map<std::string, std::shared_ptr<View>> ids_;
    std::vector<std::pair<std::shared_ptr<View>, const Json*>> wiring_;
};

}  // namespace

std::vector<std::shared_ptr<View>> instantiateInterfaceFile(std::string_view name, const std::shared_ptr<Object>&) {
    auto host = editorHost();
    auto path = PluginBundle::interfaceFile(name);
    if (!host || !path) return {};
    try {
        std::ifstream in(*path, std::ios::binary);
        if (!in) return {};
        std::string text;
        text.resize(kMaxInterfaceFileSize + 1);
        in.read(text.data(), static_cast<std::streamsize>(text.size()));
        text.resize(static_cast<std::size_t>(in.gcount()));
        if (text.size() > kMaxInterfaceFileSize) return {};
        Json file = tesseloverlay::parseJson(text);
        if (!file.is_object()) return {};
        const Json* objects = optionalMember(file, "objects");
        if (!objects || !objects->is_array()) return {};
        InterfaceBuilder builder(*host);
        std::vector<std::shared_ptr<View>> out;
        for (const auto& description : *objects) out.push_back(builder.topLevel(description));
        return out;
    } catch (const std::exception&) {
        return {};
    }
}

}  // namespace tesselsketchplugin
