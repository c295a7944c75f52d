"""Rebuilds a story timeline in DaVinci Resolve with the older, frame-based build (no subtitles).

Usage: python3 rebuild_timeline.py '<json>'   (with orelo_resolve.py on PYTHONPATH)

Every value comes from the one JSON document in sys.argv[1]; nothing is pasted into this source:
  modulesDir      Resolve's scripting "Modules" folder
  segmentsPath    the story segments, in story order
  planPath        the story's frames, worked out by the application, as the story build's plan
                  holds them (build_timeline.py): story, rate, standardRates, files, and for each
                  standard rate the timeline may run at its clips, left and chapters
                  ([{"frame", "name", "segment"}]: a marker on the first frame of the clip of that
                  story position, when that clip was cut)
  timelineName    the name of the timeline to create

Answers on standard output, one line each: "LOG:..." lines, and as it goes "PROGRESS:..." lines
saying what it is on (the application stops a build that stays silent too long). The last line is
the outcome, one JSON record (orelo_resolve.outcome).
"""
import sys, json, os, traceback

from orelo_resolve import (ARGS, RESOLVE_NOT_RUNNING, BuildStopped, ResolveUnavailable, current_project,
                           exact_rate, failed, frames_at, match_pool_clips, media_pool_clips, moments_text,
                           other_story, outcome, plan_files, pool_advice, pool_outcome, progress,
                           read_segments, say_pool_matches, segments_problem, skip_line, source_frames,
                           standard_rates, stop_on_request, unmatched_why)

# The timeline this rebuild made, taken away again when the rebuild fails part-way.
made = []


def main():
    try:
        proj = current_project(RESOLVE_NOT_RUNNING, "No project open in Resolve")
    except ResolveUnavailable as missing:
        failed(str(missing))
        return
    mp = proj.GetMediaPool()

    raw_segments, segments = read_segments(ARGS["segmentsPath"])
    problem = segments_problem(segments)
    if problem:
        failed(problem)
        return
    print("LOG:Loaded " + str(len(segments)) + " segments")

    with open(ARGS["planPath"], encoding="utf-8") as f:
        plan = json.load(f)
    mismatch = other_story(plan, raw_segments)
    if mismatch:
        failed(mismatch)
        return
    # A new timeline, and every clip of a file without a video rate, runs at the project's rate.
    project_rate = exact_rate(proj.GetSetting("timelineFrameRate")) or exact_rate(24)
    print("LOG:FPS=" + repr(float(project_rate)))

    scanned = media_pool_clips(mp)

    files = plan_files(plan)
    matches = match_pool_clips(files, scanned, project_rate, standard_rates(plan.get("standardRates")))
    source = matches.found
    say_pool_matches(files, scanned, matches, print)
    stood_in = {path: clip_name for path, clip_name, _, _ in matches.stand_ins}
    if not source:
        # Files the pool lacks call for an import; with every file tied, the run's own files.
        lacking = len(files) - len(matches.ambiguous)
        advice = pool_advice(lacking > 0 or not files, bool(matches.ambiguous))
        failed("No source clips found in media pool" + advice)
        return

    progress("creating the timeline")
    tl = mp.CreateEmptyTimeline(ARGS["timelineName"])
    if not tl:
        failed("Could not create timeline")
        return
    made.append((mp, tl))
    proj.SetCurrentTimeline(tl)
    print("LOG:Timeline created")
    # Record frames count at the rate of the timeline Resolve made.
    tl_rate = exact_rate(tl.GetSetting("timelineFrameRate")) or project_rate
    first_frame = tl.GetStartFrame()
    frames = frames_at(plan, tl_rate)
    if frames is None:
        raise ValueError("Resolve made the timeline at " + repr(float(tl_rate)) + " fps, a rate the story's frames"
                         " were not worked out for")

    for gone in frames.get("left") or []:
        print("LOG:SKIP seg " + str(gone["segment"]) + ": " + gone["why"] + " for t=" + "%.1f" % gone["startTime"]
              + "s clip=" + str(gone.get("sourceClip") or ""))
    appended = 0
    refused = 0
    not_in_pool = 0
    several = 0
    from_stand_ins = {}
    unchecked = 0  # placed on files the mine kept nothing to check against
    cut = set()  # story positions of the clips appended
    placed_clips = frames.get("clips") or []
    to_import = []  # the files of the moments the pool has no clip for, in story order
    for i, c in enumerate(placed_clips):
        k = c["segment"]
        s, e = segments[k]["startTime"], segments[k]["endTime"]
        entry = source.get(c["path"])
        if entry is None:
            why, tied = unmatched_why(c["path"], matches)
            print(skip_line(k, why, s, os.path.basename(c["path"])))
            if tied:
                several += 1
            else:
                not_in_pool += 1
                if c["path"] not in to_import:
                    to_import.append(c["path"])
            continue
        progress("placing clip " + str(i + 1) + " of " + str(len(placed_clips)) + " ("
                 + os.path.basename(c["path"]) + ")")
        first, last = source_frames(c, entry[1], project_rate)
        if i < 3:
            print("LOG:Seg " + str(k) + ": " + "%.1f" % s + "-" + "%.1f" % e + "s -> frames " + str(first) + "-"
                  + str(last))
        result = None
        try:
            result = mp.AppendToTimeline([{"mediaPoolItem": entry[0], "startFrame": first, "endFrame": last,
                                           "recordFrame": first_frame + c["recordIn"]}])
        except Exception as ex:
            if i < 3:
                print("LOG:Append error seg " + str(k) + ": " + str(ex))
        if result:
            appended += 1
            if c.get("unchecked"):
                unchecked += 1
            if c["path"] in stood_in:
                from_stand_ins[c["path"]] = from_stand_ins.get(c["path"], 0) + 1
            cut.add(k)
        else:
            refused += 1
            if refused <= 3:
                print("LOG:Failed seg " + str(k) + ": " + "%.1f" % s + "-" + "%.1f" % e + "s (frames " + str(first)
                      + "-" + str(last) + ")")

    # A chapter marks its clip: one whose clip was not cut is not marked.
    progress("adding the chapter markers")
    for m in frames.get("chapters") or []:
        if m.get("segment") not in cut:
            continue
        try:
            tl.AddMarker(m["frame"], "Blue", m["name"], "", 1)
        except Exception:
            pass

    left = len(frames.get("left") or [])
    missing = []
    if left:
        missing.append(moments_text(left, "left out"))
    missing += pool_outcome(not_in_pool, several, from_stand_ins, stood_in, to_import)
    if unchecked:
        missing.append(moments_text(unchecked, "placed on files this mine could not check"))
    if not appended:
        # A build that placed no clip made no story.
        failed("0 clips appended, " + str(refused) + " failed" + "".join(" — " + m for m in missing))
        return
    outcome("partial" if missing or refused else "done", str(appended) + " clips appended, " + str(refused) + " failed",
            appended, None, missing)


stop_on_request()
try:
    main()
except (Exception, BuildStopped) as e:
    for pool, timeline in made:
        try:
            pool.DeleteTimelines([timeline])
        except Exception:
            pass
    traceback.print_exc()
    failed(str(e))
