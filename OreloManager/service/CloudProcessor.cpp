/*
 * Carries one audio file through the service: processAudio uploads it for a job id, starts that
 * job in a mode, polls until the service reports an end, then stores and returns the story. The
 * three stages are coroutines that must run in this order, since both later ones need the id from
 * the upload. They share the step and progress fields, whose setters announce changes to the
 * interface. Failures travel to the caller as exceptions.
 */
#include "CloudProcessor.h"

#include "APIClient.h"
#include "platform/HttpExchange.h"

#include "platform/Json.h"
#include "platform/Multipart.h"

#include <QFile>
#include <QFileInfo>
#include <QNetworkRequest>
#include <QPointer>
#include <QTextStream>
#include <QUuid>

#include <QCoro/QCoroTimer>

namespace {

struct StepInfo {
    ProcessingStep step;
    const char* text;
    double progress;
};

// infoOf falls back to the first row, so idle has to stay there, and allProcessingSteps returns
// the rows in this order. The texts are also lookup keys for processingStepFromRawValue, so they
// must be unique, and rawValue reads them as Latin-1. A new step needs its own row, or it would
// show as "Idle" with progress 0.
constexpr StepInfo stepTable[] = {
    {ProcessingStep::idle, "Idle", 0.0},
    {ProcessingStep::extracting, "Extracting audio...", 0.1},
    {ProcessingStep::uploading, "Uploading to cloud...", 0.2},
    {ProcessingStep::transcribing, "Transcribing...", 0.4},
    {ProcessingStep::analyzing, "Analyzing story structure...", 0.6},
    {ProcessingStep::translating, "Translating...", 0.8},
    {ProcessingStep::complete, "Complete", 1.0},
    {ProcessingStep::error, "Error", 0.0},
};

const StepInfo& infoOf(ProcessingStep step)
{
    for (const StepInfo& info : stepTable) {
        if (info.step == step)
            return info;
    }
    return stepTable[0];
}

// A file name inside the quoted filename parameter: quotes and backslashes escaped, line breaks
// dropped, so the name cannot end the parameter or the part header early.
void printConsoleLine(const QString& line)
{
    QTextStream out(stdout);
    out << line << Qt::endl;
}

} // namespace

QString rawValue(ProcessingStep step)
{
    return QString::fromLatin1(infoOf(step).text);
}

std::optional<ProcessingStep> processingStepFromRawValue(const QString& text)
{
    for (const StepInfo& info : stepTable) {
        if (text == QLatin1String(info.text))
            return info.step;
    }
    return std::nullopt;
}

QList<ProcessingStep> allProcessingSteps()
{
    QList<ProcessingStep> out;
    for (const StepInfo& info : stepTable)
        out.append(info.step);
    return out;
}

double progress(ProcessingStep step)
{
    return infoOf(step).progress;
}

// Capitals follow whitespace only, and other letters are lowered: "Uploading to cloud..." becomes
// "Uploading To Cloud...".
QString stepLabel(ProcessingStep step)
{
    QString out = rawValue(step);
    bool wordStart = true;
    for (QChar& c : out) {
        if (c.isSpace()) {
            wordStart = true;
            continue;
        }
        c = wordStart ? c.toUpper() : c.toLower();
        wordStart = false;
    }
    return out;
}

CloudProcessorError::CloudProcessorError(Kind kind, QString text)
    : m_kind(kind)
    , m_text(std::move(text))
{
}

CloudProcessorError CloudProcessorError::uploadFailed(QString text)
{
    return CloudProcessorError(Kind::uploadFailed, std::move(text));
}
CloudProcessorError CloudProcessorError::processingFailed(QString text)
{
    return CloudProcessorError(Kind::processingFailed, std::move(text));
}
CloudProcessorError CloudProcessorError::pollingTimeout()
{
    return CloudProcessorError(Kind::pollingTimeout, {});
}
CloudProcessorError CloudProcessorError::invalidResults()
{
    return CloudProcessorError(Kind::invalidResults, {});
}

QString CloudProcessorError::localizedDescription() const
{
    switch (m_kind) {
    case Kind::uploadFailed:
        return QStringLiteral("Upload failed: ") + m_text;
    case Kind::processingFailed:
        return QStringLiteral("Processing failed: ") + m_text;
    case Kind::pollingTimeout:
        return QStringLiteral("Processing timeout - please try again");
    case Kind::invalidResults:
        return QStringLiteral("Invalid results received from server");
    }
    return {};
}

QString CloudProcessorError::debugDescription() const
{
    switch (m_kind) {
    case Kind::uploadFailed:
        return QStringLiteral("CloudProcessorError.uploadFailed(%1)").arg(QString::fromUtf8(Json::quoted(m_text)));
    case Kind::processingFailed:
        return QStringLiteral("CloudProcessorError.processingFailed(%1)").arg(QString::fromUtf8(Json::quoted(m_text)));
    case Kind::pollingTimeout:
        return QStringLiteral("CloudProcessorError.pollingTimeout");
    case Kind::invalidResults:
        return QStringLiteral("CloudProcessorError.invalidResults");
    }
    return {};
}

UploadResponse UploadResponse::fromJson(const JsonReader& json)
{
    return UploadResponse{json.string(QStringLiteral("jobId"))};
}

QJsonObject UploadResponse::toJson() const
{
    return {{QStringLiteral("jobId"), jobId}};
}

ProcessRequest ProcessRequest::fromJson(const JsonReader& json)
{
    return ProcessRequest{json.string(QStringLiteral("jobId")), json.string(QStringLiteral("mode"))};
}

QJsonObject ProcessRequest::toJson() const
{
    return {{QStringLiteral("jobId"), jobId}, {QStringLiteral("mode"), mode}};
}

// A missing result stays empty and is judged by pollForResults, which needs one only for
// "complete". Segments that withoutImpossibleSegments removes are gone before other code sees the
// story.
JobStatusResponse JobStatusResponse::fromJson(const JsonReader& json)
{
    JobStatusResponse r;
    r.status = json.string(QStringLiteral("status"));
    r.progress = json.number(QStringLiteral("progress"));
    if (const std::optional<JsonReader> result = json.optChild(QStringLiteral("result")))
        r.result = MiningResults::fromJson(*result).withoutImpossibleSegments();
    return r;
}

QJsonObject JobStatusResponse::toJson() const
{
    QJsonObject o{{QStringLiteral("status"), status}, {QStringLiteral("progress"), progress}};
    if (result)
        o.insert(QStringLiteral("result"), result->toJson());
    return o;
}

CloudProcessor::CloudProcessor(QObject* parent)
    : CloudProcessor(Options{}, parent)
{
}

CloudProcessor::CloudProcessor(Options options, QObject* parent)
    : QObject(parent)
    , m_options(options)
{
}

// Parameters are taken by value because a reference could dangle while the coroutine is suspended.
// After each co_await the QPointer is tested before a member is touched, as the object may have
// been deleted meanwhile. An exception from a stage passes straight through, leaving step and
// progress where they stood until reset() or the next job.
QCoro::Task<MiningResults> CloudProcessor::processAudio(QUrl fileURL, QString token, MiningMode mode)
{
    setErrorMessage(std::nullopt);
    setResults(std::nullopt);
    setCurrentStep(ProcessingStep::uploading);
    // The :: picks the free function, which the member progress() would hide. The value is set
    // outright, so a finished job's 1.0 falls back to 0.2; polling can only raise it.
    setProgress(::progress(ProcessingStep::uploading));

    QPointer<CloudProcessor> self(this);
    const QString jobId = co_await uploadAudio(fileURL, token);
    if (!self)
        throw OperationCancelled();
    setCurrentStep(ProcessingStep::transcribing);
    setProgress(::progress(ProcessingStep::transcribing));

    co_await startProcessing(jobId, token, mode);
    if (!self)
        throw OperationCancelled();
    MiningResults story = co_await pollForResults(jobId, token);
    if (!self)
        throw OperationCancelled();

    // Results come last: a listener woken by the change to complete still finds results() empty
    // and has to wait for resultsChanged.
    setCurrentStep(ProcessingStep::complete);
    setProgress(1.0);
    setResults(story);
    co_return story;
}

QCoro::Task<QString> CloudProcessor::uploadAudio(QUrl fileURL, QString token)
{
    const QString boundary = Multipart::newBoundary();
    const QUrl url(APIClient::baseURL() + QStringLiteral("/upload"), QUrl::StrictMode);

    // The audio is read from the file as it is sent, never held in memory whole.
    const QString path = fileURL.isLocalFile() ? fileURL.toLocalFile() : fileURL.path();
    // An unreadable file leaves as PlatformError with the text fileForm filled in; the failures
    // thrown further down become uploadFailed.
    QString unreadable;
    const std::unique_ptr<Multipart::FileForm> body = Multipart::fileForm(boundary, {}, path, &unreadable);
    if (!body)
        throw PlatformError(unreadable);

    // A text with no host, such as "/api/v1/upload", still parses as a valid relative URL, so the
    // host is tested separately.
    if (!url.isValid() || url.host().isEmpty())
        throw CloudProcessorError::uploadFailed(APIError::invalidURL().localizedDescription());
    // A line break in the token would end the Authorization header early, so control characters
    // are refused before the request is built.
    if (!HttpExchange::isHeaderSafe(token))
        throw CloudProcessorError::uploadFailed(QStringLiteral("The token holds characters that cannot be sent"));

    QNetworkRequest request(url);
    request.setTransferTimeout(60 * 1000);
    request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    request.setRawHeader("Content-Type", Multipart::contentType(boundary));

    // The form is passed as a bare pointer; body stays in the coroutine frame and so keeps it
    // alive until the answer is in.
    const HttpExchange::Answer answer
        = co_await HttpExchange::send(HttpExchange::sharedNetwork(), request, "POST", body.get());
    if (answer.transportFailed)
        throw CloudProcessorError::uploadFailed(answer.transportError);
    if (!answer.isHttp)
        throw CloudProcessorError::uploadFailed(QStringLiteral("Invalid response"));
    if (!answer.isSuccess())
        throw CloudProcessorError::uploadFailed(QStringLiteral("HTTP ") + QString::number(answer.status)
                                                + QStringLiteral(": ") + HttpExchange::bodyText(answer.body));
    try {
        co_return UploadResponse::fromJson(JsonReader::fromBytes(answer.body)).jobId;
    } catch (const JsonError& e) {
        throw CloudProcessorError::uploadFailed(e.message());
    }
}

// Sends the start up to four times with the default five-second pause between, so at most 15
// seconds of waiting besides the requests. Only a lost answer or a 503 is repeated; a 404, say,
// throws processingFailed on the first attempt. The body of the answer is not read: a request that
// does not throw counts as started.
QCoro::Task<void> CloudProcessor::startProcessing(QString jobId, QString token, MiningMode mode)
{
    const QByteArray body = Json::compact(ProcessRequest{jobId, rawValue(mode)}.toJson());
    QPointer<CloudProcessor> self(this);
    for (int attempt = 1;; ++attempt) {
        // The error is copied out of the handler because C++ forbids co_await inside a catch
        // block, and the retry has to wait.
        std::optional<APIError> failure;
        try {
            co_await APIClient::request(QStringLiteral("/process"), token, QStringLiteral("POST"), body);
            co_return;
        } catch (const APIError& e) {
            failure = e;
        } catch (const ServiceError& e) {
            throw CloudProcessorError::processingFailed(e.localizedDescription());
        }
        if (!self)
            throw OperationCancelled();
        // A start sent again after an answer that never arrived may meet the job already under
        // way: a service that says so rather than answering with the job has still started it.
        if (failure->kind() == APIError::Kind::httpError && failure->statusCode() == 409
            && failure->detail().contains(QLatin1String("already been started")))
            co_return;
        // "Try again" and a lost answer are sent again; the service answers a start it already
        // took with the job, so nothing is charged twice.
        const bool retry = failure->kind() == APIError::Kind::networkError
            || (failure->kind() == APIError::Kind::httpError && failure->statusCode() == 503);
        if (!retry || attempt >= maxStartAttempts)
            throw CloudProcessorError::processingFailed(failure->localizedDescription());
        printConsoleLine(QStringLiteral("Start attempt ") + QString::number(attempt) + QStringLiteral(" failed: ")
                         + failure->debugDescription());
        co_await QCoro::sleepFor(m_options.startRetryDelay);
        if (!self)
            throw OperationCancelled();
    }
}

// Asks up to 120 times with a pause after each, about ten minutes at the default 5 seconds plus
// the time of the requests, then throws pollingTimeout. A failed request is printed and uses up
// one attempt, so a short outage does not lose the job. A status not named below changes no step
// and leads to the next attempt.
QCoro::Task<MiningResults> CloudProcessor::pollForResults(QString jobId, QString token)
{
    // The id is one path segment, whatever characters it holds.
    const QString endpoint = QStringLiteral("/jobs/") + QString::fromLatin1(QUrl::toPercentEncoding(jobId));
    const std::chrono::milliseconds interval = m_options.pollingInterval;
    QPointer<CloudProcessor> self(this);

    for (int attempt = 1; attempt <= maxPollingAttempts; ++attempt) {
        try {
            const QByteArray bytes = co_await APIClient::request(endpoint, token, QStringLiteral("GET"));
            if (!self)
                throw OperationCancelled();
            JobStatusResponse status;
            // An unreadable answer becomes an APIError so that it takes the same path as a failed
            // request.
            try {
                status = JobStatusResponse::fromJson(JsonReader::fromBytes(bytes));
            } catch (const JsonError& e) {
                throw APIError::decodingError(e.message());
            }
            // Keeps the progress from moving back: after the start it stands at 0.4, so a reported
            // 0.3 is ignored and 0.5 is taken.
            if (status.progress > m_progress)
                setProgress(status.progress);
            if (status.status == QLatin1String("transcribing")) {
                setCurrentStep(ProcessingStep::transcribing);
            } else if (status.status == QLatin1String("analyzing")) {
                setCurrentStep(ProcessingStep::analyzing);
            } else if (status.status == QLatin1String("translating")) {
                setCurrentStep(ProcessingStep::translating);
            } else if (status.status == QLatin1String("complete")) {
                if (!status.result)
                    throw CloudProcessorError::invalidResults();
                co_return *std::move(status.result);
            } else if (status.status == QLatin1String("error")) {
                throw CloudProcessorError::processingFailed(QStringLiteral("Server reported error"));
            }
        } catch (const CloudProcessorError&) {
            // CloudProcessorError derives from ServiceError, so it has to be caught first; the
            // last handler would otherwise print a final failure and keep polling.
            throw;
        } catch (const OperationCancelled&) {
            throw;
        } catch (const ServiceError& e) {
            printConsoleLine(QStringLiteral("Polling attempt ") + QString::number(attempt) + QStringLiteral(" failed: ")
                             + e.debugDescription());
        }
        co_await QCoro::sleepFor(interval);
        if (!self)
            throw OperationCancelled();
    }
    throw CloudProcessorError::pollingTimeout();
}

// Changes only the published state; it does not stop a job under way, whose next update would
// write these fields again.
void CloudProcessor::reset()
{
    setCurrentStep(ProcessingStep::idle);
    setProgress(0);
    setResults(std::nullopt);
    setErrorMessage(std::nullopt);
}

// An absent text becomes an invalid QVariant, which QML sees as undefined.
QVariant CloudProcessor::errorMessageValue() const
{
    return m_errorMessage ? QVariant(*m_errorMessage) : QVariant();
}

// Emits on a real change only, so polling the same status repeatedly stays silent.
void CloudProcessor::setCurrentStep(ProcessingStep value)
{
    if (m_currentStep == value)
        return;
    m_currentStep = value;
    emit currentStepChanged();
}
void CloudProcessor::setProgress(double value)
{
    if (m_progress == value)
        return;
    m_progress = value;
    emit progressChanged();
}
void CloudProcessor::setErrorMessage(std::optional<QString> value)
{
    if (m_errorMessage == value)
        return;
    m_errorMessage = std::move(value);
    emit errorMessageChanged();
}
// An outcome: each job's story is announced, an equal one too.
void CloudProcessor::setResults(std::optional<MiningResults> value)
{
    m_results = std::move(value);
    emit resultsChanged();
}
