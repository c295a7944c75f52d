#pragma once

#include <QByteArray>
#include <QNetworkRequest>
#include <QString>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

class QNetworkAccessManager;

// One POST whose whole answer is awaited; the main thread stays free meanwhile.
struct HttpAnswer {
    std::optional<int> status; // absent: no HTTP answer arrived
    QByteArray body;
    bool failed = false;       // the transfer failed (no connection, time-out, cut short)
    QString errorString;

    // A transfer failure, also one that cut a successful answer short.
    [[nodiscard]] bool transportFailed() const { return failed && (!status || isSuccess()); }
    [[nodiscard]] bool isSuccess() const { return status && *status >= 200 && *status <= 299; }
};

// An error answer's text with its status code beside it: "text (HTTP 529)", or "HTTP 529" alone
// when the body said nothing.
[[nodiscard]] QString withStatus(const QString& text, const HttpAnswer& answer);

// Largest answer body a request takes in; a longer one is cut off and fails the transfer.
inline constexpr qint64 maximumAnswerBytes = 16 * 1024 * 1024;

// Whether every header value of `request` can travel as it is: a line break or other control
// character would end the header early and let the rest pass for headers of its own.
[[nodiscard]] bool headersAreSafe(const QNetworkRequest& request);
[[nodiscard]] bool isHeaderValueSafe(const QString& value);

// The manager is held for the whole request, so it outlives an owner that goes away meanwhile.
// A request whose headers are not safe is never sent: it fails at once. The body of the answer
// is bounded by `answerLimit`.
[[nodiscard]] QCoro::Task<HttpAnswer> httpPost(std::shared_ptr<QNetworkAccessManager> network, QNetworkRequest request,
                                               QByteArray body, qint64 answerLimit = maximumAnswerBytes);
