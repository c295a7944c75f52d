/*
 * Checks an FCPXML document in one pass of a stream reader and gathers complaints as lines of
 * text, using exact fractions so that no rounding hides a stray time. The `format` element sets
 * the frame length and the `asset` elements fill a table of extents; clips on the spine are then
 * held against both, so these elements must come before the clips in the document. An unreadable
 * frame duration ends the check at once with one message, while an off-grid time or a gap is noted
 * and reading goes on.
 */
#pragma once

#include <QHash>
#include <QString>
#include <QStringList>
#include <QXmlStreamReader>

#include <cstdint>
#include <optional>

// What an importer checks beyond the DTD: every time on the sequence's frame grid, a spine
// without gaps or overlaps that ends where the sequence does, and every clip inside its asset.
// An audio asset may start at a recorder's exact time of day; times inside it then lie a whole
// number of frames from that start.
namespace FcpxmlGrid {

// 128 bits hold the product of two 64-bit values, which the cross-multiplications below form.
// `__extension__` keeps GCC and Clang from warning about the non-standard type in pedantic builds.
__extension__ typedef __int128 Wide;

// An exact rational time.
struct Time {
    Wide n = 0;
    Wide d = 1;

    static Wide gcd(Wide a, Wide b)
    {
        a = a < 0 ? -a : a;
        while (b != 0) {
            const Wide r = a % b;
            a = b;
            b = r < 0 ? -r : r;
        }
        // The result is positive, so reduced() leaves the sign in n and keeps d above zero, which
        // operator< needs in order to compare by cross-multiplying.
        return a == 0 ? 1 : a;
    }
    Time reduced() const
    {
        const Wide g = gcd(n, d);
        return {n / g, d / g};
    }
    // 1/25 + 1/50 gives 75/1250, reduced to 3/50. Reducing after a sum keeps the numbers from
    // growing along a long spine.
    friend Time operator+(const Time& a, const Time& b) { return Time{a.n * b.d + b.n * a.d, a.d * b.d}.reduced(); }
    friend Time operator-(const Time& a, const Time& b) { return Time{a.n * b.d - b.n * a.d, a.d * b.d}.reduced(); }
    friend bool operator==(const Time& a, const Time& b) { return a.n * b.d == b.n * a.d; }
    friend bool operator<(const Time& a, const Time& b) { return a.n * b.d < b.n * a.d; }
    // Whether this is a whole number of `frame`s.
    bool onGrid(const Time& frame) const { return (n * frame.d) % (d * frame.n) == 0; }
};

inline std::optional<Time> parse(const QString& text)
{
    if (!text.endsWith(u's'))
        return std::nullopt;
    // "5s" has one part and keeps the denominator 1; "1001/30000s" has two, and a third part is
    // refused below.
    const QStringList parts = text.chopped(1).split(u'/');
    bool ok = true;
    Time t;
    t.n = parts[0].toLongLong(&ok);
    if (!ok || parts.size() > 2)
        return std::nullopt;
    if (parts.size() == 2) {
        t.d = parts[1].toLongLong(&ok);
        if (!ok || t.d <= 0)
            return std::nullopt;
    }
    return t.reduced();
}

// The problems found, one a line; empty when the document passes.
inline QString problems(const QString& document)
{
    QStringList out;
    QXmlStreamReader reader(document);
    Time frame{1, 1};
    QHash<QString, std::pair<Time, Time>> assets; // id -> start, end
    Time sequenceDuration;
    Time spineEnd;
    int clips = 0;
    int depth = 0;
    int spineDepth = -1;
    Time clipOrigin; // the asset start of the spine clip being read when off the grid, else 0
    const auto time = [&](const QXmlStreamAttributes& attributes, const char* name, const QString& where,
                          const Time& origin = Time{}) {
        // A missing or empty attribute counts as zero; one that holds unreadable text is reported
        // and then taken as zero, so that the check can go on.
        const QString text = attributes.value(QLatin1String(name)).toString();
        const auto t = parse(text.isEmpty() ? QStringLiteral("0s") : text);
        if (!t) {
            out << where + u' ' + QLatin1String(name) + QStringLiteral(" unreadable: ") + text;
            return Time{};
        }
        if (!(*t - origin).onGrid(frame))
            out << where + u' ' + QLatin1String(name) + QStringLiteral(" off the frame grid: ") + text;
        return *t;
    };
    while (!reader.atEnd()) {
        const auto token = reader.readNext();
        if (token == QXmlStreamReader::EndElement) {
            // Compared before depth drops, because spineDepth holds the depth of the spine element
            // itself.
            if (depth == spineDepth)
                spineDepth = -1;
            --depth;
            continue;
        }
        if (token != QXmlStreamReader::StartElement)
            continue;
        ++depth;
        const QString name = reader.name().toString();
        const QXmlStreamAttributes a = reader.attributes();
        if (name == u"format") {
            const auto parsed = parse(a.value(QLatin1String("frameDuration")).toString());
            if (!parsed || parsed->n <= 0)
                return QStringLiteral("unreadable frame duration");
            frame = *parsed;
        } else if (name == u"asset") {
            const bool audioOnly = a.value(QLatin1String("hasVideo")).isEmpty();
            const auto exact = parse(a.value(QLatin1String("start")).toString());
            // An audio asset's readable start is measured from itself, so the difference is zero
            // and it passes; its duration must still be whole frames.
            const Time start = time(a, "start", QStringLiteral("asset"), audioOnly && exact ? *exact : Time{});
            const Time duration = time(a, "duration", QStringLiteral("asset"));
            assets.insert(a.value(QLatin1String("id")).toString(), {start, start + duration});
        } else if (name == u"sequence") {
            sequenceDuration = time(a, "duration", QStringLiteral("sequence"));
        } else if (name == u"spine") {
            spineDepth = depth;
        } else if (name == u"asset-clip" && depth == spineDepth + 1) {
            ++clips;
            const QString where = QStringLiteral("clip at ") + a.value(QLatin1String("offset")).toString();
            const Time offset = time(a, "offset", where);
            // An unknown ref gives an asset from 0 to 0, so a clip with a length is then reported
            // as reaching outside it.
            const auto asset = assets.value(a.value(QLatin1String("ref")).toString());
            clipOrigin = asset.first.onGrid(frame) ? Time{} : asset.first;
            const Time start = time(a, "start", where, clipOrigin);
            const Time duration = time(a, "duration", where);
            if (!(offset == spineEnd))
                out << where + QStringLiteral(" does not begin where the clip before it ends");
            if (!(Time{} < duration))
                out << where + QStringLiteral(" has no length");
            // Taken from this clip's own offset, not added up, so one gap is reported once and not
            // again for the clips after it.
            spineEnd = offset + duration;
            if (start < asset.first || asset.second < start + duration)
                out << where + QStringLiteral(" reaches outside its asset");
        } else if (name == u"caption" || name == u"chapter-marker") {
            time(a, name == u"caption" ? "offset" : "start", name, clipOrigin);
            time(a, "duration", name);
        }
    }
    if (reader.hasError())
        out << reader.errorString();
    if (clips > 0 && !(spineEnd == sequenceDuration))
        out << QStringLiteral("the spine does not end where the sequence does");
    return out.join(u'\n');
}

} // namespace FcpxmlGrid
