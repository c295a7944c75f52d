#pragma once

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

// The wizard's tables and page texts for the pages (MineTables.h holds them).
class WizardTables : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    // {code, name} rows of LANGUAGES.
    Q_PROPERTY(QVariantList languages READ languages CONSTANT)
    Q_PROPERTY(QStringList funFacts READ funFacts CONSTANT)
    // {mode, label, subtitle, colorToken} for every mode, in card order.
    Q_PROPERTY(QVariantList modes READ modes CONSTANT)

public:
    explicit WizardTables(QObject* parent = nullptr);

    [[nodiscard]] static QVariantList languages();
    [[nodiscard]] static QStringList funFacts();
    [[nodiscard]] static QVariantList modes();
    Q_INVOKABLE static QString progressFigure(double progress);
    Q_INVOKABLE static QString nextDots(const QString& dots);
    Q_INVOKABLE static int nextFact(int current);
    Q_INVOKABLE static int languageIndex(const QString& code); // -1 when not in the table
    // The wizard step's caption: "Into the Mine" … "Daylight".
    Q_INVOKABLE static QString stepLabel(int rawValue);
};
