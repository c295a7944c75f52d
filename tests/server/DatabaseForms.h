#pragma once
// One case written once and run on both databases, as two rows of its data: "SQLite" and
// "PostgreSQL" (before the case's own tag, when it has rows of its own). The case begins with
// DATABASE_FORM(): the services it starts then use that form's database, and where no PostgreSQL
// server can run here, the PostgreSQL row is skipped with the reason.

#include "PostgresServer.h"
#include "ServiceProcess.h"

#include <QTest>

namespace DatabaseForms {

inline const char* tag(bool postgres)
{
    return postgres ? "PostgreSQL" : "SQLite";
}

// The data of a case without rows of its own.
inline void addRows()
{
    QTest::addColumn<bool>("postgres");
    for (const bool postgres : {false, true})
        QTest::newRow(tag(postgres)) << postgres;
}

// For a case with rows of its own: the form's column first, then each of its rows once per form
// through row().
inline void addColumn()
{
    QTest::addColumn<bool>("postgres");
}
inline QTestData& row(bool postgres, const char* name)
{
    return QTest::addRow("%s %s", tag(postgres), name) << postgres;
}

} // namespace DatabaseForms

#define DATABASE_FORM()                                                                                \
    QFETCH(bool, postgres);                                                                            \
    const ServiceProcess::Form form_(postgres);                                                        \
    if (postgres) {                                                                                    \
        QString why_;                                                                                  \
        if (!PostgresServer::shared().available(&why_))                                                \
            QSKIP(qPrintable(QStringLiteral("PostgreSQL cannot start here: ") + why_));                \
    }
