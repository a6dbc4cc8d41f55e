#pragma once
// Key paths into copy-on-write boxes: reading goes through the shared value, writing makes the box
// unique first, so a write to one boxed record copies that record and nothing else.
//
//     store[&TesselState::files][FileEntry::entry(id)]  // Store<std::optional<Box<File>>>
//     view[boxed<File>() + &File::origin] <<= origin;   // on a view of Box<File>

#include <fundix/Box.h>

#include "store/KeyPath.h"

namespace store {

template <class T>
struct TypeName<fundix::Box<T>> {
    static std::string get() { return "Box<" + TypeName<T>::get() + ">"; }
};

// The value inside a box.
template <class T>
KeyPath<fundix::Box<T>, T> boxed() {
    return KeyPath<fundix::Box<T>, T>::projection(
        "Box.value", [](const fundix::Box<T>& box) -> const T& { return box.get(); }, [](fundix::Box<T>& box) -> T& { return box.mutate(); });
}

// A member of the boxed value, seen from the box.
template <class T, class V>
KeyPath<fundix::Box<T>, V> boxed(V T::*member) {
    return boxed<T>().appending(KeyPath<T, V>(member));
}

}  // namespace store
