"""Rebuilds a story timeline in DaVinci Resolve with the older, frame-based build (no subtitles).

Usage: python3 rebuild_timeline.py '<json>'   (with orelo_resolve.py on PYTHONPATH)

Every value comes from the one JSON document in sys.argv[1]; nothing is pasted into this source:
  modulesDir      Resolve's scripting "Modules" folder
  segmentsPath    the story segments, in story order
  planPath        the story's frames, worked out by the application:
                    fps       the rate the frames count at
                    clips     [{"segment", "path", "startFrame", "endFrame", "recordFrame"}]: source
                              frames of the file (end exclusive), the clip's first frame on the timeline
                    chapters  [{"frame", "name"}]: a marker on the first frame of each clip it names
  timelineName    the name of the timeline to create

Answers on standard output, one line each: "LOG:...", "ERROR:..." or "SUCCESS:...".
"""
import sys, json, os, traceback

from orelo_resolve import ARGS, ResolveUnavailable, current_project, media_pool_clips, segments_problem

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

    with open(ARGS["planPath"], encoding="utf-8") as f:
        plan = json.load(f)
    print("LOG:FPS=" + repr(float(plan.get("fps") or 24.0)))

    clips = [(path, clip) for path, clip, _ in media_pool_clips(mp)]
    print("LOG:Found " + str(len(clips)) + " clips in media pool")

    wanted = []
    for c in plan.get("clips") or []:
        if c["path"] not in wanted:
            wanted.append(c["path"])
    source = {}  # file path -> item, matched by path, else by file name
    for path in wanted:
        item = next((clip for clip_path, clip in clips if clip_path == path), None)
        if item is None:
            item = next((clip for clip_path, clip in clips
                         if os.path.basename(clip_path) == os.path.basename(path)), None)
        if item is not None:
            source[path] = item
            print("LOG:Matched: " + os.path.basename(path))
    print("LOG:" + str(len(source)) + "/" + str(len(wanted)) + " source clips matched")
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
    first_frame = tl.GetStartFrame()

    appended = 0
    failed = 0
    for i, c in enumerate(plan.get("clips") or []):
        item = source.get(c["path"])
        if i < 3:
            print("LOG:Seg " + str(c["segment"]) + ": frames " + str(c["startFrame"]) + "-" + str(c["endFrame"]))
        result = None
        if item is not None:
            try:
                result = mp.AppendToTimeline([{"mediaPoolItem": item, "startFrame": c["startFrame"],
                                               "endFrame": c["endFrame"],
                                               "recordFrame": first_frame + c["recordFrame"]}])
            except Exception as ex:
                if i < 3:
                    print("LOG:Append error seg " + str(c["segment"]) + ": " + str(ex))
        if result:
            appended += 1
        else:
            failed += 1
            if failed <= 3:
                print("LOG:Failed seg " + str(c["segment"]) + " (frames " + str(c["startFrame"]) + "-"
                      + str(c["endFrame"]) + ")")

    for m in plan.get("chapters") or []:
        try:
            tl.AddMarker(m["frame"], "Blue", m["name"], "", 1)
        except Exception:
            pass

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
