#pragma once

#include <QJSEngine>

// The managers the whole application shares: one instance that lives until the process ends,
// and QML handed that same instance without taking it over.
namespace SharedInstance {

template <class Manager>
[[nodiscard]] Manager& of()
{
    static Manager* instance = new Manager(typename Manager::Options{});
    return *instance;
}

template <class Manager>
[[nodiscard]] Manager* forQml(Manager& instance)
{
    QJSEngine::setObjectOwnership(&instance, QJSEngine::CppOwnership);
    return &instance;
}

} // namespace SharedInstance
