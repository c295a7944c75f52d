/*
 * Sends one HTTP request and gathers its reply into an Answer, within a size limit and with
 * optional cancelling. Both send() overloads wrap their kind of body in a callable and pass it to
 * exchange(), which checks the headers, tightens the redirect policy and only then starts the
 * transfer. Chunks go to the caller's sink or into the answer's body as they arrive, and the end
 * state is sorted into transport failures and HTTP statuses. The remaining functions word errors,
 * check header text and provide a shared network manager.
 */
#include "HttpExchange.h"

#include "Numbers.h"
#include "SignalWait.h"

#include <QCoreApplication>
#include <QIODevice>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>

namespace HttpExchange {

namespace {

bool isSafeByte(char c)
{
    // Where char is signed, bytes from 0x80 up are negative (0xC3 is -61) and would fail the lower
    // bound without this cast.
    const auto u = static_cast<unsigned char>(c);
    return u >= 0x20 && u != 0x7f;
}

bool carriesCredentials(const QNetworkRequest& request)
{
    return request.hasRawHeader("Authorization") || request.hasRawHeader("x-api-key");
}

QString tooLargeText(qint64 limit)
{
    return QStringLiteral("The answer is larger than ") + QString::number(limit) + QStringLiteral(" bytes");
}

QCoro::Task<Answer> exchange(QNetworkRequest request, std::function<QNetworkReply*(const QNetworkRequest&)> start,
                             Options options)
{
    Answer answer;
    if (!headersAreSafe(request)) {
        answer.transportFailed = true;
        answer.transportError = QStringLiteral("A header value holds a line break or another control character");
        co_return answer;
    }
    // Redirects are then followed only within the same origin, so the key or token is not carried
    // to another host.
    if (carriesCredentials(request))
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);

    // The QPointer tells whether the reply still exists; r is for use only while it does.
    QPointer<QNetworkReply> reply = start(request);
    QNetworkReply* r = reply.data();
    if (options.cancel)
        QObject::connect(options.cancel, &Cancel::cancelled, r, &QNetworkReply::abort);
    qint64 received = 0;
    bool stopped = false;
    // Shared by readyRead and the final read after the loop, so both keep the same count and
    // limit. Exactly answerLimit bytes still pass; one more stops the transfer, with or without a
    // sink.
    const auto take = [&answer, &options, &received, &stopped, r](const QByteArray& chunk) {
        if (stopped)
            return;
        received += chunk.size();
        if (received > options.answerLimit) {
            // Set before abort(), so that whatever the abort still delivers is ignored.
            stopped = answer.tooLarge = true;
            r->abort();
        } else if (options.sink) {
            if (!options.sink(chunk)) {
                stopped = true;
                r->abort();
            }
        } else {
            answer.body += chunk;
        }
    };
    QObject::connect(r, &QNetworkReply::metaDataChanged, r, [&answer, &options, &stopped, r] {
        // A declared length over the limit ends the transfer before its body is taken in. Answers
        // that declare none are caught by the running count in take().
        const QVariant length = r->header(QNetworkRequest::ContentLengthHeader);
        if (!stopped && length.isValid() && length.toLongLong() > options.answerLimit) {
            stopped = answer.tooLarge = true;
            r->abort();
        }
    });
    QObject::connect(r, &QIODevice::readyRead, r, [take, r] { take(r->readAll()); });
    // The reply may also go without a finished signal (its manager was destroyed).
    while (reply && !reply->isFinished()) {
        QCoro::Task<void> settled = SignalWait::emittedOrGone(r, &QNetworkReply::finished);
        co_await std::move(settled);
    }
    if (!reply) {
        answer.transportFailed = true;
        answer.transportError = QStringLiteral("Operation canceled");
        co_return answer;
    }
    // The handlers refer to locals of this coroutine, while the reply lives on until deleteLater()
    // takes effect. Cutting them here also leaves the last read below to one caller.
    QObject::disconnect(r, nullptr, nullptr, nullptr);
    if (!stopped && r->isReadable())
        take(r->readAll());

    const QVariant status = r->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid()) {
        answer.isHttp = true;
        answer.status = status.toInt();
    }
    // Comes before the general error branch, because the abort would otherwise be reported as a
    // cancelled operation. The part collected so far is dropped; a sink keeps the chunks it was
    // already given.
    if (answer.tooLarge) {
        answer.body.clear();
        answer.transportFailed = true;
        answer.transportError = tooLargeText(options.answerLimit);
    } else if (r->error() != QNetworkReply::NoError && (!answer.isHttp || answer.isSuccess())) {
        // Qt also sets an error for statuses such as 404. Those are complete answers, so they keep
        // transportFailed unset and are told by their status; a transfer that breaks off after a
        // success status does fail here.
        answer.transportFailed = true;
        answer.transportError = r->errorString();
        // Qt ends a transfer that stalled past its timeout as if it had been cancelled.
        const bool cancelledHere = stopped || (options.cancel && options.cancel->isCancelled());
        // Only a cancellation that neither take(), the metadata handler nor the caller's Cancel
        // caused counts as a stall. A transferTimeout of 30000 ms reads as "30 s".
        if (r->error() == QNetworkReply::OperationCanceledError && !cancelledHere && request.transferTimeout() > 0)
            answer.transportError = QStringLiteral("the connection stalled: nothing arrived for ")
                                    + QString::number(request.transferTimeout() / 1000.0) + QStringLiteral(" s");
    }
    r->deleteLater();
    co_return answer;
}

} // namespace

QCoro::Task<Answer> send(QNetworkAccessManager* network, QNetworkRequest request, QByteArray method,
                         std::optional<QByteArray> body, Options options)
{
    QPointer<QNetworkAccessManager> manager(network);
    return exchange(
        std::move(request),
        [manager, method = std::move(method), body = std::move(body)](const QNetworkRequest& ready) {
            // The body is held by this callable, which exchange() keeps for as long as it runs.
            return body ? manager->sendCustomRequest(ready, method, *body) : manager->sendCustomRequest(ready, method);
        },
        std::move(options));
}

QCoro::Task<Answer> send(QNetworkAccessManager* network, QNetworkRequest request, QByteArray method, QIODevice* body,
                         Options options)
{
    QPointer<QNetworkAccessManager> manager(network);
    return exchange(
        std::move(request),
        [manager, method = std::move(method), body](const QNetworkRequest& ready) {
            // Only the pointer is held, so the caller must keep the device alive until the
            // transfer ends.
            return manager->sendCustomRequest(ready, method, body);
        },
        std::move(options));
}

QString bodyText(const QByteArray& body)
{
    return Text::strictUtf8(body).value_or(QStringLiteral("Unknown error"));
}

QString withStatus(const QString& text, const Answer& answer)
{
    // With a status of 404, "Not found" becomes "Not found (HTTP 404)" and an empty text becomes
    // "HTTP 404".
    if (!answer.isHttp)
        return text;
    const QString code = QStringLiteral("HTTP ") + QString::number(answer.status);
    return text.isEmpty() ? code : text + QStringLiteral(" (") + code + QLatin1Char(')');
}

bool isHeaderSafe(const QString& value)
{
    // Same bounds as isSafeByte(), applied to UTF-16 units: a tab or line break is refused,
    // letters beyond ASCII pass.
    return std::all_of(value.begin(), value.end(), [](QChar c) { return c.unicode() >= 0x20 && c.unicode() != 0x7f; });
}

bool headersAreSafe(const QNetworkRequest& request)
{
    const QList<QByteArray> names = request.rawHeaderList();
    // Names are checked as well as values, since a line break in either could start a header of
    // its own.
    return std::all_of(names.begin(), names.end(), [&request](const QByteArray& name) {
        const QByteArray value = request.rawHeader(name);
        return std::all_of(name.begin(), name.end(), isSafeByte) && std::all_of(value.begin(), value.end(), isSafeByte);
    });
}

QNetworkAccessManager* sharedNetwork()
{
    static QPointer<QNetworkAccessManager> network;
    // The pointer turns null when the manager is deleted, so a later call makes a new one.
    if (!network) {
        network = new QNetworkAccessManager(QCoreApplication::instance());
        // Gone while the application still stands: as one of its children it would be deleted
        // after the application had let go of its event delivery, and its network thread could
        // still hand it an event then.
        qAddPostRoutine([] { delete network.data(); });
    }
    return network;
}

} // namespace HttpExchange
