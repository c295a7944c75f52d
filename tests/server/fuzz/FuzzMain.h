#pragma once

// A deterministic mutation fuzzer for one parser: a fixed number of inputs, each a seed from the
// corpus folder mutated by a generator started from one printed seed, so any run replays with
// `--seed S --iterations N`, and one input with `--input FILE`. Whatever the target finds wrong it
// reports with qFatal (an abort, as the sanitizers' own findings are), after the input's number.

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QList>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>

namespace Fuzz {

class Mutator {
public:
    Mutator(QList<QByteArray> corpus, QList<QByteArray> tokens, std::uint64_t seed)
        : m_corpus(std::move(corpus))
        , m_tokens(std::move(tokens))
        , m_random(seed)
    {
    }

    std::uint64_t below(std::uint64_t n) { return n == 0 ? 0 : m_random() % n; }

    QByteArray next()
    {
        QByteArray input = m_corpus[qsizetype(below(std::uint64_t(m_corpus.size())))];
        const int steps = 1 + int(below(6));
        for (int step = 0; step < steps; ++step)
            mutate(input);
        return input;
    }

private:
    void mutate(QByteArray& input)
    {
        const auto at = [&](qsizetype extra) {
            return qsizetype(below(std::uint64_t(input.size() + extra)));
        };
        switch (below(9)) {
        case 0: // a bit flipped
            if (!input.isEmpty())
                input[at(0)] ^= char(1 << below(8));
            break;
        case 1: // a byte anything
            if (!input.isEmpty())
                input[at(0)] = char(below(256));
            break;
        case 2: // a byte that matters to the parsers
            if (!input.isEmpty())
                input[at(0)] = "\r\n-;:= \"0fF\t\x7f\x80"[below(14)];
            break;
        case 3: { // a run cut out
            const qsizetype from = at(0);
            input.remove(from,
                         qsizetype(below(std::uint64_t(std::min<qsizetype>(64, input.size() - from) + 1))));
            break;
        }
        case 4: { // a run repeated
            if (input.isEmpty())
                break;
            const qsizetype from = at(0);
            const qsizetype length =
                1 + qsizetype(below(std::uint64_t(std::min<qsizetype>(128, input.size() - from))));
            input.insert(at(1), input.mid(from, length).repeated(1 + int(below(4))));
            break;
        }
        case 5: // a token of the grammar
            input.insert(at(1), m_tokens[qsizetype(below(std::uint64_t(m_tokens.size())))]);
            break;
        case 6: { // a number made large, small or odd
            static const char* const numbers[] = {"0",  "1",        "65", "4096", "18446744073709551615",
                                                  "-1", "ffffffff", "1e3"};
            input.insert(at(1), numbers[below(8)]);
            break;
        }
        case 7: { // another seed's tail spliced on
            const QByteArray& other = m_corpus[qsizetype(below(std::uint64_t(m_corpus.size())))];
            input = input.left(at(1)) + other.mid(qsizetype(below(std::uint64_t(other.size() + 1))));
            break;
        }
        default: // cut short
            input.truncate(at(1));
            break;
        }
    }

    QList<QByteArray> m_corpus;
    QList<QByteArray> m_tokens;
    std::mt19937_64 m_random;
};

// Splits `input` into reads at points the generator picks: sometimes none, sometimes every byte.
inline QList<QByteArray> splitReads(const QByteArray& input, std::uint64_t seed)
{
    std::mt19937_64 random(seed);
    QList<QByteArray> reads;
    const std::uint64_t mode = random() % 4;
    for (qsizetype at = 0; at < input.size();) {
        qsizetype length = input.size() - at;
        if (mode == 1)
            length = 1;
        else if (mode >= 2)
            length = std::min<qsizetype>(length, 1 + qsizetype(random() % (mode == 2 ? 8 : 512)));
        reads << input.mid(at, length);
        at += length;
    }
    return reads;
}

// Runs `target` over the corpus and `iterations` mutations of it; see the top of the file.
inline int run(int argc, char** argv, const char* corpusFolder, const QList<QByteArray>& tokens,
               const std::function<void(const QByteArray& input, std::uint64_t splitSeed)>& target)
{
    QCoreApplication app(argc, argv);
    std::uint64_t seed = 1;
    long iterations = 4000;
    QString single;
    const QStringList arguments = QCoreApplication::arguments();
    for (qsizetype i = 1; i + 1 < arguments.size(); i += 2) {
        if (arguments[i] == QLatin1String("--seed"))
            seed = arguments[i + 1].toULongLong();
        else if (arguments[i] == QLatin1String("--iterations"))
            iterations = arguments[i + 1].toLong();
        else if (arguments[i] == QLatin1String("--input"))
            single = arguments[i + 1];
    }
    if (!single.isEmpty()) {
        QFile file(single);
        if (!file.open(QIODevice::ReadOnly))
            qFatal("cannot read %s", qPrintable(single));
        target(file.readAll(), seed);
        std::printf("one input: no fault\n");
        return 0;
    }
    QList<QByteArray> corpus;
    const QDir folder(QString::fromUtf8(corpusFolder));
    for (const QString& name : folder.entryList(QDir::Files, QDir::Name)) {
        QFile file(folder.filePath(name));
        if (file.open(QIODevice::ReadOnly))
            corpus << file.readAll();
    }
    if (corpus.isEmpty())
        qFatal("no seeds in %s", corpusFolder);
    std::printf("seed %llu, %ld inputs after the %lld seeds; replay: %s --seed %llu --iterations %ld\n",
                static_cast<unsigned long long>(seed), iterations, static_cast<long long>(corpus.size()),
                argv[0], static_cast<unsigned long long>(seed), iterations);
    std::fflush(stdout);
    for (const QByteArray& input : std::as_const(corpus))
        target(input, seed);
    Mutator mutator(corpus, tokens, seed);
    for (long i = 0; i < iterations; ++i) {
        const QByteArray input = mutator.next();
        // The input's number goes first, so what the target reports names it.
        if (qEnvironmentVariableIsSet("ORELO_FUZZ_VERBOSE"))
            std::printf("input %ld: %s\n", i, input.toPercentEncoding(" ").constData());
        target(input, seed ^ std::uint64_t(i));
    }
    std::printf("%ld inputs: no fault\n", iterations);
    return 0;
}

} // namespace Fuzz
