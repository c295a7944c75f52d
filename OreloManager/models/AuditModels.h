/*
 * Carries an audit's findings between JSON and Qt's property system: each finding is a plain value
 * with public fields, and the report gathers four kinds of them in typed lists beside its numbers,
 * gaps and summary. C++ code can use the fields directly, while users of the meta-object, such as
 * QML, look the same fields up as properties by name at run time. Renaming a property therefore
 * breaks those users without a compile error. The typed lists reach them through accessors that
 * turn each one into a QVariantList.
 */
#pragma once

#include "ModelVariant.h"
#include "platform/Json.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

// The audit answer and its findings. Times are seconds on the audited transcript's axis. Every
// key is required; reading is all or nothing. Nothing checks the ranges the request asks for.
//
// The findings' `id` joins two of their times with "-", each time in its shortest round-trip
// text with at least one decimal (50 -> "50.0", 0.00001 -> "1e-05").

struct UsedSegment {
    Q_GADGET
    Q_PROPERTY(QString id READ id)
    Q_PROPERTY(double startTime MEMBER startTime)
    Q_PROPERTY(double endTime MEMBER endTime)
    Q_PROPERTY(QString text MEMBER text)
public:
    double startTime = 0;
    double endTime = 0;
    QString text;

    // Worked out from the fields and exposed without a setter, so changing either time changes it:
    // 12.5 to 50 gives "12.5-50.0". Two segments with the same times share one id, whatever their
    // text.
    [[nodiscard]] QString id() const; // startTime-endTime
    [[nodiscard]] static UsedSegment fromJson(const JsonReader& json);
    [[nodiscard]] QJsonObject toJson() const;
};

struct GoldMoment {
    Q_GADGET
    Q_PROPERTY(QString id READ id)
    Q_PROPERTY(double startTime MEMBER startTime)
    Q_PROPERTY(double endTime MEMBER endTime)
    Q_PROPERTY(QString text MEMBER text)
    Q_PROPERTY(QString reason MEMBER reason)
    Q_PROPERTY(qint64 emotionalWeight MEMBER emotionalWeight)
public:
    double startTime = 0;
    double endTime = 0;
    QString text;
    QString reason;
    // The default 0 lies outside the asked range, yet it is no sure sign of an unset value, since
    // an answer may hold 0 as well.
    qint64 emotionalWeight = 0; // asked for 1 to 5, not checked

    [[nodiscard]] QString id() const; // startTime-endTime
    [[nodiscard]] static GoldMoment fromJson(const JsonReader& json);
    [[nodiscard]] QJsonObject toJson() const;
};

struct Redundancy {
    Q_GADGET
    Q_PROPERTY(QString id READ id)
    Q_PROPERTY(double firstStart MEMBER firstStart)
    Q_PROPERTY(double firstEnd MEMBER firstEnd)
    Q_PROPERTY(double secondStart MEMBER secondStart)
    Q_PROPERTY(double secondEnd MEMBER secondEnd)
    Q_PROPERTY(QString topic MEMBER topic)
public:
    double firstStart = 0;
    double firstEnd = 0;
    double secondStart = 0;
    double secondEnd = 0;
    QString topic;

    // Built from the two starts alone: firstStart 12 and secondStart 90.5 give "12.0-90.5".
    // Findings that differ only in their ends or topic get the same id.
    [[nodiscard]] QString id() const; // firstStart-secondStart
    [[nodiscard]] static Redundancy fromJson(const JsonReader& json);
    [[nodiscard]] QJsonObject toJson() const;
};

struct AlternateTake {
    Q_GADGET
    Q_PROPERTY(QString id READ id)
    Q_PROPERTY(double existingStart MEMBER existingStart)
    Q_PROPERTY(double existingEnd MEMBER existingEnd)
    Q_PROPERTY(double alternateStart MEMBER alternateStart)
    Q_PROPERTY(double alternateEnd MEMBER alternateEnd)
    Q_PROPERTY(QString alternateText MEMBER alternateText)
    Q_PROPERTY(QString reason MEMBER reason)
public:
    double existingStart = 0;
    double existingEnd = 0;
    double alternateStart = 0;
    double alternateEnd = 0;
    QString alternateText;
    QString reason;

    // An alternateStart of 75.5 for an existingStart of 30 gives "75.5-30.0", the reverse of the
    // order in which the fields are declared.
    [[nodiscard]] QString id() const; // alternateStart-existingStart (the alternate first)
    [[nodiscard]] static AlternateTake fromJson(const JsonReader& json);
    [[nodiscard]] QJsonObject toJson() const;
};

struct AuditReport {
    Q_GADGET
    Q_PROPERTY(double coveragePercent MEMBER coveragePercent)
    Q_PROPERTY(QVariantList usedSegments READ usedSegmentsList)
    Q_PROPERTY(QVariantList buriedGold READ buriedGoldList)
    Q_PROPERTY(QVariantList redundancies READ redundanciesList)
    Q_PROPERTY(QVariantList alternates READ alternatesList)
    Q_PROPERTY(QStringList themeGaps MEMBER themeGaps)
    Q_PROPERTY(double confidenceScore MEMBER confidenceScore)
    Q_PROPERTY(QString summary MEMBER summary)
public:
    double coveragePercent = 0;
    QList<UsedSegment> usedSegments;
    QList<GoldMoment> buriedGold;
    QList<Redundancy> redundancies;
    QList<AlternateTake> alternates;
    QStringList themeGaps;
    double confidenceScore = 0;
    QString summary;

    // These accessors convert on every read and return by value, so adding to or removing from the
    // result leaves the typed list as it was. Read once before looping over it.
    [[nodiscard]] QVariantList usedSegmentsList() const { return ModelVariant::list(usedSegments); }
    [[nodiscard]] QVariantList buriedGoldList() const { return ModelVariant::list(buriedGold); }
    [[nodiscard]] QVariantList redundanciesList() const { return ModelVariant::list(redundancies); }
    [[nodiscard]] QVariantList alternatesList() const { return ModelVariant::list(alternates); }

    [[nodiscard]] static AuditReport fromJson(const JsonReader& json);
    [[nodiscard]] QJsonObject toJson() const;
    [[nodiscard]] static AuditReport decode(const QByteArray& bytes); // throws JsonError
    [[nodiscard]] QByteArray encode() const;                          // compact
};
