"""What every Resolve script of the application shares: its arguments, UTF-8 answers, Resolve's
scripting module, and a few readers of Resolve's values.

The application ships this module beside its scripts (a private folder on PYTHONPATH). A script
starts with `from orelo_resolve import ARGS` and reads every value it needs from ARGS, the one JSON
document in sys.argv[1]; nothing is ever pasted into a script's source. "modulesDir" in it is
Resolve's scripting "Modules" folder.
"""
import difflib
import hashlib
import json
import math
import os
import signal
import stat
import sys
from fractions import Fraction

# Answers are read as UTF-8, whatever the user's locale.
if hasattr(sys.stdout, "reconfigure"):
    sys.stdout.reconfigure(encoding="utf-8")

ARGS = json.loads(sys.argv[1]) if len(sys.argv) > 1 else {}
if ARGS.get("modulesDir"):
    sys.path.append(ARGS["modulesDir"])


def answer(**fields):
    """Prints the script's answer, the one shape every script answers in: one JSON object on its
    last line, read by the program as data ({"error": why} when it failed). Lines before it are
    notes: "LOG:…" and "PROGRESS:…" (progress())."""
    print(json.dumps(fields), flush=True)


def outcome(kind, text, placed=None, total=None, lacks=(), remarks=()):
    """A build's answer: what it came to. kind: "done", "partial" or "failed"; text: what was
    placed ("3/3 clips appended"), or for a failure why nothing was built; lacks: what the timeline
    lacks (a partial build); remarks: what is said of a whole build (a moment cut at its file's
    picture)."""
    record = {"outcome": kind, "text": " ".join(str(text).split()), "lacks": list(lacks), "remarks": list(remarks)}
    if placed is not None:
        record["placed"] = placed
    if total is not None:
        record["total"] = total
    answer(**record)


def failed(cause):
    """The record of a build that made no timeline, for `cause`."""
    outcome("failed", cause)


# What puts a file's bytes on the disk, for the file and then its folder. A test stands in for it
# to watch the order, or to make it fail.
flush = os.fsync


def _new_beside(path, folder, mode):
    """A new file of a name of its own beside `path`, opened for writing: (fd, its path). Made
    with `mode`, which the system narrows by the umask, as for any file the user makes."""
    while True:
        temporary = os.path.join(folder, "." + os.path.basename(path) + "." + os.urandom(6).hex())
        try:
            return os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_EXCL | getattr(os, "O_CLOEXEC", 0), mode), temporary
        except FileExistsError:
            continue


def write_whole(path, data):
    """Writes `data` (bytes) to `path` whole or not at all, and reads it back: None when it holds
    exactly `data`, else why not. The bytes go to a temporary file beside the old one, are flushed
    to the disk and only then renamed over it, so a full disk leaves the old file as it was and
    nothing half-written. A link at `path` (symbolic or hard) is replaced, never written through;
    the new file keeps the old one's permissions, or a new one what the umask leaves of rw for all."""
    folder = os.path.dirname(os.path.abspath(path))
    try:
        old = os.lstat(path)
        mode = stat.S_IMODE(old.st_mode) if stat.S_ISREG(old.st_mode) else None
    except OSError:
        mode = None
    try:
        fd, temporary = _new_beside(path, folder, 0o666 if mode is None else 0o600)
    except OSError as ex:
        return ex.strerror or str(ex)
    try:
        try:
            if mode is not None:
                os.fchmod(fd, mode)
            view = memoryview(data)
            while view:
                view = view[os.write(fd, view):]
            flush(fd)
        finally:
            os.close(fd)
        os.replace(temporary, path)
    except OSError as ex:
        try:
            os.unlink(temporary)
        except OSError:
            pass
        return ex.strerror or str(ex)
    try:
        directory = os.open(folder, os.O_RDONLY | os.O_DIRECTORY)
        try:
            flush(directory)
        finally:
            os.close(directory)
    except OSError:
        pass
    return check_file(path, data)


def check_file(path, data):
    """None when the file at `path` holds exactly `data`, else why not."""
    try:
        with open(path, "rb") as f:
            held = f.read()
    except OSError as ex:
        return "it could not be read back (" + (ex.strerror or str(ex)) + ")"
    if held != data:
        return ("it holds " + str(len(held)) + " bytes, not the " + str(len(data)) + " written")
    return None


def progress(text):
    """Says at once what the script is on now ("placing clip 3 of 40 (C0001.MOV)"), one line
    "PROGRESS:…": the application ends a build that stays silent too long and names this."""
    print("PROGRESS:" + " ".join(str(text).split()), flush=True)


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


def read_segments(path):
    """The segments file's bytes and the story they hold (OSError or ValueError when it cannot be
    read)."""
    with open(path, "rb") as f:
        raw = f.read()
    return raw, json.loads(raw.decode("utf-8"))


def other_story(plan, raw_segments):
    """Why the plan was not made for these segments, or None. The plan names the segments file it
    was made from by the SHA-256 of its bytes; its clips point at segments by their place, so a
    plan beside another story's segments would cut one story's moments under the other's."""
    if isinstance(plan, dict) and plan.get("story") == hashlib.sha256(raw_segments).hexdigest():
        return None
    return ("The build's plan was made for another story than the segments file holds: nothing was"
            " built. Send the story to Resolve again")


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


# What a build or a read of a timeline answers when no Resolve answers it: what to do about it.
RESOLVE_NOT_RUNNING = ("Resolve not connected: start DaVinci Resolve, open your project in it and allow external "
                       "scripting (Preferences > System > General > External scripting using: Local), then try again")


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
        progress("reading the media pool (" + "/".join(here) + ")")
        for count, clip in enumerate(folder.GetClipList() or [], start=1):
            # A bin of thousands of clips takes a while: it says how far it got.
            if count % 200 == 0:
                progress("reading the media pool (" + "/".join(here) + ", " + str(count) + " clips)")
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


# --- Rates -------------------------------------------------------------------------------------------
# The application works out every frame; a script only reads which rate Resolve counts at (a clip
# at its "FPS", Resolve giving an audio-only file the project's rate; the record side at the rate
# of the timeline it made) and takes the frames the plan holds for it.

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


def given_rate(value):
    """A rate the application hands over exactly, as [numerator, denominator]; None when `value`
    is none."""
    if not isinstance(value, (list, tuple)) or len(value) != 2:
        return None
    if not all(isinstance(v, int) and not isinstance(v, bool) and v > 0 for v in value):
        return None
    return Fraction(value[0], value[1])


def standard_rates(values):
    """The application's table of standard rates (the plan's "standardRates") as fractions."""
    return [rate for rate in (given_rate(v) for v in values or []) if rate is not None]


def standard_rate(rate, table):
    """The standard rate the application reads `rate` as, so a rate Resolve reports and a file's
    probed rate meet by one rule: of `table`, the one nearest by ratio, the first on a tie;
    `rate` itself without a table."""
    if rate is None or not table:
        return rate
    fps = rate.numerator / rate.denominator

    def spread(standard):
        ratio = fps / (standard.numerator / standard.denominator)
        return ratio if ratio >= 1 else 1 / ratio

    return min(table, key=spread)


def rate_key(rate):
    """The name the plan gives a rate's frames: "24000/1001"."""
    return str(rate.numerator) + "/" + str(rate.denominator)


def frames_at(plan, rate):
    """What the plan places on a timeline at `rate` (its clips, what is left out, markers and
    cues, all in that rate's frames); None when the plan holds no frames for that rate."""
    return (plan.get("rates") or {}).get(rate_key(rate)) if rate is not None else None


def source_frames(clip, props, project_rate):
    """The source frames [first, last) the plan cuts a planned clip on, at the rate Resolve counts
    its pool clip (`props`) at: its "FPS", the project's for sound alone; where the plan holds none
    for that rate, at the rate the application reads the file at."""
    sources = clip["sources"]
    cut = sources.get(rate_key(exact_rate(props.get("FPS")) or project_rate)) or sources[clip["readAt"]]
    return cut["in"], cut["out"]


def plan_files(plan):
    """The plan's files as match_pool_clips takes them, in story order, each once."""
    return [(f["path"], f.get("duration"), given_rate(f.get("rate")), f.get("startLabels"))
            for f in plan.get("files") or []]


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


def _lasts(props, seconds, project_rate, own_rate, table):
    """Whether a pool clip lasts `seconds` within one of its frames, and for a file with a video
    rate (`own_rate`, a standard rate) runs at that rate as the application reads rates."""
    rate = exact_rate(props.get("FPS")) or project_rate
    if own_rate is not None and standard_rate(rate, table) != own_rate:
        return False
    length = pool_clip_length(props, rate)
    return length is not None and bool(seconds) and seconds > 0 \
        and abs(length - seconds * rate.numerator / rate.denominator) <= 1


def _starts_agree(props, labels, project_rate, own_rate, table):
    """Whether a pool clip's "Start TC" is one of the labels the plan gives its file's start
    (`labels` by rate; None: the file has no start) at the rate the clip's label counts at: the
    file's own (`own_rate`), else the clip's. A clip or file without a start agrees with any."""
    if labels is None:
        return True
    parts = str(props.get("Start TC") or "").strip().replace(";", ":").replace(".", ":").replace(",", ":").split(":")
    if len(parts) != 4 or not all(p.isdigit() for p in parts):
        return True
    rate = own_rate or standard_rate(exact_rate(props.get("FPS")) or project_rate, table)
    return ":".join(parts) in (labels.get(rate_key(rate)) or [])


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


def _media(clip_path, props):
    """What a pool clip is a copy of: its file, so a file imported twice (or into two bins) is one
    medium; a clip without a file is only itself."""
    return clip_path if clip_path else ("", id(props))


def _best(candidates, path):
    """The one candidate (order, clip path, clip, properties, pool path) whose file path, then bin
    path, shares most folders with `path`; None and the tied ones when several files share as
    much. Clips of one file are one candidate, its bin the closest of theirs."""
    def closeness(entry):
        return _shared_folders(entry[1], path), _shared_folders(entry[4], path)

    media = {}
    for entry in candidates:
        key = _media(entry[1], entry[3])
        if key not in media or closeness(entry) > closeness(media[key]):
            media[key] = entry
    top = max(closeness(e) for e in media.values())
    tied = [e for e in media.values() if closeness(e) == top]
    return (tied[0], []) if len(tied) == 1 else (None, tied)


def match_pool_clips(files, scanned, project_rate, table=()):
    """Pool clips for the run's files. `files` is [(path, seconds, video rate or None, start labels
    or None)], the rate a standard one (given_rate), the start labels by rate those a pool clip
    of the file may show (its timecode, or a recorder's time of day); `scanned` what media_pool_clips gives; `table` the
    application's standard rates (standard_rates). Returns PoolMatches.
    A file is matched by its path. Else a clip of its name stands in only when it lasts as long
    within one frame (and, for a file with a video rate, runs at that rate) and its "Start TC"
    is one of the file's start labels; of several, the one whose file path, then whose
    bins, share most folders with the file's. A file found neither way takes a pool clip of
    another name that passes the same checks, the closest name first. Clips that nothing tells
    apart are ambiguous: the file takes none, never the first in the pool; clips of one file (the
    same media imported twice) are never a tie. A file's clips stand in for one file at most and
    never for a file that is in the pool itself."""
    result = PoolMatches()
    found = result.found
    used = set()  # the media already taken, by _media()
    for path, _, _, _ in files:
        hit = next(((c, p) for cp, c, p, _ in scanned if cp == path), None)
        if hit is not None:
            found[path] = hit
            used.add(path)
    settled = set()
    for path, seconds, fps, start in files:
        if path in found:
            continue
        name = os.path.basename(path)
        own_rate = fps
        same_name = [(order, cp, c, p, pool_path) for order, (cp, c, p, pool_path) in enumerate(scanned)
                     if cp and os.path.basename(cp) == name and _media(cp, p) not in used]
        passing = [e for e in same_name
                   if _lasts(e[3], seconds, project_rate, own_rate, table)
                   and _starts_agree(e[3], start, project_rate, own_rate, table)]
        if passing:
            best, tied = _best(passing, path)
            if best is None:
                result.ambiguous.append((path, _named(tied)))
                settled.add(path)
                continue
            found[path] = (best[2], best[3])
            used.add(_media(best[1], best[3]))
            result.by_name.append((path, best[4]))
        elif same_name:
            result.refused.append((path, ", ".join(e[4] for e in same_name)))
    for path, seconds, fps, start in files:
        if path in found or path in settled or not seconds or seconds <= 0:
            continue
        name = os.path.basename(path)
        own_rate = fps
        candidates = []
        for order, (clip_path, clip, props, pool_path) in enumerate(scanned):
            if _media(clip_path, props) in used or str(props.get("Type") or "") == "Subtitle":
                continue
            if os.path.basename(clip_path) == name or not _lasts(props, seconds, project_rate, own_rate, table) \
                    or not _starts_agree(props, start, project_rate, own_rate, table):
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
            used.add(_media(best[1], best[3]))
            clip_name = next(c[2] for c in candidates if c[1] is best)
            result.stand_ins.append((path, clip_name, seconds, best[4]))
    result.refused = [(path, why) for path, why in result.refused
                      if path not in found and all(path != p for p, _ in result.ambiguous)]
    return result


# --- What both builds say about the pool ------------------------------------------------------------

def moments_text(count, what):
    """"1 moment not in Resolve's media pool", "3 moments …"."""
    return str(count) + " moment" + ("" if count == 1 else "s") + " " + what


def short_path(path):
    """A file by its folder and name ("Day2/ZOOM0001.WAV"), so same-named files read apart."""
    folder = os.path.basename(os.path.dirname(path or ""))
    return (folder + "/" if folder else "") + os.path.basename(path or "")


def say_pool_matches(files, scanned, matches, say):
    """Logs how the run's files were found among the `scanned` pool clips (match_pool_clips took
    both), in the same words for every build."""
    say("LOG:Found " + str(len(scanned)) + " clips in media pool")
    exact = len(matches.found) - len(matches.stand_ins)
    say("LOG:Matched " + str(exact) + " source clips")
    for path, pool_path in matches.by_name:
        say("LOG:Matched by name: " + path + " is " + pool_path)
    for path, pool_paths in matches.refused:
        say("LOG:Not matched: " + path + " — the pool's clip of that name (" + pool_paths
            + ") lasts another length, runs at another rate or starts at another time")
    for path, pool_paths in matches.ambiguous:
        say("LOG:Not matched: " + path + " — nothing tells its pool clips apart (" + pool_paths + ")")
    if exact < len(files):
        say("LOG:No exact match — auto-discovering audio clips in media pool...")
        for path, _, seconds, pool_path in matches.stand_ins:
            say("LOG:Auto-discovered: " + pool_path + " (" + "%.0f" % seconds + "s) for " + path)
        say("LOG:Auto-discovered " + str(len(matches.stand_ins)) + " audio clips")


def unmatched_why(path, matches):
    """Why a moment of a file the pool gave no clip for is left out, and whether it is because
    several clips could be the file (else none is)."""
    tied = dict(matches.ambiguous)
    if path in tied:
        return "several pool clips could be " + path + " (" + tied[path] + ")", True
    if path in dict(matches.refused):
        return "no clip of this length, rate and start", False
    return "no matching clip", False


def skip_line(segment, why, start_time, clip):
    return "LOG:SKIP seg " + str(segment) + ": " + why + " for t=" + "%.1f" % start_time + "s clip=" + clip


def file_list(paths):
    """The files by name, "a.wav, b.wav and c.mov"; files of one name by folder and name."""
    names = [os.path.basename(p or "") for p in paths]
    shown = [short_path(p) if names.count(os.path.basename(p or "")) > 1 else os.path.basename(p or "")
             for p in paths]
    return shown[0] if len(shown) == 1 else ", ".join(shown[:-1]) + " and " + shown[-1]


def pool_outcome(not_in_pool, tied, from_stand_ins, stood_in, to_import=()):
    """The outcome's parts for moments the pool held no clip for (naming `to_import`, their
    files), several clips could be, or a clip of another name stood in for."""
    parts = []
    if not_in_pool:
        parts.append(moments_text(not_in_pool, "not in Resolve's media pool")
                     + (" (import " + file_list(to_import) + ")" if to_import else ""))
    if tied:
        parts.append(moments_text(tied, "with several pool clips that could be its file"))
    if from_stand_ins:
        # A clip of another name is the pool's best guess, not the file itself: say which it was.
        count = sum(from_stand_ins.values())
        parts.append(str(count) + " moment" + ("" if count == 1 else "s") + " from a stand-in"
                     + ("" if len(from_stand_ins) == 1 else "s") + ": "
                     + ", ".join(stood_in[p] + " for " + short_path(p) for p in from_stand_ins))
    return parts


def pool_advice(not_in_pool, tied, to_import=()):
    """What to do when no moment could be placed: import files the pool lacks (`to_import`, where
    known); where clips of several files could each be one, import the run's own files, which are
    then found by path."""
    if not_in_pool:
        return (": import " + (file_list(to_import) if to_import else "the interview files")
                + " into Resolve's media pool and send again")
    if tied:
        return (": nothing tells apart the pool clips that could be its files — import the interview files"
                " themselves into Resolve's media pool and send again")
    return ""
