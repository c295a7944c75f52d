"""Makes the named timeline current and answers where its audio would go.

Usage: python3 select_timeline.py '<json>'   (with orelo_resolve.py on PYTHONPATH)
  modulesDir  Resolve's scripting "Modules" folder
  timeline    the exact name of the timeline
  output      the audio file's path; its folder is created

Answers one JSON object: {"path": …}, or {"error": "TIMELINE_NOT_FOUND" | "NOT_CONNECTED" | "NO_PROJECT" | message}.
"""
import os

from orelo_resolve import ARGS, answer, current_project, find_timeline

try:
    project = current_project()
    found = find_timeline(project, ARGS["timeline"])
    if found:
        project.SetCurrentTimeline(found)
        path = ARGS["output"]
        os.makedirs(os.path.dirname(path), exist_ok=True)
        answer(path=path)
    else:
        answer(error="TIMELINE_NOT_FOUND")
except Exception as e:
    answer(error=str(e))
