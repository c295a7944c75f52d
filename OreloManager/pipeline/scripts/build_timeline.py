"""Builds the story as a new timeline in DaVinci Resolve.

Usage: python3 build_timeline.py '<json>'   (with orelo_resolve.py on PYTHONPATH)

Every value comes from the one JSON document in sys.argv[1]; nothing is pasted into this source:
  modulesDir          Resolve's scripting "Modules" folder
  segmentsPath        the story segments, in story order
  planPath            the story's frames, worked out by the application (below)
  cacheDir            where the SRT cache copy goes
  desktopSrtPath      the desktop copy of the SRT ("" when the user has no desktop folder: no copy)
  exportDir           export folder of the mine being built ("" when unknown: no export copy)
  timelineNameBase    start of the new timeline's name

The plan file holds every frame the build uses, so the timeline, its markers and its subtitles land
where the application's edit lists put them:
  fps        the rate the frames count at
  clips      [{"segment", "path", "startFrame", "endFrame", "recordFrame"}]: source frames of the
             file (end exclusive) and the clip's first frame counted from the timeline's start
  chapters   [{"frame", "duration", "name", "note", "colour"}]
  captions   [{"frame", "duration", "text"}]: one marker each
  notes      log lines of the subtitle stage
  srtText    the SRT file

Answers on standard output, one line each: "LOG:...", "ERROR:..." or "SUCCESS:...".
"""
import sys, json, os, shutil, time, unicodedata

from orelo_resolve import (ARGS, ResolveUnavailable, as_number, current_project, media_pool_clips,
                           segments_problem)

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
    say("ERROR:Build failed — " + kind.__name__ + ": " + " ".join(str(value).split()))
    sys.stdout.flush()
    sys.__excepthook__(kind, value, trace)


# --- Connect -------------------------------------------------------------------------------------
try:
    proj = current_project("Resolve not connected", "No project open in Resolve")
except ResolveUnavailable as missing:
    say("ERROR:" + str(missing))
    sys.exit(0)
mp = proj.GetMediaPool()
# From here on a failure is the build's own, not a missing connection.
sys.excepthook = fail_build

# --- Segments and the plan ----------------------------------------------------------------------
current = proj.GetCurrentTimeline()

try:
    with open(ARGS["segmentsPath"], encoding="utf-8") as f:
        segments = json.load(f)
except (OSError, ValueError) as ex:
    say("ERROR:Segments file unreadable: " + str(ex))
    sys.exit(0)
problem = segments_problem(segments)
if problem:
    say("ERROR:" + problem)
    sys.exit(0)
say("LOG:Loaded " + str(len(segments)) + " segments")

try:
    with open(ARGS.get("planPath") or "", encoding="utf-8") as f:
        plan = json.load(f)
except (OSError, ValueError) as ex:
    say("ERROR:Story frames unreadable: " + str(ex))
    sys.exit(0)
fps = as_number(plan.get("fps")) or 24.0
say("LOG:Using fps=" + rate_text(fps))

# --- Scan the media pool and match the story's files ---------------------------------------------
scanned = media_pool_clips(mp)  # (file path, item, properties)
wanted = set(c["path"] for c in plan.get("clips") or [])
wanted_names = set(file_name(p) for p in wanted)
by_path = {}  # exact file path -> item
by_name = {}  # file name -> item
for path, clip, props in scanned:
    if path in wanted and path not in by_path:
        by_path[path] = clip
    name = file_name(path)
    if name and name in wanted_names and name not in by_name:
        by_name[name] = clip
say("LOG:Matched " + str(len(set(file_name(p) for p in wanted if p in by_path or file_name(p) in by_name)))
    + " source clips")

# --- The new timeline ----------------------------------------------------------------------------
base = ARGS["timelineNameBase"]
tl = mp.CreateEmptyTimeline(base + " — " + time.strftime("%I:%M %p"))
if not tl:
    tl = mp.CreateEmptyTimeline(base + " — " + time.strftime("%I:%M:%S %p"))
if not tl:
    say("ERROR:Could not create timeline — try deleting existing Orelo Build timelines in Resolve")
    sys.exit(0)
built.append((mp, tl, current))
proj.SetCurrentTimeline(tl)
say("LOG:Created timeline: " + tl.GetName())
tl_fps = as_number(tl.GetSetting("timelineFrameRate"))
if tl_fps and abs(tl_fps - fps) > 0.01:
    say("LOG:WARN: timeline runs at " + rate_text(tl_fps) + " fps, the story's frames at " + rate_text(fps))
first_frame = tl.GetStartFrame()

# --- One clip per placed segment, each on the frames the plan gives ------------------------------
appended = 0
for c in plan.get("clips") or []:
    k = c["segment"]
    item = by_path.get(c["path"]) or by_name.get(file_name(c["path"]))
    if item is None:
        say("LOG:SKIP seg " + str(k) + ": no matching clip for " + file_name(c["path"]))
        continue
    result = mp.AppendToTimeline([{
        "mediaPoolItem": item,
        "startFrame": c["startFrame"],
        "endFrame": c["endFrame"],
        "recordFrame": first_frame + c["recordFrame"],
    }])
    if result:
        appended += 1
    else:
        say("LOG:WARN: AppendToTimeline returned falsy for seg " + str(k))

# A build that placed nothing is a failure, and leaves no empty timeline behind.
if not appended:
    mp.DeleteTimelines([tl])
    if current:
        proj.SetCurrentTimeline(current)
    say("ERROR:0/" + str(len(segments)) + " clips appended — no timeline built")
    sys.exit(0)

# --- Chapter markers -----------------------------------------------------------------------------
marked_frames = set()  # frames that already hold a marker
for m in plan.get("chapters") or []:
    try:
        if tl.AddMarker(m["frame"], CHAPTER_COLOURS[m["colour"] % len(CHAPTER_COLOURS)], m["name"], m["note"],
                        m["duration"]):
            marked_frames.add(m["frame"])
    except Exception:
        pass
for note in plan.get("notes") or []:
    say("LOG:" + note)
captions = [(c["frame"], c["duration"], c["text"]) for c in plan.get("captions") or []]

# --- SRT text and its three copies ---------------------------------------------------------------
srt_text = plan.get("srtText") or ""
say("LOG:SRT cues=" + str(srt_text.count(" --> ")) + ", sub_count=" + str(len(captions)))
# An empty SRT never replaces the subtitles an earlier build left.
cache_copy = os.path.join(ARGS["cacheDir"], "subs_" + str(int(time.time())) + ".srt")
if not srt_text:
    say("LOG:No subtitle entries — SRT files left as they were")
else:
    try:
        with open(cache_copy, "w", encoding="utf-8", newline="") as f:
            f.write(srt_text)
        say("LOG:Wrote SRT cache: " + cache_copy + " (" + str(len(srt_text.encode("utf-8"))) + " bytes)")
    except Exception as ex:
        say("LOG:SRT cache write failed: " + str(ex))

    desktop_copy = ARGS.get("desktopSrtPath") or ""
    if desktop_copy:
        try:
            shutil.copy2(cache_copy, desktop_copy)
            say("LOG:SRT copied to Desktop")
        except Exception as ex:
            say("LOG:Desktop copy failed: " + str(ex))

export_dir = ARGS.get("exportDir") or ""
if srt_text and export_dir and os.path.isdir(export_dir):
    try:
        with open(os.path.join(export_dir, "subtitles.srt"), "w", encoding="utf-8", newline="") as f:
            f.write(srt_text)
        say("LOG:Updated export SRT: " + os.path.basename(export_dir.rstrip("/")) + "/subtitles.srt")
    except Exception:
        pass

# --- Subtitle track ------------------------------------------------------------------------------
imported = False
cache_exists = bool(srt_text) and os.path.exists(cache_copy)
say("LOG:Attempting SRT import: exists=" + str(cache_exists) + ", count=" + str(len(captions)))
if cache_exists and captions:
    try:
        tl.AddTrack("subtitle")
        say("LOG:Added subtitle track")
    except Exception as ex:
        say("LOG:AddTrack subtitle: " + str(ex))
    try:
        imported_items = mp.ImportMedia([cache_copy])
        say("LOG:ImportMedia returned: " + str(imported_items))
        if imported_items:
            placed = mp.AppendToTimeline(imported_items)
            say("LOG:AppendToTimeline returned: " + str(placed))
            if placed:
                imported = True
                say("LOG:Imported " + str(len(captions)) + " captions to subtitle track")
            else:
                say("LOG:AppendToTimeline failed")
        else:
            say("LOG:ImportMedia returned empty")
    except Exception as ex:
        say("LOG:SRT import error: " + str(ex))

# --- One marker per caption card -----------------------------------------------------------------
if not imported and ARGS.get("desktopSrtPath"):
    say("LOG:SRT saved to Desktop — import via File > Import > Subtitle if needed")
added_markers = 0
try:
    for batch_start in range(0, len(captions), MARKER_BATCH):
        for frame, duration, text in captions[batch_start:batch_start + MARKER_BATCH]:
            # Resolve refuses a frame that already holds a marker (a chapter's, say): the card's
            # marker takes the next free frame of the card instead.
            free = next((f for f in range(frame, frame + duration) if f not in marked_frames), None)
            if free is None:
                continue
            try:
                if tl.AddMarker(free, "Cyan", "", prefix_chars(text, 80), frame + duration - free):
                    added_markers += 1
                    marked_frames.add(free)
            except Exception:
                pass
        if batch_start + MARKER_BATCH < len(captions):
            time.sleep(0.05)
except Exception as ex:
    say("LOG:Subtitle markers failed (" + str(ex) + ")")
if added_markers:
    say("LOG:Added " + str(added_markers) + " subtitle markers (Cyan) to timeline")

say("LOG:Generated " + str(len(captions)) + " subtitle cards")
say("SUCCESS:" + str(appended) + "/" + str(len(segments)) + " clips appended")
