#pragma once

#include <QByteArray>
#include <QNetworkRequest>
#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

class QIODevice;
class QNetworkAccessManager;

// One HTTP request sent and awaited on the main thread: the one exchange of the pipeline (the
// transcription and Messages endpoints) and the service client alike.
namespace HttpExchange {

// Largest answer body a request takes in unless it says otherwise; a longer one is stopped as
// soon as it announces or exceeds that size.
inline constexpr qint64 maximumAnswerBytes = 16 * 1024 * 1024;

// Failure rules: a transfer that fails before any status arrives, or one that cuts a 2xx answer
// short, is a transport failure (a partial body is never taken for a success); an answer with an
// error status is an HTTP answer with whatever body it brought. An answer beyond the bound is a
// transport failure too, with no body.
struct Answer {
    bool transportFailed = false; // nothing usable came back (no connection, time-out, abort…)
    QString transportError;       // the platform's text for that failure
    bool tooLarge = false;        // stopped because the answer is larger than the bound
    bool isHttp = false;          // an HTTP status line arrived
    int status = 0;
    QByteArray body;

    [[nodiscard]] bool isSuccess() const { return isHttp && status >= 200 && status <= 299; }
};

// Ends the requests sent with it: each is aborted and fails as a transport failure.
class Cancel : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    void cancel()
    {
        m_cancelled = true;
        emit cancelled();
    }
    [[nodiscard]] bool isCancelled() const { return m_cancelled; }
signals:
    void cancelled();

private:
    bool m_cancelled = false;
};

struct Options {
    const Cancel* cancel = nullptr;
    qint64 answerLimit = maximumAnswerBytes;
    // When set, the answer body goes here as it arrives instead of into Answer::body; returning
    // false stops the transfer.
    std::function<bool(const QByteArray&)> sink;
};

// Sends `request` with `method` and, when given, `body`. Never throws; a reply that vanishes
// (its manager was destroyed or the request was aborted) counts as a transport failure.
// A request whose header values hold control characters is never sent: it fails at once. A
// request carrying credentials (Authorization, x-api-key) follows redirects within its own
// origin only, so the credentials never reach another host.
[[nodiscard]] QCoro::Task<Answer> send(QNetworkAccessManager* network, QNetworkRequest request, QByteArray method,
                                       std::optional<QByteArray> body, Options options = {});
// The same with the body read from `body` as it is sent (it must stay open until the answer).
[[nodiscard]] QCoro::Task<Answer> send(QNetworkAccessManager* network, QNetworkRequest request, QByteArray method,
                                       QIODevice* body, Options options = {});

// A body as UTF-8 text; "Unknown error" when it is not valid UTF-8 (an empty body gives "").
[[nodiscard]] QString bodyText(const QByteArray& body);

// An error answer's text with its status code beside it: "text (HTTP 529)", or "HTTP 529" alone
// when the body said nothing.
[[nodiscard]] QString withStatus(const QString& text, const Answer& answer);

// Whether `value` can travel as a header value: no line break or other control character that
// would end the header early and let the rest pass for headers of its own.
[[nodiscard]] bool isHeaderSafe(const QString& value);
[[nodiscard]] bool headersAreSafe(const QNetworkRequest& request);

// The manager the stateless callers share (created on first use, owned by the application).
[[nodiscard]] QNetworkAccessManager* sharedNetwork();

} // namespace HttpExchange
