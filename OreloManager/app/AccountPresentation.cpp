/*
 * Turns raw account values into display text without keeping any state: each result depends on the
 * argument alone.
 */
#include "AccountPresentation.h"

#include <QTextBoundaryFinder>

QString AccountPresentation::displayName(const QString& userName)
{
    return userName.isEmpty() ? QStringLiteral("User") : userName;
}

QString AccountPresentation::initial(const QString& userName)
{
    if (userName.isEmpty())
        return {};
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, userName);
    // toNextBoundary() gives -1 when it finds no boundary; the whole name then serves as its first
    // character.
    const qsizetype end = finder.toNextBoundary();
    const QString first = userName.left(end > 0 ? end : userName.size());
    return first.toUpper();
}

QString AccountPresentation::planName(const QString& plan)
{
    return plan.isEmpty() ? QStringLiteral("Free") : plan;
}

bool AccountPresentation::isPro(const QString& plan)
{
    // Lower-casing once makes all three tests ignore case: "Studio Max" matches through "studio".
    const QString lower = plan.toLower();
    return lower.contains(QLatin1String("post")) || lower.contains(QLatin1String("pro"))
        || lower.contains(QLatin1String("studio"));
}

QString AccountPresentation::creditsText(qint64 credits)
{
    return QString::number(credits);
}
