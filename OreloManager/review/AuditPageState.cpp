/*
 * Keeps the audit page's view state (the expanded card, the selected moments and an optional media
 * layout) and hands the figures on to AuditFigures. Each change stores the new value before its
 * signal goes out, so a handler reads the current state. The layout decides how times read: with
 * one, placeText and lengthText use the part StoryAnchors finds for the range, and without a held
 * part they fall back to the times given.
 */
#include "AuditPageState.h"

#include "AuditFigures.h"

#include "platform/FileNames.h"
#include "resolve/StoryAnchors.h"

AuditPageState::AuditPageState(QObject* parent)
    : QObject(parent)
{
}

void AuditPageState::toggleCard(const QString& id)
{
    // One id is stored, so at most one card is open: with "a" open, toggling "b" closes "a", and
    // toggling "b" again leaves none.
    m_expandedGold = m_expandedGold == id ? QString() : id;
    emit expandedGoldChanged();
}

void AuditPageState::toggleSelected(const QString& id)
{
    m_selectedMoments = AuditFigures::toggled(m_selectedMoments, id);
    emit selectedMomentsChanged();
}

int AuditPageState::coverageVerdict(double coveragePercent)
{
    // The enum leaves as its number (good 0, fair 1, poor 2), so reordering Verdict would change
    // what callers receive.
    return static_cast<int>(AuditFigures::coverageVerdict(coveragePercent));
}

int AuditPageState::confidenceVerdict(double confidenceScore)
{
    return static_cast<int>(AuditFigures::confidenceVerdict(confidenceScore));
}

QString AuditPageState::confidenceMessage(double confidenceScore)
{
    return AuditFigures::confidenceMessage(confidenceScore);
}

QString AuditPageState::coverageText(double coveragePercent)
{
    return AuditFigures::coverageText(coveragePercent);
}

QString AuditPageState::unusedText(double coveragePercent)
{
    return AuditFigures::unusedText(coveragePercent);
}

QString AuditPageState::usedClipsText(int count)
{
    return AuditFigures::usedClipsText(count);
}

QString AuditPageState::scoreText(double confidenceScore)
{
    return AuditFigures::scoreText(confidenceScore);
}

QString AuditPageState::goldCountText(int count)
{
    return AuditFigures::goldCountText(count);
}

QString AuditPageState::addButtonText(int count)
{
    return AuditFigures::addButtonText(count);
}

void AuditPageState::setLayoutValue(const QVariant& value)
{
    std::optional<MediaAxis> layout;
    // The type must match exactly; a value of another type, an empty one included, leaves the
    // layout unset and so clears the one held.
    if (value.metaType() == QMetaType::fromType<MediaAxis>())
        layout = value.value<MediaAxis>();
    // An equal layout ends here without a signal, so setting the same value again causes no
    // updates.
    if (layout == m_layout)
        return;
    m_layout = std::move(layout);
    emit layoutChanged();
}

QString AuditPageState::placeText(double start, double end) const
{
    if (m_layout) {
        // Both a part and its held flag are required before a file is named. The range shown is
        // then the part's in and out, not start and end.
        if (const auto part = StoryAnchors::partOf(start, end, *m_layout); part && part->held)
            return FileNames::distinctName(m_layout->files().at(part->file).path, m_layout->paths()) + u' '
                   + AuditFigures::rangeText(part->in, part->out);
    }
    return AuditFigures::rangeText(start, end);
}

QString AuditPageState::lengthText(double start, double end) const
{
    if (m_layout) {
        // The same condition as in placeText, so the length agrees with the range shown there: a
        // part from 12 to 20 reads 8s, whatever start and end were.
        if (const auto part = StoryAnchors::partOf(start, end, *m_layout); part && part->held)
            return AuditFigures::lengthText(part->in, part->out);
    }
    return AuditFigures::lengthText(start, end);
}

double AuditPageState::barWidth(double width, double percent)
{
    return AuditFigures::barWidth(width, percent);
}

int AuditPageState::starCount(qint64 emotionalWeight)
{
    return AuditFigures::starCount(emotionalWeight);
}
