"""Builds the story as a new timeline in DaVinci Resolve.

Usage: python3 build_timeline.py '<json>'   (with orelo_resolve.py on PYTHONPATH)

Every value comes from the one JSON document in sys.argv[1]; nothing is pasted into this source:
  modulesDir          Resolve's scripting "Modules" folder
  segmentsPath        the story segments, in story order
  planPath            the story's frames, worked out by the application (below), for that segments file
  cacheDir            where the SRT copy Resolve imports goes
  desktopSrtPath      the desktop copy of the SRT ("" when the user has no desktop folder: no copy)
  timelineNameBase    start of the new timeline's name

The plan file holds every place the build uses, worked out by the application's one frame rule,
so the timeline, its markers and its subtitles land where the application's edit lists put them:
  story      the SHA-256 (hex) of the segments file it was made from: any other segments file is refused
  fps, rate the rate the marker and caption frames count at (rate: [numerator, denominator])
  standardRates  [[numerator, denominator], ...]: the rates the application reads every rate as;
             a pool clip's rate is read by them before it is compared with a file's "rate"
  clips      [{"segment", "path", "sourceStart", "sourceEnd", "storyStart", "storyEnd", "duration", "fps",
             "shortened"}]: seconds into the file where the clip starts and ends, its place in the
             story (seconds from the timeline's start, on frames of "rate"), the file's length and
             its video rate (0: none, as for a WAV); the
             script counts them in frames at the clip's own rate and at the rate of the timeline
             it makes; shortened: the moment ran past what its file holds and was cut short
             (cutAtStart: it began before its file, so its start was cut).
             "rate" (when the file has a video rate): that rate exactly, a standard one;
             "fileStart" (when the file has one): its start on its own clock in seconds
             (its timecode, or a recorder's time of day), which a pool clip's "Start TC" must show
             "unchecked" (true): the mine kept nothing to check its file against; the outcome says so
  left       [{"segment", "reversed", "unavailable", "startTime", "sourceClip", "why"}]: segments left
             out of the story (reversed: it ends before it starts; unavailable: its file is gone or
             is no longer the recording the story was made from)
  chapters   [{"frame", "duration", "name", "note", "colour", "segment"}]
  captions   [{"frame", "duration", "text", "segment"}]: one marker each
  notes      log lines of the subtitle stage
  srtCues    [{"in", "out", "text", "segment"}]: the SRT's entries, frames [in, out) at "fps"
Markers and subtitles belong to the clip of their "segment" (its story position): those of a clip
that was not cut are left out, and the others are kept on the record frames their clip got.

The script writes only its two SRT copies, each whole (write_whole), and imports the cache copy
only once it reads back as meant; the export folder's subtitles are the application's own.

Answers on standard output, one line each: "LOG:..." lines, and as it goes "PROGRESS:..." lines
saying what it is on (the application stops a build that stays silent too long). The last line is
the outcome, one JSON record (orelo_resolve.outcome).
"""
import sys, json, os, time, unicodedata

from orelo_resolve import (ARGS, RESOLVE_NOT_RUNNING, ResolveUnavailable, check_file, clip_frames,
                           current_project, exact_rate, failed, frame_at, frame_number, frames_for,
                           given_rate, match_pool_clips, media_pool_clips, moments_text, other_story,
                           outcome, place_at, pool_advice, pool_clip_length, pool_outcome, progress,
                           read_segments, say_pool_matches, segments_problem, skip_line, standard_rates,
                           stop_on_request, unmatched_why, write_whole)

# Resolve offers no "Orange" marker; "Sand" is the nearest colour it has.
CHAPTER_COLOURS = ["Sand", "Green", "Purple", "Red", "Cream", "Cyan", "Lavender", "Yellow", "Pink", "Blue"]
MARKER_BATCH = 15


def say(text):
    print(text)


def rate_text(value):
    return repr(float(value))


def file_name(path):
    return os.path.basename(path or "")


def prefix_chars(text, count):
    """The first `count` user-perceived characters (a base letter with its marks, joined emoji)."""
    out, i, n = [], 0, len(text)
    while i < n and len(out) < count:
        j = i + 1
        if 0x1F1E6 <= ord(text[i]) <= 0x1F1FF and j < n and 0x1F1E6 <= ord(text[j]) <= 0x1F1FF:
            j += 1
        while j < n:
            cp = ord(text[j])
            if cp == 0x200D and j + 1 < n:
                j += 2
            elif unicodedata.category(text[j]) in ("Mn", "Me", "Mc") or 0xFE00 <= cp <= 0xFE0F \
                    or 0x1F3FB <= cp <= 0x1F3FF or 0xE0020 <= cp <= 0xE007F:
                j += 1
            else:
                break
        out.append(text[i:j])
        i = j
    return "".join(out)


# A build that fails part-way says why and takes its new timeline away again.
built = []  # (media pool, the timeline this build created, the timeline that was current)


def fail_build(kind, value, trace):
    for pool, made, before in built:
        try:
            pool.DeleteTimelines([made])
            if before:
                proj.SetCurrentTimeline(before)
        except Exception:
            pass
    failed("Build failed — " + kind.__name__ + ": " + " ".join(str(value).split()))
    sys.__excepthook__(kind, value, trace)


# --- Connect -------------------------------------------------------------------------------------
try:
    proj = current_project(RESOLVE_NOT_RUNNING, "No project open in Resolve")
except ResolveUnavailable as missing:
    failed(str(missing))
    sys.exit(0)
mp = proj.GetMediaPool()
# From here on a failure is the build's own, not a missing connection.
sys.excepthook = fail_build
stop_on_request()

# --- Segments and the plan ----------------------------------------------------------------------
current = proj.GetCurrentTimeline()
# A new timeline, and every clip of a file without a video rate, runs at the project's rate.
project_rate = exact_rate(proj.GetSetting("timelineFrameRate")) or exact_rate(24)
say("LOG:Using default fps=" + rate_text(project_rate))

try:
    raw_segments, segments = read_segments(ARGS["segmentsPath"])
except (OSError, ValueError) as ex:
    failed("Segments file unreadable: " + str(ex))
    sys.exit(0)
problem = segments_problem(segments)
if problem:
    failed(problem)
    sys.exit(0)
say("LOG:Loaded " + str(len(segments)) + " segments")

try:
    with open(ARGS.get("planPath") or "", encoding="utf-8") as f:
        plan = json.load(f)
except (OSError, ValueError) as ex:
    failed("Story frames unreadable: " + str(ex))
    sys.exit(0)
mismatch = other_story(plan, raw_segments)
if mismatch:
    failed(mismatch)
    sys.exit(0)
plan_rate = given_rate(plan.get("rate")) or exact_rate(24)

# --- Scan the media pool and match the story's files ---------------------------------------------
scanned = media_pool_clips(mp)  # (file path, item, properties, pool path)
files = []  # (path, seconds, video rate, start) in story order, each once
for c in plan.get("clips") or []:
    if all(c["path"] != f[0] for f in files):
        files.append((c["path"], c.get("duration"), given_rate(c.get("rate")), c.get("fileStart")))
matches = match_pool_clips(files, scanned, project_rate, standard_rates(plan.get("standardRates")))
source = matches.found
say_pool_matches(files, scanned, matches, say)
stood_in = {path: clip_name for path, clip_name, _, _ in matches.stand_ins}


# --- The new timeline ----------------------------------------------------------------------------
base = ARGS["timelineNameBase"]
progress("creating the timeline")
tl = mp.CreateEmptyTimeline(base + " — " + time.strftime("%I:%M %p"))
if not tl:
    tl = mp.CreateEmptyTimeline(base + " — " + time.strftime("%I:%M:%S %p"))
if not tl:
    failed("Could not create timeline — try deleting existing Orelo Build timelines in Resolve")
    sys.exit(0)
built.append((mp, tl, current))
proj.SetCurrentTimeline(tl)
say("LOG:Created timeline: " + tl.GetName())
# Record frames count at the rate of the timeline Resolve made.
tl_rate = exact_rate(tl.GetSetting("timelineFrameRate")) or project_rate
first_frame = tl.GetStartFrame()

# --- One clip per placed segment, each at its own file's rate ------------------------------------
for gone in plan.get("left") or []:
    say("LOG:SKIP seg " + str(gone["segment"]) + ": " + gone["why"] + " for t=" + "%.1f" % gone["startTime"]
        + "s clip=" + str(gone.get("sourceClip") or ""))
reversed_times = len([g for g in plan.get("left") or [] if g.get("reversed")])
unavailable = len([g for g in plan.get("left") or [] if g.get("unavailable")])
outside = len(plan.get("left") or []) - reversed_times - unavailable
not_in_pool = 0
several = 0
refused_appends = 0
appended = 0
shortened = 0
unchecked = 0  # placed on files the mine kept nothing to check against
shortened_at_start = 0
from_stand_ins = {}  # the file's path: moments taken from its stand-in
cut = {}  # story position -> record frames [in, out) its clip got, from the timeline's start
placed_clips = plan.get("clips") or []
place_at(placed_clips, tl_rate, plan_rate)
to_import = []  # the files of the moments the pool has no clip for, in story order
for n, c in enumerate(placed_clips):
    k = c["segment"]
    seg = segments[k]
    clip_name = "" if seg.get("sourceClip") is None else str(seg.get("sourceClip"))
    if c["path"] not in source:
        why, tied = unmatched_why(c["path"], matches)
        say(skip_line(k, why, seg["startTime"], clip_name or file_name(c["path"])))
        if tied:
            several += 1
        else:
            not_in_pool += 1
            if c["path"] not in to_import:
                to_import.append(c["path"])
        continue
    item, props = source[c["path"]]
    progress("placing clip " + str(n + 1) + " of " + str(len(placed_clips)) + " (" + file_name(c["path"]) + ")")
    clip_rate = exact_rate(props.get("FPS")) or project_rate
    # The next clip's first record frame bounds this one, however Resolve rounds its frames.
    limit = frame_at(placed_clips[n + 1]["storyStart"], tl_rate) if n + 1 < len(placed_clips) else None
    frames = clip_frames(c, clip_rate, tl_rate, pool_clip_length(props, clip_rate), limit)
    if frames is None:
        say("LOG:SKIP seg " + str(k) + ": less than a frame inside " + file_name(c["path"]) + " for t="
            + "%.1f" % seg["startTime"] + "s clip=" + clip_name)
        outside += 1
        continue
    first, last, record_in, _ = frames
    result = mp.AppendToTimeline([{
        "mediaPoolItem": item,
        "startFrame": first,
        "endFrame": frame_number(last),
        "recordFrame": first_frame + record_in,
    }])
    if result:
        appended += 1
        if c.get("shortened") and c.get("cutAtStart"):
            shortened_at_start += 1
        elif c.get("shortened"):
            shortened += 1
        if c.get("unchecked"):
            unchecked += 1
        if c["path"] in stood_in:
            from_stand_ins[c["path"]] = from_stand_ins.get(c["path"], 0) + 1
        cut[k] = (frames[2], frames[3])
    else:
        say("LOG:SKIP seg " + str(k) + ": Resolve refused the clip (AppendToTimeline gave nothing) for t="
            + "%.1f" % seg["startTime"] + "s clip=" + (clip_name or file_name(c["path"])))
        refused_appends += 1

# A build that placed nothing is a failure, and leaves no empty timeline behind.
if not appended:
    mp.DeleteTimelines([tl])
    if current:
        proj.SetCurrentTimeline(current)
    failed("0/" + str(len(segments)) + " clips appended — no timeline built" + pool_advice(not_in_pool, several, to_import))
    sys.exit(0)

placed = tl.GetItemListInTrack("audio", 1) or []
if placed:
    say("LOG:Read " + str(min(len(placed), len(segments))) + " clip positions from timeline")



def on_its_clip(entry, first, frames):
    """The record frames [first, first + frames) of a marker or subtitle counted at the timeline's
    rate and kept on its clip's, or None when its clip was not cut."""
    if entry.get("segment") not in cut:
        return None
    record_in, record_out = cut[entry["segment"]]
    start = min(max(frames_for(first, plan_rate, tl_rate), record_in), record_out - 1)
    end = min(max(frames_for(first + frames, plan_rate, tl_rate), start + 1), record_out)
    return start, end


def srt_time(millis):
    hours, rest = divmod(millis, 3600000)
    minutes, rest = divmod(rest, 60000)
    seconds, millis = divmod(rest, 1000)
    return "%02d:%02d:%02d,%03d" % (hours, minutes, seconds, millis)


def frame_millis(frame):
    """A record frame's time in whole milliseconds, to the nearest, as the application writes it."""
    return (frame * 1000 * tl_rate.denominator + tl_rate.numerator // 2) // tl_rate.numerator


refused_markers = []  # what Resolve would not take: a log line each, and a count in the outcome


def add_marker(frame, colour, name, note, duration, what):
    try:
        if tl.AddMarker(frame, colour, name, note, duration):
            return True
    except Exception:
        pass
    refused_markers.append("Resolve refused the " + what + " marker at frame " + str(frame)
                           + " (timeline frames 0.." + str(tl.GetEndFrame() - first_frame - 1) + ")")
    return False


# --- Chapter markers -----------------------------------------------------------------------------
progress("adding the chapter markers")
marked_frames = set()  # frames that already hold a marker
for m in plan.get("chapters") or []:
    place = on_its_clip(m, m["frame"], max(1, m["duration"]))
    if place is None:
        continue
    frame = place[0]
    if add_marker(frame, CHAPTER_COLOURS[m["colour"] % len(CHAPTER_COLOURS)], m["name"], m["note"],
                  place[1] - frame, "chapter \"" + m["name"] + "\""):
        marked_frames.add(frame)
for note in plan.get("notes") or []:
    say("LOG:" + note)
captions = []
for c in plan.get("captions") or []:
    place = on_its_clip(c, c["frame"], max(1, c["duration"]))
    if place is not None:
        captions.append((place[0], place[1] - place[0], c["text"]))

# --- SRT text and its two copies ----------------------------------------------------------------
srt_lines = []
srt_captions = 0  # the cues with text
for cue in plan.get("srtCues") or []:
    place = on_its_clip(cue, cue["in"], cue["out"] - cue["in"]) if cue["out"] > cue["in"] else None
    if place is None or frame_millis(place[1]) <= frame_millis(place[0]):
        continue
    srt_lines.append(str(len(srt_lines) + 1) + "\n" + srt_time(frame_millis(place[0])) + " --> "
                     + srt_time(frame_millis(place[1])) + "\n" + cue["text"] + "\n")
    if cue["text"].strip():
        srt_captions += 1
srt_text = "\n".join(srt_lines)
srt_bytes = srt_text.encode("utf-8")
say("LOG:SRT cues=" + str(len(srt_lines)) + ", sub_count=" + str(len(captions)))
subtitle_lacks = []  # what the subtitles lack, for the outcome: a build never passes over it
# A name of its own: Resolve does not import again a file its pool already holds.
cache_copy = os.path.join(ARGS["cacheDir"], "subs_" + str(int(time.time())) + "_" + str(os.getpid()) + ".srt")
cache_written = False
if not srt_text:
    say("LOG:No subtitle entries — no SRT written")
else:
    problem = write_whole(cache_copy, srt_bytes)
    if problem:
        say("LOG:SRT cache write failed: " + problem)
        if captions:
            subtitle_lacks.append("no subtitles imported: " + cache_copy + " could not be written (" + problem + ")")
    else:
        cache_written = True
        say("LOG:Wrote SRT cache: " + cache_copy + " (" + str(len(srt_bytes)) + " bytes)")

    desktop_copy = ARGS.get("desktopSrtPath") or ""
    if desktop_copy:
        problem = write_whole(desktop_copy, srt_bytes)
        if problem:
            say("LOG:Desktop copy failed: " + problem)
            subtitle_lacks.append("the desktop copy of the subtitles (" + desktop_copy + ") could not be written ("
                                  + problem + ")")
        else:
            say("LOG:SRT copied to Desktop")


def subtitle_items():
    """How many captions the timeline's subtitle tracks hold: the blank cues between them are not
    counted, as the user does not see them."""
    count = 0
    for index in range(1, (tl.GetTrackCount("subtitle") or 0) + 1):
        for item in tl.GetItemListInTrack("subtitle", index) or []:
            if (item.GetName() or "").strip():
                count += 1
    return count


# --- Subtitle track ------------------------------------------------------------------------------
imported = False
say("LOG:Attempting SRT import: exists=" + str(cache_written) + ", count=" + str(len(captions)))
if cache_written and captions:
    progress("importing the subtitles")
    try:
        tl.AddTrack("subtitle")
        say("LOG:Added subtitle track")
    except Exception as ex:
        say("LOG:AddTrack subtitle: " + str(ex))
    why_not = None
    try:
        # What Resolve imports is the file as meant, not whatever the disk left of it.
        problem = check_file(cache_copy, srt_bytes)
        if problem:
            raise OSError(cache_copy + ": " + problem)
        before = subtitle_items()
        imported_items = mp.ImportMedia([cache_copy])
        say("LOG:ImportMedia returned: " + str(imported_items))
        if not imported_items:
            why_not = "Resolve did not import " + cache_copy
        else:
            placed = mp.AppendToTimeline(imported_items)
            say("LOG:AppendToTimeline returned: " + str(placed))
            landed = subtitle_items() - before
            if not placed or landed <= 0:
                why_not = "Resolve placed none of the subtitles of " + cache_copy
            elif landed < srt_captions:
                why_not = str(landed) + " of " + str(srt_captions) + " subtitles placed by Resolve"
            else:
                imported = True
                say("LOG:Imported " + str(len(captions)) + " captions to subtitle track")
    except Exception as ex:
        why_not = "the subtitles could not be imported (" + str(ex) + ")"
    if why_not:
        say("LOG:SRT import failed: " + why_not)
        subtitle_lacks.append(why_not)

# --- One marker per caption card -----------------------------------------------------------------
if not imported and ARGS.get("desktopSrtPath"):
    say("LOG:SRT saved to Desktop — import via File > Import > Subtitle if needed")
added_markers = 0
try:
    for batch_start in range(0, len(captions), MARKER_BATCH):
        progress("adding subtitle markers (" + str(batch_start + 1) + " of " + str(len(captions)) + ")")
        for frame, duration, text in captions[batch_start:batch_start + MARKER_BATCH]:
            # Resolve refuses a frame that already holds a marker (a chapter's, say): the card's
            # marker takes the next free frame of the card instead. With every frame of it taken,
            # Resolve is asked all the same, and its refusal is said.
            free = next((f for f in range(frame, frame + duration) if f not in marked_frames), frame)
            if add_marker(free, "Cyan", "", prefix_chars(text, 80), frame + duration - free, "caption"):
                added_markers += 1
                marked_frames.add(free)
        if batch_start + MARKER_BATCH < len(captions):
            time.sleep(0.05)
except Exception as ex:
    say("LOG:Subtitle markers failed (" + str(ex) + ")")
if added_markers:
    say("LOG:Added " + str(added_markers) + " subtitle markers (Cyan) to timeline")
for line in refused_markers:
    say("LOG:" + line)

say("LOG:Generated " + str(len(captions)) + " subtitle cards")
# What was left out is part of the outcome, so a story cut short never reads as a plain success.
missing = []
if outside:
    missing.append(moments_text(outside, "outside the media"))
if unavailable:
    missing.append(moments_text(unavailable, "whose file is missing or has changed"))
if reversed_times:
    missing.append(moments_text(reversed_times, "ending before its start"))
if refused_appends:
    missing.append(moments_text(refused_appends, "refused by Resolve"))
missing += pool_outcome(not_in_pool, several, from_stand_ins, stood_in, to_import)
if unchecked:
    missing.append(moments_text(unchecked, "placed on files this mine could not check"))
if refused_markers:
    missing.append(str(len(refused_markers)) + " marker" + ("" if len(refused_markers) == 1 else "s")
                   + " refused by Resolve")
# A moment cut at its file's picture is said, and the build is whole all the same.
remarks = []
if shortened_at_start:
    remarks.append(moments_text(shortened_at_start, "cut short at the start of its file"))
if shortened:
    remarks.append(moments_text(shortened, "cut short at the end of its file"))
missing += subtitle_lacks
outcome("partial" if missing or appended < len(segments) else "done",
        str(appended) + "/" + str(len(segments)) + " clips appended", appended, len(segments), missing, remarks)
