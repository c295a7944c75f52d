#pragma once

#include "models/FileIdentity.h"
#include "models/MediaAxis.h"
#include "models/MediaModels.h"
#include "models/MiningModels.h"
#include "models/SavedProject.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

// The one check every save of a mine's story, layout or anchors passes: what is saved over a mine
// places its moments at least as well as the mine did. A layout measured while a file was away,
// anchors moved by another take's probe, or a story that places nothing would lose the mine's
// moments for every later opening, on any machine.
namespace MineCheck {

// A story with the layout its moments lie on, as a mine saves them.
struct Placing {
    QList<StorySegment> segments;
    std::optional<MediaAxis> layout;
    // Where its transcript's last line ends: a story without anchors or layout holds only the
    // moments its run heard (nothing: every moment).
    std::optional<double> heardUntil;
};

// The mine saved in `project`: its story on the layout it saved, else its transcript cache's, else
// the lengths of sound it kept of its files.
[[nodiscard]] Placing ofSaved(const SavedProject& project);

// Why `proposed` may not be saved over `saved`; nothing when it may. A moment placed by the saved
// mine and kept (same index and times) must be placed by `proposed` too, in the same file; the
// anchors and the sound start of a file in `otherTakes` (found to be another take than the one the
// mine heard) must not move; and another story must place at least one of its moments when the
// saved one placed any. The reason reads after "not saved: ".
[[nodiscard]] std::optional<QString> worse(const Placing& saved, const Placing& proposed,
                                           const QStringList& otherTakes = {});

// The files of `paths` whose probe in `probes` shows another take than the one the mine kept in
// `identities` (a file gone, or one the mine kept nothing of, is not one).
[[nodiscard]] QStringList otherTakes(const QStringList& paths, const QList<FileIdentity>& identities,
                                     const QMap<QString, ProbeResult>& probes);

// `probes` without those of `otherTakes`: only the probe of the take a mine heard tells where its
// sound begins.
[[nodiscard]] QMap<QString, ProbeResult> ofHeardTakes(QMap<QString, ProbeResult> probes, const QStringList& otherTakes);

} // namespace MineCheck
