#pragma once

// The view tests' helpers as QML singletons of the module "OreloTest", so the test QML names them
// as types (WizardFixture.river()) and qmllint can check every use.

#include "PageTestSupport.h"
#include "WindowTestSupport.h"
#include "WizardFixture.h"

#include <QJSEngine>
#include <QObject>
#include <QQmlEngine>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <cstdlib>

// Each test file runs in an engine of its own, while a fixture the main made lives as long as the
// program: its fakes and state carry over from file to file. The engine must not delete it.
template <typename T>
T* sharedTestObject(T* object, const char* name)
{
    if (!object)
        qFatal("%s: the test program's main has not made one", name);
    QJSEngine::setObjectOwnership(object, QJSEngine::CppOwnership);
    return object;
}

// The maker's service stand-in and the managers wired to it (WindowTestSupport.h).
struct WindowTestSupportSingleton {
    Q_GADGET
    QML_FOREIGN(WindowTestSupport)
    QML_SINGLETON
    QML_NAMED_ELEMENT(WindowTestSupport)
public:
    static inline WindowTestSupport* object = nullptr;
    static WindowTestSupport* create(QQmlEngine*, QJSEngine*) { return sharedTestObject(object, "WindowTestSupport"); }
};

// The wizard's interviews, model services and Resolve (WizardFixture.h).
struct WizardFixtureSingleton {
    Q_GADGET
    QML_FOREIGN(WizardFixture)
    QML_SINGLETON
    QML_NAMED_ELEMENT(WizardFixture)
public:
    static inline WizardFixture* object = nullptr;
    static WizardFixture* create(QQmlEngine*, QJSEngine*) { return sharedTestObject(object, "WizardFixture"); }
};

// Files, folders and pipeline state for the page tests (PageTestSupport.h).
struct PageTestFilesSingleton {
    Q_GADGET
    QML_FOREIGN(PageTestFiles)
    QML_SINGLETON
    QML_NAMED_ELEMENT(PageTestFiles)
public:
    static inline PageTestFiles* object = nullptr;
    static PageTestFiles* create(QQmlEngine*, QJSEngine*) { return sharedTestObject(object, "PageTestFiles"); }
};

// With ORELO_SCREENSHOTS=DIR the folder the tests save a picture of each page to; empty when none
// is wanted.
class Screenshots : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QString folder READ folder CONSTANT)
public:
    using QObject::QObject;
    [[nodiscard]] static QString folder() { return qEnvironmentVariable("ORELO_SCREENSHOTS"); }
};
