#pragma once

#include "ServiceError.h"

#include "models/MiningModels.h"
#include "models/ModelEnums.h"

#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <QCoro/QCoroTask>

#include <chrono>
#include <optional>

class JsonReader;

namespace CloudSteps {
Q_NAMESPACE

// The steps of a cloud job; each has a display text (its raw value) and a fixed progress.
enum class ProcessingStep { idle, extracting, uploading, transcribing, analyzing, translating, complete, error };
Q_ENUM_NS(ProcessingStep)

} // namespace CloudSteps

using CloudSteps::ProcessingStep;

// "Idle", "Extracting audio...", "Uploading to cloud...", "Transcribing...",
// "Analyzing story structure...", "Translating...", "Complete", "Error".
[[nodiscard]] QString rawValue(ProcessingStep step);
[[nodiscard]] std::optional<ProcessingStep> processingStepFromRawValue(const QString& text);
[[nodiscard]] QList<ProcessingStep> allProcessingSteps();
// 0, 0.1, 0.2, 0.4, 0.6, 0.8, 1.0 and 0 for error.
[[nodiscard]] double progress(ProcessingStep step);
// The display text with every word capitalised: "Extracting Audio...".
[[nodiscard]] QString stepLabel(ProcessingStep step);

class CloudProcessorError : public ServiceError {
public:
    enum class Kind { uploadFailed, processingFailed, pollingTimeout, invalidResults };

    [[nodiscard]] static CloudProcessorError uploadFailed(QString text);
    [[nodiscard]] static CloudProcessorError processingFailed(QString text);
    [[nodiscard]] static CloudProcessorError pollingTimeout();
    [[nodiscard]] static CloudProcessorError invalidResults();

    [[nodiscard]] Kind kind() const { return m_kind; }
    [[nodiscard]] QString localizedDescription() const override;
    [[nodiscard]] QString debugDescription() const override;

private:
    CloudProcessorError(Kind kind, QString text);
    Kind m_kind;
    QString m_text;
};

struct UploadResponse {
    QString jobId;
    [[nodiscard]] static UploadResponse fromJson(const JsonReader& json);
    [[nodiscard]] QJsonObject toJson() const;
};

struct ProcessRequest {
    QString jobId;
    QString mode;
    [[nodiscard]] static ProcessRequest fromJson(const JsonReader& json);
    [[nodiscard]] QJsonObject toJson() const;
};

struct JobStatusResponse {
    QString status;
    double progress = 0;
    std::optional<MiningResults> result;
    [[nodiscard]] static JobStatusResponse fromJson(const JsonReader& json);
    [[nodiscard]] QJsonObject toJson() const;
};

// Runs one mining job on the maker's service: uploads an audio file, starts processing in a mode,
// asks for the job's status every few seconds and returns the story. Failures go to the caller;
// errorMessage stays empty.
class CloudProcessor : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(CloudSteps::ProcessingStep currentStep READ currentStep NOTIFY currentStepChanged)
    Q_PROPERTY(double progress READ progress NOTIFY progressChanged)
    Q_PROPERTY(QVariant errorMessage READ errorMessageValue NOTIFY errorMessageChanged)

public:
    struct Options {
        std::chrono::milliseconds pollingInterval{5000}; // tests shorten it
        // The pause before a start is sent again after the service answered "try again" (503) or
        // no answer came; the service asks for five seconds.
        std::chrono::milliseconds startRetryDelay{5000};
    };

    static constexpr int maxPollingAttempts = 120;
    // Sends of one start, the first included.
    static constexpr int maxStartAttempts = 4;

    explicit CloudProcessor(QObject* parent = nullptr);
    explicit CloudProcessor(Options options, QObject* parent = nullptr);

    [[nodiscard]] ProcessingStep currentStep() const { return m_currentStep; }
    [[nodiscard]] double progress() const { return m_progress; }
    [[nodiscard]] const std::optional<QString>& errorMessage() const { return m_errorMessage; }
    [[nodiscard]] const std::optional<MiningResults>& results() const { return m_results; }

    // One whole job. Throws CloudProcessorError, PlatformError (the audio file cannot be read)
    // or OperationCancelled (the client was destroyed meanwhile).
    [[nodiscard]] QCoro::Task<MiningResults> processAudio(QUrl fileURL, QString token, MiningMode mode);

    // Back to idle, progress 0, no results, no error text.
    Q_INVOKABLE void reset();

signals:
    void currentStepChanged();
    void progressChanged();
    void errorMessageChanged();
    void resultsChanged();

private:
    [[nodiscard]] QCoro::Task<QString> uploadAudio(QUrl fileURL, QString token);
    [[nodiscard]] QCoro::Task<void> startProcessing(QString jobId, QString token, MiningMode mode);
    [[nodiscard]] QCoro::Task<MiningResults> pollForResults(QString jobId, QString token);

    [[nodiscard]] QVariant errorMessageValue() const;
    void setCurrentStep(ProcessingStep value);
    void setProgress(double value);
    void setErrorMessage(std::optional<QString> value);
    void setResults(std::optional<MiningResults> value);

    Options m_options;
    ProcessingStep m_currentStep = ProcessingStep::idle;
    double m_progress = 0;
    std::optional<QString> m_errorMessage;
    std::optional<MiningResults> m_results;
};
