#pragma once

#include "CoroTest.h"
#include "FakeHttpServer.h"

#include "service/ServiceError.h"

#include <QJsonObject>
#include <QString>

#include <optional>

namespace ServiceTest {

// The text of the failure a task ends with, "<no failure>" when it succeeds, "<timeout>" when it hangs.
template <class T>
QString failureText(QCoro::Task<T>&& task)
{
    auto wrapped = [](QCoro::Task<T> inner) -> QCoro::Task<QString> {
        try {
            co_await std::move(inner);
        } catch (const ServiceError& e) {
            co_return e.localizedDescription();
        }
        co_return QStringLiteral("<no failure>");
    };
    const std::optional<QString> text = CoroTest::await(wrapped(std::move(task)));
    return text ? *text : QStringLiteral("<timeout>");
}

inline QString text(const std::optional<QString>& value)
{
    return value ? *value : QStringLiteral("<absent>");
}

inline QJsonObject userRecord(const QString& name = QStringLiteral("Ada Lovelace"),
                              const QString& email = QStringLiteral("ada@example.com"), qint64 credits = 42,
                              const QString& plan = QStringLiteral("Pro"))
{
    return {{"id", "user-7"}, {"name", name}, {"email", email}, {"credits", credits}, {"plan", plan}};
}

// Points the service addresses at `server` for the life of this object.
class ServiceAt {
public:
    explicit ServiceAt(const FakeHttpServer& server) { qputenv("ORELO_SERVICE_URL", server.baseUrl().toUtf8()); }
    ~ServiceAt() { qunsetenv("ORELO_SERVICE_URL"); }
    ServiceAt(const ServiceAt&) = delete;
    ServiceAt& operator=(const ServiceAt&) = delete;
};

} // namespace ServiceTest
