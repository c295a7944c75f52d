"""Lists the clip items of a Resolve timeline, audio tracks first, then video tracks.

Usage: python3 read_timeline_clips.py '<json>'   (with orelo_resolve.py on PYTHONPATH)

Every value comes from the one JSON document in sys.argv[1]; nothing is pasted into this source:
  modulesDir    Resolve's scripting "Modules" folder
  timelineName  the exact name of the timeline to read

Answers (orelo_resolve.answer) {"clips": [...]}, one object per item:
  sourceFile, startFrame, endFrame (timeline frames), duration (seconds on the timeline),
  sourceStart, sourceEnd (seconds within the media file: the part of the file the item plays).
A failure answers {"error": why}, after the traceback on the error stream.
"""
import sys, traceback

from orelo_resolve import (ARGS, RESOLVE_NOT_RUNNING, ResolveUnavailable, answer, current_project, exact_rate,
                           find_timeline, frame_rate, timeline_items)

try:
    try:
        proj = current_project(RESOLVE_NOT_RUNNING, "No project open in Resolve")
    except ResolveUnavailable as missing:
        answer(error=str(missing))
        sys.exit(0)

    tl = find_timeline(proj, ARGS["timelineName"])
    if tl is None:
        answer(error="Timeline not found")
        sys.exit(0)

    # Exact rates: 29.97 counted as 29.97 drifts 0.12 s in an hour from the 30000/1001 Resolve counts at.
    fps = float(exact_rate(frame_rate(tl, 24.0)))

    clips = []
    # A camera file's clip sits on an audio and a video track at once; it is one use of the file.
    seen = set()
    for item in timeline_items(tl):
        media = item.GetMediaPoolItem()
        if not media:
            continue
        props = media.GetClipProperty() or {}
        path = props.get("File Path") or ""
        if not path:
            continue
        start = item.GetStart()
        end = item.GetEnd()
        # The part of the file the item plays, at the file's own rate: Resolve's source frames,
        # so a clip at another speed reads the range it plays, not its record length.
        media_fps = float(exact_rate(props.get("FPS")) or fps)
        source_in = item.GetSourceStartFrame()
        source_out = item.GetSourceEndFrame()
        key = (path, start, end, source_in, source_out)
        if key in seen:
            continue
        seen.add(key)
        clips.append({
            "sourceFile": path,
            "startFrame": start,
            "endFrame": end,
            "duration": (end - start) / fps,
            "sourceStart": source_in / media_fps,
            "sourceEnd": source_out / media_fps,
        })
    answer(clips=clips)
except Exception as e:
    traceback.print_exc()
    answer(error=str(e))
