"""What every Resolve script of the application shares: its arguments, UTF-8 answers, Resolve's
scripting module, and a few readers of Resolve's values.

The application ships this module beside its scripts (a private folder on PYTHONPATH). A script
starts with `from orelo_resolve import ARGS` and reads every value it needs from ARGS, the one JSON
document in sys.argv[1]; nothing is ever pasted into a script's source. "modulesDir" in it is
Resolve's scripting "Modules" folder.
"""
import difflib
import json
import math
import os
import signal
import sys
from fractions import Fraction

# Answers are read as UTF-8, whatever the user's locale.
if hasattr(sys.stdout, "reconfigure"):
    sys.stdout.reconfigure(encoding="utf-8")

ARGS = json.loads(sys.argv[1]) if len(sys.argv) > 1 else {}
if ARGS.get("modulesDir"):
    sys.path.append(ARGS["modulesDir"])


def answer(**fields):
    """Prints the script's answer as one JSON object on one line."""
    print(json.dumps(fields))


def segments_problem(segments):
    """Why a story's segments cannot be cut, or None: a list of objects whose times are finite
    numbers. A segment that ends before it starts is no problem here: the plan leaves it out."""
    def is_time(value):
        return isinstance(value, (int, float)) and not isinstance(value, bool) and math.isfinite(value)

    if not isinstance(segments, list):
        return "Segments file does not hold a list of segments"
    for k, seg in enumerate(segments):
        if not isinstance(seg, dict):
            return "Segment " + str(k) + " is not an object"
        s, e = seg.get("startTime"), seg.get("endTime")
        if not is_time(s) or not is_time(e):
            return "Segment " + str(k) + " has impossible times (start " + repr(s) + ", end " + repr(e) + ")"
    return None


def scriptapp():
    """The running Resolve, or None when it is not running."""
    import DaVinciResolveScript as dvr

    return dvr.scriptapp("Resolve")


class ResolveUnavailable(Exception):
    """Resolve is not running or has no project open; its text is the answer the caller expects."""


class BuildStopped(BaseException):
    """The program asked the script to stop: its run was cancelled or left. Not an Exception, so
    a step that passes over its own failures does not pass over this."""


def stop_on_request():
    """A stop request (SIGTERM) ends the script as a failure does, so the timeline it began is taken
    out of Resolve again before it exits."""
    def stop(signum, frame):
        raise BuildStopped("stopped before it ended; its unfinished timeline is taken out of Resolve")
    signal.signal(signal.SIGTERM, stop)


def current_project(not_running="NOT_CONNECTED", no_project="NO_PROJECT"):
    """The project open in the running Resolve. Raises ResolveUnavailable with `not_running` or
    `no_project` instead of letting a missing object fail with Python's own text further on."""
    resolve = scriptapp()
    if not resolve:
        raise ResolveUnavailable(not_running)
    manager = resolve.GetProjectManager()
    project = manager.GetCurrentProject() if manager else None
    if not project:
        raise ResolveUnavailable(no_project)
    return project


def as_number(value):
    """A float from a number or a text such as "25" or "29.97 DF"; None when it is not one."""
    if value is None or isinstance(value, bool):
        return None
    if isinstance(value, (int, float)):
        return float(value)
    parts = str(value).strip().split()
    if not parts:
        return None
    try:
        return float(parts[0])
    except ValueError:
        return None


def frame_rate(timeline, default):
    """The timeline's frame rate; `default` without a timeline or when its setting is not a
    positive number."""
    rate = as_number(timeline.GetSetting("timelineFrameRate")) if timeline else None
    return rate if rate and rate > 0 else default


def timeline_items(timeline):
    """Every item of the timeline: the audio tracks first, then the video tracks, in track order."""
    for kind in ("audio", "video"):
        for index in range(1, (timeline.GetTrackCount(kind) or 0) + 1):
            for item in timeline.GetItemListInTrack(kind, index) or []:
                yield item


def media_pool_clips(media_pool):
    """(file path, clip, properties, pool path) of every clip in the media pool, folder by folder
    from the root; the file path is "" for a clip without a file, the pool path is the clip's
    bins and name ("Master/Day 2/ZOOM0001.WAV")."""
    found = []

    def walk(folder, bins):
        here = bins + [folder.GetName() or ""]
        for clip in folder.GetClipList() or []:
            props = clip.GetClipProperty() or {}
            name = clip.GetName() or os.path.basename(props.get("File Path") or "")
            found.append((props.get("File Path") or "", clip, props, "/".join(here + [name])))
        for sub in folder.GetSubFolderList() or []:
            walk(sub, here)

    walk(media_pool.GetRootFolder(), [])
    return found


def find_timeline(project, name):
    """The project's first timeline of exactly that name, or None."""
    for index in range(1, (project.GetTimelineCount() or 0) + 1):
        timeline = project.GetTimelineByIndex(index)
        if timeline and timeline.GetName() == name:
            return timeline
    return None


# --- Frames -----------------------------------------------------------------------------------------
# The application works out every place in seconds on its one frame rule; a script counts them in
# frames only here, at the rates Resolve itself counts at: a clip's at that clip's "FPS" (Resolve
# gives an audio-only file the project's rate), the record side at the rate of the timeline it made.

def exact_rate(value):
    """A rate as an exact fraction: 23.976 is 24000/1001, 29.97 is 30000/1001; None when `value` is
    not a positive number."""
    fps = as_number(value)
    if fps is None or not math.isfinite(fps) or fps < 0.01:
        return None
    base = round(fps * 1.001)
    if base >= 1 and abs(fps - base / 1.001) < 0.01 and abs(fps - round(fps)) > 0.01:
        return Fraction(base * 1000, 1001)
    if abs(fps - round(fps)) < 1e-6:
        return Fraction(round(fps))
    return Fraction(max(1, round(fps * 100)), 100)


def frame_at(seconds, rate):
    """The frame nearest to `seconds` at `rate` (half a frame rounds up), as the application
    snaps a time; the nudge keeps a time exactly half-way from rounding by how it was summed."""
    return int(math.floor(seconds * rate.numerator / rate.denominator + 0.5 + 1e-6))


def frames_for(frames, from_rate, to_rate):
    """`frames` at `from_rate` as the nearest whole number of frames at `to_rate`."""
    if from_rate == to_rate:
        return frames
    return int(math.floor(Fraction(frames) * to_rate / from_rate + Fraction(1, 2)))


def place_at(clips, timeline_rate, plan_rate):
    """The planned clips' places ("storyStart", "storyEnd") on a timeline whose rate is not the
    plan's: each clip lasts the timeline frames nearest to its two ends in its file ("sourceStart",
    "sourceEnd"), whatever its place, the clips end to end. On the plan's own rate they stay."""
    if timeline_rate == plan_rate:
        return
    record = 0
    for clip in clips:
        if clip.get("sourceEnd") is None:
            continue
        clip["storyStart"] = float(Fraction(record) / timeline_rate)
        record += max(0, frame_at(clip["sourceEnd"], timeline_rate) - frame_at(clip["sourceStart"], timeline_rate))
        clip["storyEnd"] = float(Fraction(record) / timeline_rate)


def clip_frames(clip, clip_rate, timeline_rate, clip_length, limit=None):
    """Source frames [first, last) of the file and record frames [in, out) of the timeline for one
    planned clip, or None when it keeps no whole frame. The record side is the story's place
    snapped at the timeline's rate; the source starts at its snapped time and lasts as long as
    the record side. A clip at another rate than the timeline's lays a whole number of its own
    frames, which Resolve rounds to record frames: it takes the most that end by the story's end
    and by `limit` (the next clip's first record frame), so it never runs onto the next clip and
    ends at most a frame early. A clip that would run past the file's last frame (`clip_length`
    frames, None: unknown) ends with the file and starts that much earlier in it, keeping its
    place on the timeline; only a file shorter than the clip ends it early."""
    record_in = frame_at(clip["storyStart"], timeline_rate)
    record_out = frame_at(clip["storyEnd"], timeline_rate)
    if limit is not None:
        record_out = min(record_out, limit)
    if record_out <= record_in:
        return None
    first = frame_at(clip["sourceStart"], clip_rate)
    if clip_rate == timeline_rate:
        last = first + record_out - record_in
    else:
        count = frames_for(record_out - record_in, timeline_rate, clip_rate) + 1
        while count > 0 and frames_for(count, clip_rate, timeline_rate) > record_out - record_in:
            count -= 1
        if count <= 0 or frames_for(count, clip_rate, timeline_rate) <= 0:
            return None
        last = first + count
        record_out = record_in + frames_for(count, clip_rate, timeline_rate)
    if clip_length is not None and last > clip_length:
        first, last = max(0, clip_length - (last - first)), clip_length
        record_out = record_in + frames_for(last - first, clip_rate, timeline_rate)
    if last <= first or record_out <= record_in:
        return None
    return first, last, record_in, record_out


def pool_clip_length(props, rate):
    """A pool clip's length in frames at `rate` from its "Frames" property; None when unknown."""
    frames = as_number(props.get("Frames"))
    return int(frames) if frames is not None and frames >= 0 else None


def _folders(path):
    return [part.casefold() for part in os.path.dirname(path).replace("\\", "/").split("/") if part]


def _shared_folders(a, b):
    """How much two files' folder paths share: the folders they end with alike (a card copied
    elsewhere keeps its own folder names), then the folders they begin with alike."""
    fa, fb = _folders(a), _folders(b)
    tail = 0
    while tail < min(len(fa), len(fb)) and fa[-1 - tail] == fb[-1 - tail]:
        tail += 1
    head = 0
    while head < min(len(fa), len(fb)) and fa[head] == fb[head]:
        head += 1
    return tail, head


def _lasts(props, seconds, project_rate, own_rate):
    """Whether a pool clip lasts `seconds` within one of its frames, and for a file with a video
    rate (`own_rate`) runs at that rate."""
    rate = exact_rate(props.get("FPS")) or project_rate
    if own_rate is not None and rate != own_rate:
        return False
    length = pool_clip_length(props, rate)
    return length is not None and bool(seconds) and seconds > 0 \
        and abs(length - seconds * rate.numerator / rate.denominator) <= 1


def clock_seconds(label, rate):
    """What a timecode label ("10:00:00:06", drop-frame "10:00:00;06") reads on its clock, in
    seconds, its frames counted at `rate`'s nominal count; None when it is no label."""
    parts = str(label or "").strip().replace(";", ":").replace(".", ":").replace(",", ":").split(":")
    if len(parts) != 4 or not all(p.isdigit() for p in parts):
        return None
    h, m, s, f = (int(p) for p in parts)
    nominal = max(1, round(rate))
    if m > 59 or s > 59 or f >= nominal:
        return None
    return (h * 60 + m) * 60 + s + Fraction(f, nominal)


def _starts_agree(props, start, project_rate):
    """Whether a pool clip's "Start TC" and a file's start (seconds on its clock, None: none)
    agree within one of the clip's frames; a clip or file without a start agrees with any."""
    if start is None:
        return True
    rate = exact_rate(props.get("FPS")) or project_rate
    clip_start = clock_seconds(props.get("Start TC"), rate)
    if clip_start is None:
        return True
    apart = abs(Fraction(start) - clip_start) % 86400
    return min(apart, 86400 - apart) <= Fraction(1, max(1, round(rate))) + Fraction(1, 10 ** 6)


class PoolMatches:
    """What match_pool_clips found:
      found      {path: (clip, properties)}
      by_name    [(path, pool path)]: a clip of the file's name that stands in for it
      stand_ins  [(path, clip name, seconds, pool path)]: a clip of another name
      refused    [(path, pool paths)]: every clip of its name lasts, runs or starts otherwise
      ambiguous  [(path, pool paths)]: clips that could be it and that nothing tells apart"""

    def __init__(self):
        self.found = {}
        self.by_name = []
        self.stand_ins = []
        self.refused = []
        self.ambiguous = []


def _named(candidates):
    """Candidates by their pool path and their file, since copies of one name may share a bin."""
    return ", ".join(e[4] + " from " + e[1] for e in candidates)


def _best(candidates, path):
    """The one candidate (order, clip path, clip, properties, pool path) whose file path, then bin
    path, shares most folders with `path`; None and the tied ones when several share as much."""
    def closeness(entry):
        return _shared_folders(entry[1], path), _shared_folders(entry[4], path)

    top = max(closeness(e) for e in candidates)
    tied = [e for e in candidates if closeness(e) == top]
    return (tied[0], []) if len(tied) == 1 else (None, tied)


def match_pool_clips(files, scanned, project_rate):
    """Pool clips for the run's files. `files` is [(path, seconds, video rate or None, start or
    None)], the start in seconds on the file's clock (its timecode, or a recorder's time of day);
    `scanned` what media_pool_clips gives. Returns PoolMatches.
    A file is matched by its path. Else a clip of its name stands in only when it lasts as long
    within one frame (and, for a file with a video rate, runs at that rate) and its "Start TC"
    agrees with the file's start within a frame; of several, the one whose file path, then whose
    bins, share most folders with the file's. A file found neither way takes a pool clip of
    another name that passes the same checks, the closest name first. Clips that nothing tells
    apart are ambiguous: the file takes none, never the first in the pool. A clip stands in for
    one file at most and never for a file that is in the pool itself."""
    result = PoolMatches()
    found = result.found
    used = set()
    for path, _, _, _ in files:
        hit = next(((c, p) for cp, c, p, _ in scanned if cp == path), None)
        if hit is not None:
            found[path] = hit
            used.add(id(hit[1]))
    settled = set()
    for path, seconds, fps, start in files:
        if path in found:
            continue
        name = os.path.basename(path)
        own_rate = exact_rate(fps) if fps else None
        same_name = [(order, cp, c, p, pool_path) for order, (cp, c, p, pool_path) in enumerate(scanned)
                     if cp and os.path.basename(cp) == name and id(p) not in used]
        passing = [e for e in same_name
                   if _lasts(e[3], seconds, project_rate, own_rate) and _starts_agree(e[3], start, project_rate)]
        if passing:
            best, tied = _best(passing, path)
            if best is None:
                result.ambiguous.append((path, _named(tied)))
                settled.add(path)
                continue
            found[path] = (best[2], best[3])
            used.add(id(best[3]))
            result.by_name.append((path, best[4]))
        elif same_name:
            result.refused.append((path, ", ".join(e[4] for e in same_name)))
    for path, seconds, fps, start in files:
        if path in found or path in settled or not seconds or seconds <= 0:
            continue
        name = os.path.basename(path)
        own_rate = exact_rate(fps) if fps else None
        candidates = []
        for order, (clip_path, clip, props, pool_path) in enumerate(scanned):
            if id(props) in used or str(props.get("Type") or "") == "Subtitle":
                continue
            if os.path.basename(clip_path) == name or not _lasts(props, seconds, project_rate, own_rate) \
                    or not _starts_agree(props, start, project_rate):
                continue
            clip_name = clip.GetName() or os.path.basename(clip_path)
            closeness = difflib.SequenceMatcher(None, name.lower(), clip_name.lower()).ratio()
            candidates.append((closeness, (order, clip_path, clip, props, pool_path), clip_name))
        if candidates:
            nearest = max(c[0] for c in candidates)
            best, tied = _best([c[1] for c in candidates if c[0] == nearest], path)
            if best is None:
                result.ambiguous.append((path, _named(tied)))
                continue
            found[path] = (best[2], best[3])
            used.add(id(best[3]))
            clip_name = next(c[2] for c in candidates if c[1] is best)
            result.stand_ins.append((path, clip_name, seconds, best[4]))
    result.refused = [(path, why) for path, why in result.refused
                      if path not in found and all(path != p for p, _ in result.ambiguous)]
    return result
