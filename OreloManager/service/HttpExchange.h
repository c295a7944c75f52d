#pragma once

#include <QByteArray>
#include <QNetworkRequest>
#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

class QNetworkAccessManager;

// One HTTP request sent and awaited on the main thread.
namespace HttpExchange {

// Ends the requests sent with it: each is aborted and fails as a transport failure.
class Cancel : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    void cancel() { emit cancelled(); }
signals:
    void cancelled();
};

struct Answer {
    bool transportFailed = false; // nothing usable came back (no connection, time-out, abort…)
    QString transportError;       // the platform's text for that failure
    bool isHttp = false;          // an HTTP status line arrived
    int status = 0;
    QByteArray body;

    [[nodiscard]] bool isSuccess() const { return isHttp && status >= 200 && status <= 299; }
};

// Sends `request` with `method` and, when given, `body`. Never throws; a reply that vanishes
// (its manager was destroyed) or is cancelled through `cancel` counts as a transport failure.
[[nodiscard]] QCoro::Task<Answer> send(QNetworkAccessManager* network, QNetworkRequest request, QByteArray method,
                                       std::optional<QByteArray> body, const Cancel* cancel = nullptr);

// A body as UTF-8 text; "Unknown error" when it is not valid UTF-8 (an empty body gives "").
[[nodiscard]] QString bodyText(const QByteArray& body);

// Whether `value` can travel as a header value: no line break or other control character that
// would end the header early and let the rest pass for headers of its own.
[[nodiscard]] bool isHeaderSafe(const QString& value);

// The manager the stateless callers share (created on first use, owned by the application).
[[nodiscard]] QNetworkAccessManager* sharedNetwork();

} // namespace HttpExchange
