#pragma once
// The lifters between the root action and the actions of the projects collection, of one project
// record and of one user record. They are written against the root action's cases they read, so the
// root action only names them:
//
//     using ProjectsActionLifter = ProjectsActionLifterFor<TesselAction>;
//
// The root action needs a state of `TesselState` and these cases: `projectsAction` (one
// `ProjectsAction`), `revertFiles` (file ids, ghost URLs, postflight) and `userAction` (a user id and
// a `UserAction`).

#include <map>
#include <optional>
#include <tuple>
#include <utility>

#include <store/Lifter.h>
#include <store/KeyPath.h>
#include <store/Reflect.h>

#include "tesselcore/ProjectsAction.h"
#include "tesselcore/UserAction.h"

namespace tesselcore {

template <class Root>
concept ProjectsRootAction = store::Action<Root> && std::is_same_v<typename Root::StateType, tessel::TesselState> && requires {
    typename Root::projectsAction;
    typename Root::revertFiles;
    typename Root::userAction;
};

namespace lifters {
template <class Case, std::size_t I>
decltype(auto) field(const Case& c) {
    return std::get<I>(store::detail::tieFields(c));
}
}  // namespace lifters

// Projects actions live on the whole state: both sides of this lifter are `TesselState`.
template <ProjectsRootAction Root>
class ProjectsActionLifterFor final : public store::Lifter<Root, ProjectsAction, Root, ProjectsAction> {
public:
    using State = tessel::TesselState;

    std::optional<std::pair<ProjectsAction, store::DispatchingMutatingStore<State, ProjectsAction>>> preview(
        const Root& action, const store::DispatchingMutatingStore<State, Root>& store) const override {
        if (auto* p = action.template as<typename Root::projectsAction>())
            return std::pair{ProjectsAction(lifters::field<typename Root::projectsAction, 0>(*p)),
                             store.template dispatching<ProjectsAction>()};
        // The ghost files' URLs stay behind: the collection reverts files by their ids only.
        if (auto* r = action.template as<typename Root::revertFiles>())
            return std::pair{ProjectsAction(ProjectsAction::revertFiles{lifters::field<typename Root::revertFiles, 0>(*r),
                                                                        lifters::field<typename Root::revertFiles, 2>(*r)}),
                             store.template dispatching<ProjectsAction>()};
        return std::nullopt;
    }
    // Every projects action goes up as `projectsAction`, a revert included (without ghost URLs).
    std::optional<std::pair<Root, store::Store<State>>> review(const ProjectsAction& action, const store::Store<State>& store) const override {
        return std::pair{Root(typename Root::projectsAction{action}), store};
    }
    std::optional<store::Effect<Root>> flatMap(store::Effect<ProjectsAction> effect, const State&) const override {
        return store::Effect<Root>([effect = std::move(effect)](const store::Dispatcher<Root>& dispatch) {
            effect([dispatch](ProjectsAction a) { dispatch(Root(typename Root::projectsAction{std::move(a)})); });
        });
    }
};

// One project record, on its own store (the entry of `projects`).
template <ProjectsRootAction Root>
class ProjectActionLifterFor final : public store::Lifter<Root, ProjectAction, Root, ProjectAction> {
public:
    using State = tessel::TesselState;
    using Project = fundix::Box<tessel::_Project>;

    std::optional<std::pair<ProjectAction, store::DispatchingMutatingStore<Project, ProjectAction>>> preview(
        const Root& action, const store::DispatchingMutatingStore<State, Root>& store) const override {
        auto* p = action.template as<typename Root::projectsAction>();
        if (!p) return std::nullopt;
        const ProjectsAction& projects = lifters::field<typename Root::projectsAction, 0>(*p);
        auto* change = projects.template as<ProjectsAction::projectAction>();
        if (!change) return std::nullopt;
        auto entry = store[&State::projects][store::entryOf<std::map<tessel::ProjectId, Project>>(change->id)];
        auto record = entry.unwrapped();
        if (!record) return std::nullopt;  // no such project: its actions are not reduced
        return std::pair{change->action, record->template dispatching<ProjectAction>()};
    }
    std::optional<std::pair<Root, store::Store<State>>> review(const ProjectAction& action, const store::Store<Project>& store) const override {
        store::Store<std::optional<Project>> entry(store.rootStore(), store.path());
        auto project = entry.value();
        if (!project) return std::nullopt;  // the project was removed meanwhile
        return std::pair{Root(typename Root::projectsAction{ProjectsAction::projectAction{(*project)->id(), action}}),
                         entry.unwrapped().template parent<State>()};
    }
    // The id is read now: the effect sends its actions for this project even if it runs later.
    std::optional<store::Effect<Root>> flatMap(store::Effect<ProjectAction> effect, const Project& project) const override {
        return store::Effect<Root>([effect = std::move(effect), id = project->id()](const store::Dispatcher<Root>& dispatch) {
            effect([dispatch, id](ProjectAction a) {
                dispatch(Root(typename Root::projectsAction{ProjectsAction::projectAction{id, std::move(a)}}));
            });
        });
    }
};

// One user record (the entry of `users`).
template <ProjectsRootAction Root>
class UserActionLifterFor final : public store::Lifter<Root, UserAction, Root, UserAction> {
public:
    using State = tessel::TesselState;
    using User = fundix::Box<tessel::_User>;

    std::optional<std::pair<UserAction, store::DispatchingMutatingStore<User, UserAction>>> preview(
        const Root& action, const store::DispatchingMutatingStore<State, Root>& store) const override {
        auto* u = action.template as<typename Root::userAction>();
        if (!u) return std::nullopt;
        const tessel::UserId& id = lifters::field<typename Root::userAction, 0>(*u);
        auto record = store[&State::users][store::entryOf<std::map<tessel::UserId, User>>(id)].unwrapped();
        if (!record) return std::nullopt;  // no record: the action is dropped
        return std::pair{UserAction(lifters::field<typename Root::userAction, 1>(*u)), record->template dispatching<UserAction>()};
    }
    std::optional<std::pair<Root, store::Store<State>>> review(const UserAction& action, const store::Store<User>& store) const override {
        store::Store<std::optional<User>> entry(store.rootStore(), store.path());
        auto user = entry.value();
        if (!user) return std::nullopt;
        return std::pair{Root(typename Root::userAction{(*user)->id(), action}), entry.unwrapped().template parent<State>()};
    }
    std::optional<store::Effect<Root>> flatMap(store::Effect<UserAction> effect, const User& user) const override {
        return store::Effect<Root>([effect = std::move(effect), id = user->id()](const store::Dispatcher<Root>& dispatch) {
            effect([dispatch, id](UserAction a) { dispatch(Root(typename Root::userAction{id, std::move(a)})); });
        });
    }
};

}  // namespace tesselcore
