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

// The manager is held for the whole request, so it outlives an owner that goes away meanwhile.
[[nodiscard]] QCoro::Task<HttpAnswer> httpPost(std::shared_ptr<QNetworkAccessManager> network, QNetworkRequest request,
                                               QByteArray body);
