#pragma once

#include "platform/UrlOpener.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

class QJSEngine;
class QQmlEngine;

// The compiled-in facts the views show (versions, minimum Resolve version) and the one page
// they open in the browser.
class AppInfo : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QString version READ version CONSTANT)
    Q_PROPERTY(QString pluginVersion READ pluginVersion CONSTANT)
    Q_PROPERTY(QString minResolveVersion READ minResolveVersion CONSTANT)
    Q_PROPERTY(QString billingURL READ billingURL CONSTANT)

public:
    using QObject::QObject;
    static AppInfo* create(QQmlEngine*, QJSEngine*) { return new AppInfo; }

    [[nodiscard]] static QString version();
    [[nodiscard]] static QString pluginVersion();
    [[nodiscard]] static QString minResolveVersion();
    [[nodiscard]] static QString billingURL();

    // Opens the billing page in the default browser; the outcome is ignored.
    Q_INVOKABLE static void openBillingPage();

    // Tests see the pages that would have opened; empty: the desktop's opener.
    static void setUrlOpener(UrlOpener::Function opener);
};
