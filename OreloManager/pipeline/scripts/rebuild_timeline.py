"""Rebuilds a story timeline in DaVinci Resolve with the older, frame-based build (no subtitles).

Usage: python3 rebuild_timeline.py '<json>'   (with orelo_resolve.py on PYTHONPATH)

Every value comes from the one JSON document in sys.argv[1]; nothing is pasted into this source:
  modulesDir      Resolve's scripting "Modules" folder
  segmentsPath    the story segments, in story order
  probeCachePath  ffprobe results keyed by file name
  mediaPaths      the run's media files, in the caller's order
  mediaAxis       [{"path", "start", "end"}]: where each file lies on the transcript axis
  timelineName    the name of the timeline to create

Answers on standard output, one line each: "LOG:...", "ERROR:..." or "SUCCESS:...".
"""
import sys, json, os, traceback

from orelo_resolve import (ARGS, AUDIO_ENDINGS, ResolveUnavailable, as_number, current_project, frame_rate,
                           media_pool_clips, segments_problem, timecode_seconds, timecode_whole_seconds)

# The timeline this rebuild made, taken away again when the rebuild fails part-way.
made = []


def main():
    try:
        proj = current_project("Resolve not connected", "No project open in Resolve")
    except ResolveUnavailable as missing:
        print("ERROR:" + str(missing))
        return
    mp = proj.GetMediaPool()

    with open(ARGS["segmentsPath"], encoding="utf-8") as f:
        segments = json.load(f)
    problem = segments_problem(segments)
    if problem:
        print("ERROR:" + problem)
        return
    print("LOG:Loaded " + str(len(segments)) + " segments")

    fps = frame_rate(proj.GetCurrentTimeline(), 23.976)
    print("LOG:FPS=" + repr(float(fps)))

    clips = [(path, clip) for path, clip, _ in media_pool_clips(mp)]
    print("LOG:Found " + str(len(clips)) + " clips in media pool")

    media_paths = ARGS.get("mediaPaths") or []
    source = {}  # file name -> item
    by_path = {}
    for path in media_paths:
        name = os.path.basename(path)
        for clip_path, clip in clips:
            if os.path.basename(clip_path) == name:
                source[name] = clip
                print("LOG:Matched: " + name)
                break
        for clip_path, clip in clips:
            if clip_path == path:
                by_path[path] = clip
                break
    print("LOG:" + str(len(source)) + "/" + str(len(media_paths)) + " source clips matched")

    if not source:
        print("LOG:No exact match — scanning media pool for audio clips...")
        for clip_path, clip in clips:
            props = clip.GetClipProperty() or {}
            length = timecode_whole_seconds(props.get("Duration") or "00:00:00:00")
            path = props.get("File Path") or ""
            is_audio = "audio" in str(props.get("Type") or "").lower() or path.lower().endswith(AUDIO_ENDINGS)
            if length > 60 and is_audio:
                name = os.path.basename(path)
                source[name] = clip
                print("LOG:Auto-matched audio clip: " + name + " (" + str(length) + "s)")
        if not source:
            print("ERROR:No source clips found in media pool")
            return

    tl = mp.CreateEmptyTimeline(ARGS["timelineName"])
    if not tl:
        print("ERROR:Could not create timeline")
        return
    made.append((mp, tl))
    proj.SetCurrentTimeline(tl)
    print("LOG:Timeline created")

    probe = {}
    probe_path = ARGS.get("probeCachePath") or ""
    if probe_path and os.path.exists(probe_path):
        with open(probe_path, encoding="utf-8") as f:
            probe = json.load(f)
        print("LOG:Loaded probe data for " + str(len(probe)) + " files")

    clip_map = []  # (item, range start, range end, name)
    axis = [e for e in (ARGS.get("mediaAxis") or []) if e.get("path")]
    on_axis = [e for e in axis if e["path"] in by_path or os.path.basename(e["path"]) in source]
    if on_axis:
        # The extraction's own layout: every file at the place its audio has in the transcript.
        for e in on_axis:
            name = os.path.basename(e["path"])
            item = by_path.get(e["path"]) or source[name]
            entry = probe.get(name) or {}
            entry_fps = as_number(entry.get("fps")) or as_number((item.GetClipProperty() or {}).get("FPS"))
            if entry_fps:
                fps = entry_fps
            start, end = float(e["start"]), float(e["end"])
            tc = as_number(entry.get("startTimecodeSeconds")) or 0.0
            print("LOG:" + name + ": TC=" + "%.0f" % tc + "s, dur=" + "%.0f" % (end - start) + "s, transcript="
                  + "%.0f" % start + "-" + "%.0f" % end + "s")
            clip_map.append((item, start, end, name))
    elif probe:
        files = []
        for name in sorted(source):
            entry = probe.get(name) or {}
            start = as_number(entry.get("startTimecodeSeconds")) or 0.0
            duration = as_number(entry.get("duration")) or 0.0
            entry_fps = as_number(entry.get("fps"))
            if duration > 0 and entry_fps:
                fps = entry_fps
            if duration <= 0:
                duration = 300.0
            files.append((start, name, duration))
        files.sort(key=lambda f: f[0])
        first = files[0][0] if files else 0.0
        for start, name, duration in files:
            if duration < 10:
                continue
            a = start - first
            print("LOG:" + name + ": TC=" + "%.0f" % start + "s, dur=" + "%.0f" % duration + "s, transcript="
                  + "%.0f" % a + "-" + "%.0f" % (a + duration) + "s")
            clip_map.append((source[name], a, a + duration, name))
    else:
        offset = 0.0
        for name in sorted(source):
            props = source[name].GetClipProperty() or {}
            duration = timecode_seconds(props.get("Duration") or "00:00:00:00", fps)
            if duration < 10:
                print("LOG:Skipping short clip " + name + " (" + "%.1f" % duration + "s)")
                continue
            clip_fps = as_number(props.get("FPS"))
            if clip_fps:
                fps = clip_fps
            print("LOG:Clip " + name + ": dur=" + "%.0f" % duration + "s transcript=" + "%.0f" % offset + "-"
                  + "%.0f" % (offset + duration) + "s fps=" + repr(float(fps)))
            clip_map.append((source[name], offset, offset + duration, name))
            offset += duration
    if not clip_map:
        first_name = next(iter(source))
        clip_map.append((source[first_name], 0.0, 999999.0, "fallback"))
        print("LOG:Warning: using fallback single-clip mode")

    appended = 0
    failed = 0
    for i, seg in enumerate(segments):
        s = float(seg["startTime"])
        e = float(seg["endTime"])
        entry = next((c for c in clip_map if c[1] <= s < c[2]), clip_map[-1])
        start_frame = int((s - entry[1]) * fps)
        end_frame = int((e - entry[1]) * fps)
        if i < 3:
            print("LOG:Seg " + str(i) + ": " + "%.1f" % s + "-" + "%.1f" % e + "s -> frames "
                  + str(start_frame) + "-" + str(end_frame))
        result = None
        try:
            result = mp.AppendToTimeline([{"mediaPoolItem": entry[0], "startFrame": start_frame,
                                           "endFrame": end_frame}])
        except Exception as ex:
            if i < 3:
                print("LOG:Append error seg " + str(i) + ": " + str(ex))
        if result:
            appended += 1
        else:
            failed += 1
            if failed <= 3:
                print("LOG:Failed seg " + str(i) + ": " + "%.1f" % s + "-" + "%.1f" % e + "s (frames "
                      + str(start_frame) + "-" + str(end_frame) + ")")

    first_chapter = (segments[0].get("chapter") or "") if segments else ""
    position = 0
    for seg in segments:
        chapter = seg.get("chapter") or ""
        if chapter and chapter != first_chapter:
            try:
                tl.AddMarker(position, "Blue", chapter, "", 1)
            except Exception:
                pass
        position += int((float(seg["endTime"]) - float(seg["startTime"])) * fps)

    print("SUCCESS:" + str(appended) + " clips appended, " + str(failed) + " failed")


try:
    main()
except Exception as e:
    for pool, timeline in made:
        try:
            pool.DeleteTimelines([timeline])
        except Exception:
            pass
    print("ERROR:" + str(e))
    traceback.print_exc(file=sys.stdout)
