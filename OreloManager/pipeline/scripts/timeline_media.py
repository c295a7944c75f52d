"""Lists the media files a Resolve timeline uses, each once, sorted, as the answer
(orelo_resolve.answer) {"paths": [...]} (a path may hold any character, a line break or trailing
space included).

Usage: python3 timeline_media.py '<json>'   (with orelo_resolve.py on PYTHONPATH)
  modulesDir  Resolve's scripting "Modules" folder
  timeline    the exact name of the timeline; it becomes the current one

Answers no paths when no timeline has that name, and {"error": why} on failure ("NOT_CONNECTED"
when Resolve is not running, "NO_PROJECT" when no project is open).
"""
from orelo_resolve import ARGS, answer, current_project, find_timeline, timeline_items

try:
    proj = current_project()
    tl = find_timeline(proj, ARGS["timeline"])
    if tl:
        proj.SetCurrentTimeline(tl)
        paths = set()
        for item in timeline_items(tl):
            mpi = item.GetMediaPoolItem()
            if mpi:
                path = mpi.GetClipProperty().get("File Path", "")
                if path:
                    paths.add(path)
        answer(paths=sorted(paths))
    else:
        answer(paths=[])
except Exception as e:
    answer(error=str(e))
