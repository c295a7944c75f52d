"""Builds the story as a new timeline in DaVinci Resolve.

Usage: python3 build_timeline.py '<json>'   (with orelo_resolve.py on PYTHONPATH)

Every value comes from the one JSON document in sys.argv[1]; nothing is pasted into this source:
  modulesDir          Resolve's scripting "Modules" folder
  segmentsPath        the story segments, in story order
  wordTimestampsPath  word timings keyed by each segment's "index"
  probeCachePath      ffprobe results keyed by file name
  cacheDir            where the SRT cache copy goes
  desktopSrtPath      the desktop copy of the SRT ("" when the user has no desktop folder: no copy)
  exportDir           export folder of the mine being built ("" when unknown: no export copy)
  mediaAxis           [{"path", "start", "end"}]: where each file lies on the transcript axis
  timelineNameBase    start of the new timeline's name

Answers on standard output, one line each: "LOG:...", "ERROR:..." or "SUCCESS:...".
"""
import sys, json, math, os, shutil, time, unicodedata

from orelo_resolve import (ARGS, AUDIO_ENDINGS, ResolveUnavailable, as_number, current_project, frame_rate,
                           media_pool_clips, segments_problem, timecode_seconds, timecode_whole_seconds)

# Resolve offers no "Orange" marker; "Sand" is the nearest colour it has.
CHAPTER_COLOURS = ["Sand", "Green", "Purple", "Red", "Cream", "Cyan", "Lavender", "Yellow", "Pink", "Blue"]
MARKER_BATCH = 15
EPS = 1e-9  # times are sums of binary fractions; keep "exactly 0.3 s" from reading as 0.30000000000000004


def say(text):
    print(text)


def rate_text(value):
    return repr(float(value))


def file_name(path):
    return os.path.basename(path or "")


def strip_extension(name):
    return os.path.splitext(name)[0]


def frame_of(seconds, rate):
    """The frame that `seconds` falls in at `rate`, counted toward zero. A time that is a whole
    number of frames but lands a hair below it in binary (1.16 s at 25 fps is 28.999999999999996
    frames) still counts that frame."""
    exact = seconds * rate
    whole = int(math.floor(abs(exact) + 1e-6))
    return -whole if exact < 0 else whole


def timecode_text(seconds, fps):
    whole = int(seconds)
    frames = frame_of(seconds - whole, fps)
    return "%02d:%02d:%02d:%02d" % (whole // 3600, (whole % 3600) // 60, whole % 60, frames)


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


def srt_millis(t):
    """An SRT time in whole milliseconds, to the nearest; never below 0."""
    return max(0, int(math.floor(t * 1000 + 0.5)))


def srt_time(ms):
    whole = ms // 1000
    return "%02d:%02d:%02d,%03d" % (whole // 3600, (whole % 3600) // 60, whole % 60, ms % 1000)


def ends_with_pause(word):
    return word[-1:] in (".", "!", "?", ",", ";", ":")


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

# --- Frame rate, segments, probe data ------------------------------------------------------------
current = proj.GetCurrentTimeline()
fps = frame_rate(current, 24.0)
say("LOG:Using default fps=" + rate_text(fps))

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

axis = [e for e in (ARGS.get("mediaAxis") or []) if e.get("path")]
probe = {}
media_paths = [e["path"] for e in axis]
probe_path = ARGS.get("probeCachePath") or ""
if probe_path and os.path.exists(probe_path):
    with open(probe_path, encoding="utf-8") as f:
        probe = json.load(f)
    say("LOG:Loaded probe data for " + str(len(probe)) + " files")
    if not axis:
        entries = sorted(probe.values(), key=lambda v: as_number(v.get("startTimecodeSeconds")) or 0.0)
        media_paths = [v.get("path") or "" for v in entries]
elif not axis:
    say("LOG:No probe cache found, using media pool discovery")

# --- Scan the media pool and match the run's files -----------------------------------------------
scanned = media_pool_clips(mp)  # (file path, item, properties)

wanted = set(file_name(p) for p in media_paths if p)
source = {}  # file name -> (item, properties)
by_path = {}  # exact file path -> (item, properties)
for path, clip, props in scanned:
    name = file_name(path)
    if name and name in wanted:
        source[name] = (clip, props)
        by_path[path] = (clip, props)
        clip_fps = as_number(props.get("FPS"))
        if clip_fps:
            fps = clip_fps
            say("LOG:Clip fps=" + rate_text(fps))
say("LOG:Matched " + str(len(source)) + " source clips")

if not source:
    say("LOG:No exact match — auto-discovering audio clips in media pool...")
    for path, clip, props in scanned:
        length = timecode_whole_seconds(props.get("Duration") or "00:00:00:00")
        is_audio = "audio" in str(props.get("Type") or "").lower() or path.lower().endswith(AUDIO_ENDINGS)
        if length > 60 and is_audio:
            name = file_name(path)
            source[name] = (clip, props)
            clip_fps = as_number(props.get("FPS"))
            if clip_fps:
                fps = clip_fps
            say("LOG:Auto-discovered: " + name + " (" + str(length) + "s)")
    say("LOG:Auto-discovered " + str(len(source)) + " audio clips")

# --- Clip map: where each source file lies on the transcript axis --------------------------------
clip_map = []  # (item, properties, range start, range end, file name)
on_axis = [e for e in axis if e["path"] in by_path or file_name(e["path"]) in source]
if on_axis:
    # The extraction's own layout: every file at the place its audio has in the transcript.
    for e in on_axis:
        name = file_name(e["path"])
        item, props = by_path.get(e["path"]) or source[name]
        entry = probe.get(name) or {}
        entry_fps = as_number(entry.get("fps"))
        if entry_fps:
            fps = entry_fps
        start, end = float(e["start"]), float(e["end"])
        say("LOG:" + name + ": duration=" + "%.0f" % (end - start) + "s, transcript="
            + "%.0f" % start + "-" + "%.0f" % end + "s")
        clip_map.append((item, props, start, end, name))
elif probe:
    files = []
    for name in sorted(source):
        item, props = source[name]
        entry = probe.get(name) or {}
        start = as_number(entry.get("startTimecodeSeconds")) or 0.0
        duration = as_number(entry.get("duration"))
        if duration is None:
            duration = timecode_seconds(props.get("Duration") or "00:00:00:00", fps)
        entry_fps = as_number(entry.get("fps"))
        if entry_fps:
            fps = entry_fps
        files.append((start, name, item, props, duration))
    files.sort(key=lambda f: f[0])
    offset = 0.0
    for start, name, item, props, duration in files:
        if duration < 10:
            say("LOG:Skipping short clip " + name + " (" + "%.1f" % duration + "s)")
            continue
        say("LOG:" + name + ": duration=" + "%.0f" % duration + "s, transcript="
            + "%.0f" % offset + "-" + "%.0f" % (offset + duration) + "s")
        clip_map.append((item, props, offset, offset + duration, name))
        offset += duration
else:
    offset = 0.0
    for name in sorted(source):
        item, props = source[name]
        duration = timecode_seconds(props.get("Duration") or "00:00:00:00", fps)
        if duration < 10:
            continue
        say("LOG:" + name + ": transcript " + "%.0f" % offset + "-" + "%.0f" % (offset + duration)
            + "s (" + "%.0f" % duration + "s)")
        clip_map.append((item, props, offset, offset + duration, name))
        offset += duration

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

# --- One clip per segment, in story order --------------------------------------------------------
appended = 0
appended_positions = []  # segment positions whose clip made it onto the timeline, in order
for k, seg in enumerate(segments):
    s = float(seg["startTime"])
    e = float(seg["endTime"])
    wanted_clip = seg.get("sourceClip", "source")
    wanted_clip = "" if wanted_clip is None else str(wanted_clip)
    if not clip_map:
        say("LOG:SKIP seg " + str(k) + ": no matching clip for t=" + "%.1f" % s + "s clip=" + wanted_clip)
        continue
    # The file under the segment's start is its file (its times are a place in that file); a
    # matching name only decides where the start lies under no file.
    chosen = None
    for entry in clip_map:
        if entry[2] <= s < entry[3]:
            chosen = entry
            break
    if chosen is None and wanted_clip and wanted_clip != "source":
        for entry in clip_map:
            if entry[4] == wanted_clip or strip_extension(entry[4]) == strip_extension(wanted_clip):
                chosen = entry
                break
    if chosen is None:
        chosen = clip_map[0] if s < clip_map[0][2] else clip_map[-1]
    item, props, range_start, range_end, chosen_name = chosen
    # Only the part of the segment inside its file can be cut from it.
    rel_start = min(max(s - range_start, 0.0), range_end - range_start)
    rel_end = min(max(e - range_start, rel_start), range_end - range_start)
    start_tc = props.get("Start TC") or "00:00:00:00"
    tc_seconds = timecode_seconds(start_tc, fps)
    in_tc = timecode_text(tc_seconds + rel_start, fps)
    out_tc = timecode_text(tc_seconds + rel_end, fps)
    say("LOG:Seg " + str(k) + ": seq " + "%.1f" % s + "-" + "%.1f" % e + "s (" + "%.1f" % (e - s)
        + "s) -> In=" + in_tc + " Out=" + out_tc + " (clip_tc=" + start_tc + ", file_rel="
        + "%.1f" % rel_start + "s)")
    # Frames are counted from the start of the media file, at the file's own rate; the end is exclusive.
    media_fps = as_number(props.get("FPS")) or fps
    start_frame = frame_of(rel_start, media_fps)
    end_frame = frame_of(rel_end, media_fps)
    if end_frame <= start_frame:
        say("LOG:SKIP seg " + str(k) + ": nothing of it lies inside " + chosen_name)
        continue
    result = mp.AppendToTimeline([{
        "mediaPoolItem": item,
        "startFrame": start_frame,
        "endFrame": end_frame,
    }])
    if result:
        appended += 1
        appended_positions.append(k)
    else:
        say("LOG:WARN: AppendToTimeline returned falsy for seg " + str(k))

# A build that placed nothing is a failure, and leaves no empty timeline behind.
if not appended:
    mp.DeleteTimelines([tl])
    if current:
        proj.SetCurrentTimeline(current)
    say("ERROR:0/" + str(len(segments)) + " clips appended — no timeline built")
    sys.exit(0)

# --- Read the clips back: where each segment landed on the timeline -------------------------------
# Timeline frames are counted from the timeline's own first frame, at its own rate.
tl_fps = as_number(tl.GetSetting("timelineFrameRate")) or fps
first_frame = tl.GetStartFrame()
positions = []
track_items = tl.GetItemListInTrack("audio", 1) or []
for j, ti in enumerate(track_items):
    if j >= len(appended_positions):
        break
    k = appended_positions[j]
    seg = segments[k]
    positions.append({
        "segment": k,
        "index": seg.get("index", k),
        "startFrame": ti.GetStart() - first_frame,
        "endFrame": ti.GetEnd() - first_frame,
        "start": (ti.GetStart() - first_frame) / tl_fps,
        "end": (ti.GetEnd() - first_frame) / tl_fps,
        "translation": seg.get("translation") or "",
        "chapter": seg.get("chapter") or "",
    })
if track_items:
    say("LOG:Read " + str(len(positions)) + " clip positions from timeline")

# --- Word timings, keyed by the segment's own index ----------------------------------------------
words_by_index = {}
words_path = ARGS.get("wordTimestampsPath") or ""
if words_path and os.path.exists(words_path):
    try:
        with open(words_path, encoding="utf-8") as f:
            word_entries = json.load(f)
        for entry in word_entries:
            words_by_index[int(entry["segmentIndex"])] = entry.get("words") or []
        say("LOG:Loaded word-level timestamps for " + str(len(words_by_index)) + " segments")
    except Exception as ex:
        say("LOG:Could not load word timestamps: " + str(ex))

# --- Chapter markers and subtitle cards ----------------------------------------------------------
entries = []   # (start, end, text or None for a blank spacer) on the subtitle clock
captions = []  # (frame, duration in frames, text)
marked_frames = set()  # frames that already hold a marker
running = 0.0
chapter_count = 0
last_chapter = ""


def caption(a, b, text):
    """A caption card from `a` to `b` on the subtitle clock: its marker starts on the frame its
    cue starts in, as the SRT gives the cue to the millisecond."""
    first = frame_of(srt_millis(a) / 1000.0, tl_fps)
    last = frame_of(srt_millis(b) / 1000.0, tl_fps)
    return (first, max(1, last - first), text)


def timed_cards(translation_words, words, d):
    source_words = [w for w in words if float(w["end"]) <= d + 1.0] or list(words)
    ratio = max(1.0, len(translation_words) / max(1, len(source_words)))
    cards = []
    pointer = 0.0
    open_words, open_start, open_end = [], None, None
    for i, w in enumerate(source_words):
        w_start, w_end = float(w["start"]), float(w["end"])
        if open_start is None:
            open_start = w_start
        open_end = min(w_end, d)
        nxt = min(len(translation_words), pointer + ratio)
        open_words += translation_words[int(pointer):min(int(nxt), len(translation_words))]
        pointer = nxt
        last = i == len(source_words) - 1
        gap = 999.0 if last else float(source_words[i + 1]["start"]) - w_end
        n = len(open_words)
        if n >= 1 and (n >= 7 or (n >= 4 and gap > 0.3 + EPS)
                       or (n >= 3 and ends_with_pause(open_words[-1])) or last):
            cards.append((open_start, min(open_end, d), " ".join(open_words)))
            open_words, open_start, open_end = [], None, None
    if int(pointer) < len(translation_words):
        cards.append((cards[-1][1] if cards else 0.0, d, " ".join(translation_words[int(pointer):])))
    return cards


for j, pos in enumerate(positions):
    start, end = pos["start"], pos["end"]
    d = end - start
    chapter = pos["chapter"]
    translation = pos["translation"]
    if chapter and chapter != last_chapter:
        try:
            if tl.AddMarker(pos["startFrame"], CHAPTER_COLOURS[chapter_count % len(CHAPTER_COLOURS)],
                            chapter, prefix_chars(translation, 50), max(1, pos["endFrame"] - pos["startFrame"])):
                marked_frames.add(pos["startFrame"])
        except Exception:
            pass
        chapter_count += 1
        last_chapter = chapter

    if not translation.strip():
        entries.append((running, running + d, None))
        running += d
        say("LOG:Seg " + str(j) + ": no translation, blank spacer " + "%.2f" % d + "s")
        continue

    T = translation.split()
    words = words_by_index.get(pos["index"]) or []
    emitted = 0.0
    cursor = 0.0
    if words:
        for a, b, text in timed_cards(T, words, d):
            if a - cursor > 0.04 + EPS:
                entries.append((running + cursor, running + a, None))
                emitted += a - cursor
                cursor = a
            if b - a > 0.04 + EPS:
                entries.append((running + a, running + b, text))
                captions.append(caption(running + a, running + b, text))
                emitted += b - a
                cursor = b
        if d - cursor > 0.04 + EPS:
            entries.append((running + cursor, running + d, None))
            emitted += d - cursor
    else:
        n = max(1, round(d / 3.5))
        length = d / n
        per_card = max(3, len(T) // n)
        if length < 2.0:
            length = 2.5
            n = max(1, int(d / 2.5))
            per_card = max(3, len(T) // n)
        i, m = 0, 0
        while i < len(T):
            last = min(i + per_card, len(T)) - 1
            for q in range(last, i, -1):
                if ends_with_pause(T[q]):
                    last = q
                    break
            text = " ".join(T[i:last + 1])
            card_start = m * length
            card_end = d if last == len(T) - 1 else min((m + 1) * length, d)
            if card_end - card_start >= 0.5 - EPS:
                entries.append((running + card_start, running + card_end, text))
                captions.append(caption(running + card_start, running + card_end, text))
                emitted += card_end - card_start
                cursor = card_end
            i = last + 1
            m += 1
        if d - cursor > 0.04 + EPS:
            entries.append((running + cursor, running + d, None))
            emitted += d - cursor

    running += d
    say("LOG:Seg " + str(j) + ": dur=" + "%.2f" % d + "s, emitted=" + "%.2f" % emitted + "s, words="
        + str(len(words)) + ", running=" + "%.2f" % running + "s")

# --- SRT text and its three copies ---------------------------------------------------------------
# A cue that lasts no whole millisecond is left out: readers drop or refuse it.
lines = []
number = 0
for a, b, text in entries:
    first, last = srt_millis(a), srt_millis(b)
    if last <= first:
        continue
    number += 1
    lines += [str(number), srt_time(first) + " --> " + srt_time(last), text if text else " ", ""]
srt_text = "\n".join(lines)
say("LOG:SRT lines=" + str(len(lines)) + ", sub_count=" + str(len(captions)))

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
