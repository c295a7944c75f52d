/*
 * Sends one POST and gathers its status, body and error into an HttpAnswer. The headers are
 * checked before anything is sent; the body then grows in a readyRead handler while the coroutine
 * is suspended, and the status and final error are read once the reply has finished.
 */
#include "HttpPost.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <algorithm>

#include <QCoro/QCoroNetworkReply>

namespace {

bool isSafeByte(char c)
{
    // Where char is signed, a byte such as 0xC3 would be negative and fail the comparison with
    // 0x20; the cast lets bytes from 0x80 up pass. A tab (0x09) is refused.
    const auto u = static_cast<unsigned char>(c);
    return u >= 0x20 && u != 0x7f;
}

} // namespace

QString withStatus(const QString& text, const HttpAnswer& answer)
{
    if (!answer.status)
        return text;
    const QString code = QStringLiteral("HTTP ") + QString::number(*answer.status);
    return text.isEmpty() ? code : text + QStringLiteral(" (") + code + QLatin1Char(')');
}

bool isHeaderValueSafe(const QString& value)
{
    for (const QChar c : value) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return false;
    }
    return true;
}

bool headersAreSafe(const QNetworkRequest& request)
{
    for (const QByteArray& name : request.rawHeaderList()) {
        const QByteArray value = request.rawHeader(name);
        if (!std::all_of(name.begin(), name.end(), isSafeByte) || !std::all_of(value.begin(), value.end(), isSafeByte))
            return false;
    }
    return true;
}

QCoro::Task<HttpAnswer> httpPost(std::shared_ptr<QNetworkAccessManager> network, QNetworkRequest request,
                                 QByteArray body, qint64 answerLimit)
{
    HttpAnswer answer;
    if (!headersAreSafe(request)) {
        answer.failed = true;
        answer.errorString = QStringLiteral("A header value holds a line break or another control character");
        co_return answer;
    }
    std::unique_ptr<QNetworkReply> reply(network->post(request, body));
    // Read as it arrives, so an answer beyond the bound is stopped before it is all in memory.
    bool tooLarge = false;
    QNetworkReply* r = reply.get();
    QObject::connect(r, &QIODevice::readyRead, r, [r, &answer, &tooLarge, answerLimit] {
        answer.body += r->readAll();
        if (answer.body.size() > answerLimit && !tooLarge) {
            // Set before abort(), so that a handler call during the abort cannot abort again. A
            // body of exactly answerLimit bytes is still accepted.
            tooLarge = true;
            r->abort();
        }
    });
    co_await r;
    // The handler refers to locals of this coroutine, so it is detached before the rest of the
    // reply is read here.
    r->disconnect();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid())
        answer.status = status.toInt();
    if (!tooLarge)
        answer.body += reply->readAll();
    // Qt reports HTTP error statuses as reply errors too, so a 529 sets failed; transportFailed()
    // still gives false for it because a status outside 200 to 299 is present.
    answer.failed = tooLarge || reply->error() != QNetworkReply::NoError;
    answer.errorString = tooLarge ? QStringLiteral("The answer is larger than ") + QString::number(answerLimit)
                                        + QStringLiteral(" bytes")
                                  : reply->errorString();
    if (tooLarge)
        answer.body.clear();
    co_return answer;
}
