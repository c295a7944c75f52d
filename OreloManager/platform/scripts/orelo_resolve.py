"""What every Resolve script of the application shares: its arguments, UTF-8 answers, Resolve's
scripting module, and a few readers of Resolve's values.

The application ships this module beside its scripts (a private folder on PYTHONPATH). A script
starts with `from orelo_resolve import ARGS` and reads every value it needs from ARGS, the one JSON
document in sys.argv[1]; nothing is ever pasted into a script's source. "modulesDir" in it is
Resolve's scripting "Modules" folder.
"""
import json
import math
import sys

# Answers are read as UTF-8, whatever the user's locale.
if hasattr(sys.stdout, "reconfigure"):
    sys.stdout.reconfigure(encoding="utf-8")

ARGS = json.loads(sys.argv[1]) if len(sys.argv) > 1 else {}
if ARGS.get("modulesDir"):
    sys.path.append(ARGS["modulesDir"])

AUDIO_ENDINGS = (".wav", ".mp3", ".aiff", ".flac")


def answer(**fields):
    """Prints the script's answer as one JSON object on one line."""
    print(json.dumps(fields))


def segments_problem(segments):
    """Why a story's segments cannot be cut, or None: a list of objects whose times are finite
    numbers with the end not before the start."""
    def is_time(value):
        return isinstance(value, (int, float)) and not isinstance(value, bool) and math.isfinite(value)

    if not isinstance(segments, list):
        return "Segments file does not hold a list of segments"
    for k, seg in enumerate(segments):
        if not isinstance(seg, dict):
            return "Segment " + str(k) + " is not an object"
        s, e = seg.get("startTime"), seg.get("endTime")
        if not is_time(s) or not is_time(e) or e < s:
            return "Segment " + str(k) + " has impossible times (start " + repr(s) + ", end " + repr(e) + ")"
    return None


def scriptapp():
    """The running Resolve, or None when it is not running."""
    import DaVinciResolveScript as dvr

    return dvr.scriptapp("Resolve")


class ResolveUnavailable(Exception):
    """Resolve is not running or has no project open; its text is the answer the caller expects."""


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


def timecode_fields(tc):
    """[hours, minutes, seconds, frames] of "hh:mm:ss:ff" (";" counts as ":"); None otherwise."""
    parts = str(tc).replace(";", ":").split(":")
    if len(parts) != 4:
        return None
    try:
        return [int(p) for p in parts]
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


def timecode_seconds(tc, fps):
    """Seconds of "hh:mm:ss:ff" at `fps` frames a second; 0 for a text that is not a time code."""
    f = timecode_fields(tc)
    if f is None:
        return 0.0
    return f[0] * 3600 + f[1] * 60 + f[2] + (f[3] / fps if fps else 0.0)


def timecode_whole_seconds(tc):
    """The whole seconds of "hh:mm:ss:ff", frames left out; 0 for a text that is not a time code."""
    f = timecode_fields(tc)
    if f is None:
        return 0
    return f[0] * 3600 + f[1] * 60 + f[2]


def media_pool_clips(media_pool):
    """(file path, clip, properties) of every clip in the media pool, folder by folder from the
    root; the path is "" for a clip without a file."""
    found = []

    def walk(folder):
        for clip in folder.GetClipList() or []:
            props = clip.GetClipProperty() or {}
            found.append((props.get("File Path") or "", clip, props))
        for sub in folder.GetSubFolderList() or []:
            walk(sub)

    walk(media_pool.GetRootFolder())
    return found


def find_timeline(project, name):
    """The project's first timeline of exactly that name, or None."""
    for index in range(1, (project.GetTimelineCount() or 0) + 1):
        timeline = project.GetTimelineByIndex(index)
        if timeline and timeline.GetName() == name:
            return timeline
    return None
