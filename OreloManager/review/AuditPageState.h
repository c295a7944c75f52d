#pragma once

#include "models/MediaAxis.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <optional>

// The audit page's view state (which gold card is open, which moments are selected) and its
// figures for QML. The state lives as long as the page is on screen; nothing here is stored.
class AuditPageState : public QObject {
    Q_OBJECT
    QML_ELEMENT

    // The identity of the one open gold card; empty when none is open (an identity never is).
    Q_PROPERTY(QString expandedGold READ expandedGold NOTIFY expandedGoldChanged)
    // The identities of the selected moments, each once, in the order they were selected.
    Q_PROPERTY(QStringList selectedMoments READ selectedMoments NOTIFY selectedMomentsChanged)
    Q_PROPERTY(int selectedCount READ selectedCount NOTIFY selectedMomentsChanged)
    // The layout the report's moments lie on (the pipeline's auditLayout): every card names the
    // file that holds most of each moment it gives and the part of it, as adding the moment cuts it.
    Q_PROPERTY(QVariant layout READ layoutValue WRITE setLayoutValue NOTIFY layoutChanged)

public:
    explicit AuditPageState(QObject* parent = nullptr);

    [[nodiscard]] const QString& expandedGold() const { return m_expandedGold; }
    [[nodiscard]] const QStringList& selectedMoments() const { return m_selectedMoments; }
    [[nodiscard]] int selectedCount() const { return static_cast<int>(m_selectedMoments.size()); }

    // A tap on a gold card: closes it when open, else opens it (closing any other).
    Q_INVOKABLE void toggleCard(const QString& id);
    // A press on a card's Select control.
    Q_INVOKABLE void toggleSelected(const QString& id);
    Q_INVOKABLE [[nodiscard]] bool isSelected(const QString& id) const { return m_selectedMoments.contains(id); }

    // Figures (see AuditFigures). Verdicts: 0 good, 1 fair, 2 poor.
    Q_INVOKABLE static int coverageVerdict(double coveragePercent);
    Q_INVOKABLE static int confidenceVerdict(double confidenceScore);
    Q_INVOKABLE static QString confidenceMessage(double confidenceScore);
    Q_INVOKABLE static QString coverageText(double coveragePercent);
    Q_INVOKABLE static QString unusedText(double coveragePercent);
    Q_INVOKABLE static QString usedClipsText(int count);
    Q_INVOKABLE static QString scoreText(double confidenceScore);
    Q_INVOKABLE static QString goldCountText(int count);
    Q_INVOKABLE static QString addButtonText(int count);
    // "ZOOM0001.WAV [0:14 → 0:21]": the moment in the file the layout gives it; its range on the
    // layout when no file holds it (or without a layout).
    Q_INVOKABLE [[nodiscard]] QString placeText(double start, double end) const;
    [[nodiscard]] QVariant layoutValue() const { return m_layout ? QVariant::fromValue(*m_layout) : QVariant(); }
    void setLayoutValue(const QVariant& value);
    // "7s": the moment's length in the file the layout gives it, so one that runs past its file's
    // end shows what adding it cuts; as given when no file holds it (or without a layout).
    Q_INVOKABLE [[nodiscard]] QString lengthText(double start, double end) const;
    Q_INVOKABLE static double barWidth(double width, double percent);
    Q_INVOKABLE static int starCount(qint64 emotionalWeight);

signals:
    void expandedGoldChanged();
    void selectedMomentsChanged();
    void layoutChanged();

private:
    QString m_expandedGold;
    QStringList m_selectedMoments;
    std::optional<MediaAxis> m_layout;
};
