#include "AuditPageState.h"

#include "AuditFigures.h"

AuditPageState::AuditPageState(QObject* parent)
    : QObject(parent)
{
}

void AuditPageState::toggleCard(const QString& id)
{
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

QString AuditPageState::rangeText(double start, double end)
{
    return AuditFigures::rangeText(start, end);
}

QString AuditPageState::lengthText(double start, double end)
{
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
