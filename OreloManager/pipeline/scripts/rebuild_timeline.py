"""Rebuilds a story timeline in DaVinci Resolve with the older, frame-based build (no subtitles).

Usage: python3 rebuild_timeline.py '<json>'   (with orelo_resolve.py on PYTHONPATH)

Every value comes from the one JSON document in sys.argv[1]; nothing is pasted into this source:
  modulesDir      Resolve's scripting "Modules" folder
  segmentsPath    the story segments, in story order
  planPath        the story's places, worked out by the application:
                    fps       the rate the chapter frames count at
                    clips     [{"segment", "path", "sourceStart", "sourceEnd", "storyStart", "storyEnd",
                              "duration", "fps"}]: seconds into the file where it starts and ends,
                              the clip's place on the timeline in seconds, the file's length and its video rate (0: none); counted in
                              frames at the clip's own rate and the timeline's; "fileStart"
                              (when the file has one) its start on its own clock in seconds
                    left      [{"segment", "reversed", "startTime", "sourceClip", "why"}]: segments
                              left out
                    chapters  [{"frame", "name", "segment"}]: a marker on the first frame of the clip
                              of that story position, when that clip was cut
  timelineName    the name of the timeline to create

Answers on standard output, one line each: "LOG:...", "ERROR:..." or "SUCCESS:...".
"""
import sys, json, os, traceback

from orelo_resolve import (ARGS, ResolveUnavailable, clip_frames, current_project, exact_rate, frame_at,
                           frames_for, match_pool_clips, media_pool_clips, place_at, pool_clip_length,
                           segments_problem, stop_on_request, BuildStopped)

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
    # A new timeline, and every clip of a file without a video rate, runs at the project's rate.
    project_rate = exact_rate(proj.GetSetting("timelineFrameRate")) or exact_rate(24)
    plan_rate = exact_rate(plan.get("fps")) or exact_rate(24)
    print("LOG:FPS=" + repr(float(project_rate)))

    scanned = media_pool_clips(mp)
    print("LOG:Found " + str(len(scanned)) + " clips in media pool")

    files = []  # (path, seconds, video rate, start) in story order, each once
    for c in plan.get("clips") or []:
        if all(c["path"] != f[0] for f in files):
            files.append((c["path"], c.get("duration"), c.get("fps"), c.get("fileStart")))
    matches = match_pool_clips(files, scanned, project_rate)
    source, stand_ins = matches.found, matches.stand_ins
    pool_paths = dict(matches.by_name)
    stood_in = {path: clip_name for path, clip_name, _, _ in stand_ins}
    for path, _, _, _ in files:
        if path in source and path not in stood_in:
            print("LOG:Matched: " + path + (" is " + pool_paths[path] if path in pool_paths else ""))
    refused = dict(matches.refused)
    for path, clips in refused.items():
        print("LOG:Not matched: " + path + " — the pool's clip of that name (" + clips
              + ") lasts another length, runs at another rate or starts at another time")
    ambiguous = dict(matches.ambiguous)
    for path, clips in ambiguous.items():
        print("LOG:Not matched: " + path + " — nothing tells its pool clips apart (" + clips + ")")
    print("LOG:" + str(len(source) - len(stand_ins)) + "/" + str(len(files)) + " source clips matched")
    if len(source) - len(stand_ins) < len(files):
        print("LOG:No exact match — scanning media pool for audio clips...")
        for path, clip_name, seconds, pool_path in stand_ins:
            print("LOG:Auto-matched audio clip: " + pool_path + " (" + "%.0f" % seconds + "s) for " + path)
    if not source:
        print("ERROR:No source clips found in media pool: import the interview files into Resolve's media pool"
              " and send again")
        return

    tl = mp.CreateEmptyTimeline(ARGS["timelineName"])
    if not tl:
        print("ERROR:Could not create timeline")
        return
    made.append((mp, tl))
    proj.SetCurrentTimeline(tl)
    print("LOG:Timeline created")
    # Record frames count at the rate of the timeline Resolve made.
    tl_rate = exact_rate(tl.GetSetting("timelineFrameRate")) or project_rate
    first_frame = tl.GetStartFrame()

    for gone in plan.get("left") or []:
        print("LOG:SKIP seg " + str(gone["segment"]) + ": " + gone["why"] + " for t=" + "%.1f" % gone["startTime"]
              + "s clip=" + str(gone.get("sourceClip") or ""))
    appended = 0
    failed = 0
    not_in_pool = 0
    several = 0
    from_stand_ins = {}
    cut = set()  # story positions of the clips appended
    placed_clips = plan.get("clips") or []
    place_at(placed_clips, tl_rate, plan_rate)
    for i, c in enumerate(placed_clips):
        k = c["segment"]
        s, e = segments[k]["startTime"], segments[k]["endTime"]
        entry = source.get(c["path"])
        if entry is None:
            if c["path"] in ambiguous:
                print("LOG:SKIP seg " + str(k) + ": several pool clips could be " + c["path"] + " ("
                      + ambiguous[c["path"]] + ") for t=" + "%.1f" % s + "s clip=" + os.path.basename(c["path"]))
                several += 1
                continue
            why = "no matching clip" if c["path"] not in refused else "no clip of this length, rate and start"
            print("LOG:SKIP seg " + str(k) + ": " + why + " for t=" + "%.1f" % s + "s clip="
                  + os.path.basename(c["path"]))
            not_in_pool += 1
            continue
        clip_rate = exact_rate(entry[1].get("FPS")) or project_rate
        # The next clip's first record frame bounds this one, however Resolve rounds its frames.
        limit = frame_at(placed_clips[i + 1]["storyStart"], tl_rate) if i + 1 < len(placed_clips) else None
        frames = clip_frames(c, clip_rate, tl_rate, pool_clip_length(entry[1], clip_rate), limit)
        first, last = (frames[0], frames[1]) if frames else (0, 0)
        if i < 3:
            print("LOG:Seg " + str(k) + ": " + "%.1f" % s + "-" + "%.1f" % e + "s -> frames " + str(first) + "-"
                  + str(last))
        result = None
        if frames is not None:
            try:
                result = mp.AppendToTimeline([{"mediaPoolItem": entry[0], "startFrame": first, "endFrame": last,
                                               "recordFrame": first_frame + frames[2]}])
            except Exception as ex:
                if i < 3:
                    print("LOG:Append error seg " + str(k) + ": " + str(ex))
        if result:
            appended += 1
            if c["path"] in stood_in:
                from_stand_ins[c["path"]] = from_stand_ins.get(c["path"], 0) + 1
            cut.add(k)
        else:
            failed += 1
            if failed <= 3:
                print("LOG:Failed seg " + str(k) + ": " + "%.1f" % s + "-" + "%.1f" % e + "s (frames " + str(first)
                      + "-" + str(last) + ")")

    # A chapter marks its clip: one whose clip was not cut is not marked.
    for m in plan.get("chapters") or []:
        if m.get("segment") not in cut:
            continue
        try:
            tl.AddMarker(frames_for(m["frame"], plan_rate, tl_rate), "Blue", m["name"], "", 1)
        except Exception:
            pass

    left = len(plan.get("left") or [])
    missing = []
    if left:
        missing.append(str(left) + " moment" + ("" if left == 1 else "s") + " left out")
    if not_in_pool:
        missing.append(str(not_in_pool) + " moment" + ("" if not_in_pool == 1 else "s")
                       + " not in Resolve's media pool")
    if several:
        missing.append(str(several) + " moment" + ("" if several == 1 else "s")
                       + " with several pool clips that could be its file")
    if from_stand_ins:
        count = sum(from_stand_ins.values())
        missing.append(str(count) + " moment" + ("" if count == 1 else "s") + " from a stand-in"
                       + ("" if len(from_stand_ins) == 1 else "s") + ": "
                       + ", ".join(stood_in[p] + " for " + os.path.join(os.path.basename(os.path.dirname(p)),
                                                                         os.path.basename(p))
                                   for p in from_stand_ins))
    print("SUCCESS:" + str(appended) + " clips appended, " + str(failed) + " failed"
          + "".join(" — " + m for m in missing))


stop_on_request()
try:
    main()
except (Exception, BuildStopped) as e:
    for pool, timeline in made:
        try:
            pool.DeleteTimelines([timeline])
        except Exception:
            pass
    print("ERROR:" + str(e))
    traceback.print_exc(file=sys.stdout)
