/*
 * Sends one HTTP request and sums up its outcome in an Answer, so callers test fields rather than
 * catch network errors. A transport failure, an HTTP status and neither of the two are kept apart.
 * Helpers decode bodies, check header values and supply the shared network manager.
 */
#include "HttpExchange.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QStringDecoder>

#include <QCoro/QCoroNetworkReply>

namespace HttpExchange {

QCoro::Task<Answer> send(QNetworkAccessManager* network, QNetworkRequest request, QByteArray method,
                         std::optional<QByteArray> body, const Cancel* cancel)
{
    Answer answer;
    QPointer<QNetworkReply> reply = body ? network->sendCustomRequest(request, method, *body)
                                         : network->sendCustomRequest(request, method);
    if (cancel)
        QObject::connect(cancel, &Cancel::cancelled, reply.data(), &QNetworkReply::abort);
    if (!reply->isFinished())
        co_await qCoro(reply.data()).waitForFinished();
    // The reply can be deleted during the wait, for instance along with its manager; the QPointer
    // then reads null and the outcome is reported as cancelled.
    if (!reply) {
        answer.transportFailed = true;
        answer.transportError = QStringLiteral("Operation canceled");
        co_return answer;
    }
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // The status is tested first because Qt also sets an error for a 404, which here counts as an
    // HTTP answer with its body.
    if (status.isValid()) {
        answer.isHttp = true;
        answer.status = status.toInt();
        answer.body = reply->readAll();
    } else if (reply->error() != QNetworkReply::NoError) {
        answer.transportFailed = true;
        answer.transportError = reply->errorString();
    }
    reply->deleteLater();
    co_return answer;
}

QString bodyText(const QByteArray& body)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder(body);
    if (decoder.hasError())
        return QStringLiteral("Unknown error");
    return text;
}

bool isHeaderSafe(const QString& value)
{
    for (const QChar c : value) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return false;
    }
    return true;
}

QNetworkAccessManager* sharedNetwork()
{
    static QPointer<QNetworkAccessManager> network;
    // The QPointer clears when the application deletes its child, so a dangling pointer is not
    // returned.
    if (!network)
        network = new QNetworkAccessManager(QCoreApplication::instance());
    return network;
}

} // namespace HttpExchange
