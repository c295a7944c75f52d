#pragma once

// The wizard tests' own fixture: the QML module "OreloMineTest".

#include "TestSingletons.h"

#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QQmlIncubationController>
#include <QtQml/qqmlregistration.h>

// Stands in for a window that gives asynchronous making no time at all (one that draws no
// frames): while held, the engine's incubation runs nowhere; let go, the window's own controller
// takes over again.
class IncubationHold : public QObject {
    Q_OBJECT
public:
    void setEngine(QQmlEngine* engine) { m_engine = engine; }

    Q_INVOKABLE void hold()
    {
        if (!m_engine || m_engine->incubationController() == &m_idle)
            return;
        m_windowController = m_engine->incubationController();
        m_engine->setIncubationController(&m_idle);
    }
    Q_INVOKABLE void release()
    {
        if (!m_engine || m_engine->incubationController() != &m_idle)
            return;
        m_engine->setIncubationController(m_windowController);
        m_windowController = nullptr;
    }

private:
    QPointer<QQmlEngine> m_engine;
    QQmlIncubationController* m_windowController = nullptr;
    QQmlIncubationController m_idle;
};

// The program's one IncubationHold, acting on the engine of the test file that asks for it.
struct IncubationHoldSingleton {
    Q_GADGET
    QML_FOREIGN(IncubationHold)
    QML_SINGLETON
    QML_NAMED_ELEMENT(IncubationHold)
public:
    static inline IncubationHold* object = nullptr;
    static IncubationHold* create(QQmlEngine* engine, QJSEngine*)
    {
        IncubationHold* hold = sharedTestObject(object, "IncubationHold");
        hold->setEngine(engine);
        return hold;
    }
};
