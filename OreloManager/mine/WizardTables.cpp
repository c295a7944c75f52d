/*
 * Offers the wizard's tables and texts to QML by copying table rows into variant maps and
 * forwarding text requests to MineTexts and MineViewModel. It holds no data of its own, so the
 * tables stay the single source.
 */
#include "WizardTables.h"

#include "MineTables.h"
#include "MineViewModel.h"

WizardTables::WizardTables(QObject* parent)
    : QObject(parent)
{
}

QVariantList WizardTables::languages()
{
    QVariantList rows;
    for (const Language& language : LANGUAGES)
        rows.append(QVariantMap{{QStringLiteral("code"), language.code}, {QStringLiteral("name"), language.name}});
    return rows;
}

QStringList WizardTables::funFacts()
{
    return FUN_FACTS;
}

QVariantList WizardTables::modes()
{
    QVariantList rows;
    for (MiningMode mode : allMiningModes()) {
        // The mode travels as a plain integer, and the map keys are the names by which pages read
        // a row, so renaming one breaks its readers.
        rows.append(QVariantMap{{QStringLiteral("mode"), static_cast<int>(mode)},
                                {QStringLiteral("label"), modeLabel(mode)},
                                {QStringLiteral("subtitle"), subtitle(mode)},
                                {QStringLiteral("colorToken"), colorToken(mode)}});
    }
    return rows;
}

QString WizardTables::progressFigure(double progress)
{
    return MineTexts::progressFigure(progress);
}

QString WizardTables::nextDots(const QString& dots)
{
    return MineTexts::nextDots(dots);
}

int WizardTables::nextFact(int current)
{
    return MineTexts::nextFact(current);
}

int WizardTables::languageIndex(const QString& code)
{
    for (qsizetype i = 0; i < LANGUAGES.size(); ++i) {
        // Matches the exact code, case included. The position fits the rows of languages(), which
        // keep the table's order.
        if (LANGUAGES.at(i).code == code)
            return static_cast<int>(i);
    }
    return -1;
}

QString WizardTables::stepLabel(int rawValue)
{
    return MineViewModel::stepLabel(rawValue);
}
