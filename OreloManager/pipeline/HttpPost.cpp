#include "HttpPost.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <QCoro/QCoroNetworkReply>

QCoro::Task<HttpAnswer> httpPost(std::shared_ptr<QNetworkAccessManager> network, QNetworkRequest request,
                                 QByteArray body)
{
    std::unique_ptr<QNetworkReply> reply(network->post(request, body));
    co_await reply.get();
    HttpAnswer answer;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid())
        answer.status = status.toInt();
    answer.body = reply->readAll();
    answer.failed = reply->error() != QNetworkReply::NoError;
    answer.errorString = reply->errorString();
    co_return answer;
}
