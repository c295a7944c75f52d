// The style text, and the story request with its answer.
#include "LocalPipeline.h"

#include "EnergyProfile.h"
#include "ModelExchange.h"
#include "StoryAnswer.h"
#include "StoryPrompt.h"

#include "platform/Numbers.h"
#include "platform/Paths.h"

#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QUrl>

// ---- style text ----

namespace {
QString phrase(double v, const char* low, const char* moderate, const char* high)
{
    if (v < 0.3)
        return QString::fromUtf8(low);
    if (v > 0.7)
        return QString::fromUtf8(high);
    return QString::fromUtf8(moderate); // 0.3 and 0.7 included, and NaN
}
} // namespace

QString LocalPipeline::buildStylePrompt(const StyleSliders& sliders, const std::optional<QString>& presetId,
                                        bool isMagicMode, const QString& directorNotes)
{
    QStringList parts;
    if (isMagicMode) {
        parts << QStringLiteral("MAGIC MODE: Listen to the content and decide the best style yourself. Match the tone "
                                "of the speaker and subject matter. Explain your style choice in the results.");
    } else {
        if (presetId) {
            if (const std::optional<StylePreset> preset = stylePreset(*presetId))
                parts << QStringLiteral("Base style: ") + preset->name + QStringLiteral(" — ") + preset->description;
        }
        parts << phrase(sliders.pace, "Meditative, slow", "Moderate pace", "Fast-paced, energetic")
              << phrase(sliders.structure, "Loose, freeform", "Balanced structure", "Rigid, structured")
              << phrase(sliders.emotion, "Reserved, understated", "Moderate emotion", "Raw, emotional")
              << phrase(sliders.length, "Tight cuts, short segments", "Medium length segments",
                        "Extended, breathing room")
              << phrase(sliders.boldness, "Conservative, safe choices", "Moderate boldness",
                        "Bold, unexpected choices")
              << phrase(sliders.silence, "Fill gaps, keep moving", "Balanced silence",
                        "Let it breathe, embrace silence");
    }
    const QString notes = directorNotes.trimmed();
    if (!notes.isEmpty())
        parts << QStringLiteral("\nDIRECTOR'S NOTES (highest priority — follow these instructions):\n") + notes;
    return parts.join(QLatin1Char('\n'));
}

// ---- the language model ----

QCoro::Task<std::optional<QString>> LocalPipeline::askClaude(QString prompt, bool reportKey)
{
    const RunGuard guard = runGuard();
    const QByteArray body = ModelExchange::requestBody(prompt);
    const QString key = anthropicKey();
    if (!HttpExchange::isHeaderSafe(key)) {
        // Sent, it would end the header early and pass the rest off as headers of its own.
        log(QStringLiteral("  ✗ API key refused: it holds a line break or another control character — check "
                           "ANTHROPIC_API_KEY, ~/.config/anthropic/api_key, ~/.orelo/anthropic.key and ~/.zshrc"),
            QStringLiteral("accent"));
        co_return std::nullopt;
    }
    if (reportKey) {
        for (const auto& [text, color] : ModelExchange::keyStatusLines(key, key.isEmpty() ? realHomeDir() : QString()))
            log(text, color);
    }

    QNetworkRequest request(QUrl(BaseUrls::anthropic(QStringLiteral("/v1/messages"))));
    request.setRawHeader("x-api-key", key.toUtf8());
    request.setRawHeader("anthropic-version", ModelExchange::apiVersion);
    request.setRawHeader("content-type", "application/json");
    request.setTransferTimeout(ModelExchange::timeoutMs);

    const std::shared_ptr<QNetworkAccessManager> manager = network();
    const HttpExchange::Answer answer = co_await HttpExchange::send(manager.get(), request, "POST", body);
    if (guard.stale())
        co_return std::nullopt;
    if (answer.transportFailed) {
        log(QStringLiteral("  Claude request failed: ") + answer.transportError, QStringLiteral("accent"));
        co_return std::nullopt;
    }
    if (!answer.isSuccess()) {
        log(QStringLiteral("  Claude HTTP error: ")
                + HttpExchange::withStatus(ModelExchange::bodyPreview(answer.body, 300, QStringLiteral("unknown")), answer),
            QStringLiteral("accent"));
        co_return std::nullopt;
    }
    const std::optional<QString> text = ModelExchange::answerText(answer.body);
    if (!text) {
        log(QStringLiteral("  Claude response parse error: ")
                + ModelExchange::bodyPreview(answer.body, 200, QStringLiteral("empty")),
            QStringLiteral("accent"));
        co_return std::nullopt;
    }
    co_return ModelExchange::cleanAnswer(*text);
}

std::optional<MiningResults> LocalPipeline::tryManualParse(const QString& text)
{
    return StoryAnswer::tryManualParse(text);
}

// ---- the story ----

QCoro::Task<std::optional<MiningResults>> LocalPipeline::analyzeStory(TranscriptResult transcript, double targetMinutes,
                                                                      QString language, QString stylePrompt)
{
    const RunGuard guard = runGuard();
    const QList<TranscriptSegment>& lines = transcript.segments;
    const double totalDuration = lines.isEmpty() ? 0.0 : lines.last().end;
    const QString sourceLanguage = language == QLatin1String("auto") ? transcript.language : language;
    log(QStringLiteral("  Extracting audio energy profile..."), QStringLiteral("dim"));

    QList<TimeSpan> spans;
    spans.reserve(lines.size());
    for (const TranscriptSegment& line : lines)
        spans.append({line.start, line.end});
    const std::optional<EnergyProfile> measured = co_await lineEnergy(spans);
    if (guard.stale() || !measured)
        co_return std::nullopt;
    const EnergyProfile& profile = *measured;
    log(Loudness::energyLine(profile.counts, profile.thresholds), QStringLiteral("dim"));

    QString annotated;
    for (qsizetype k = 0; k < lines.size(); ++k) {
        const TranscriptSegment& line = lines.at(k);
        annotated += StoryPrompt::annotatedLine(line.start, line.end, line.text,
                                                Loudness::classify(profile.levels.at(k), profile.thresholds));
    }
    log(QStringLiteral("  Sending ") + QString::number(Text::graphemeCount(annotated))
            + QStringLiteral(" chars to Claude (energy-annotated)..."),
        QStringLiteral("dim"));

    StoryPrompt::Values values;
    values.targetMinutes = targetMinutes;
    values.styleText = stylePrompt;
    values.counts = profile.counts;
    values.totalDuration = totalDuration;
    values.sourceLanguage = sourceLanguage;
    values.annotatedTranscript = annotated;
    const std::optional<QString> cleaned = co_await askClaude(StoryPrompt::build(values), true);
    if (guard.stale() || !cleaned)
        co_return std::nullopt;

    const StoryAnswer::Outcome outcome = StoryAnswer::read(
        *cleaned, [&profile](double start, double end) { return profile.levelOf(start, end); },
        profile.thresholds.quiet);
    for (const StoryAnswer::LogLine& line : outcome.log)
        log(line.text, line.color);
    co_return outcome.results;
}
