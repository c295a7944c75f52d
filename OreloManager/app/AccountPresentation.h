#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <cstdint>

class QJSEngine;
class QQmlEngine;

// What the account page derives from the account's values each time it draws.
class AccountPresentation : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;
    static AccountPresentation* create(QQmlEngine*, QJSEngine*) { return new AccountPresentation; }

    // The name, or "User" when there is none.
    Q_INVOKABLE static QString displayName(const QString& userName);
    // The first user-perceived character of the name, fully upper-cased ("ßen" gives "SS").
    Q_INVOKABLE static QString initial(const QString& userName);
    // The plan, or "Free" when there is none.
    Q_INVOKABLE static QString planName(const QString& plan);
    // Whether the lower-cased plan mentions "post", "pro" or "studio" anywhere.
    Q_INVOKABLE static bool isPro(const QString& plan);
    // The balance as a plain integer: no digit grouping, whatever the locale.
    Q_INVOKABLE static QString creditsText(qint64 credits);
};
