"""Creates an empty timeline in the open project and makes it current.

Usage: python3 create_timeline.py '<json>'   (with orelo_resolve.py on PYTHONPATH)
  modulesDir  Resolve's scripting "Modules" folder
  name        the new timeline's name

Answers one JSON object: {"success": "Timeline created"}, or {"error": "TIMELINE_CREATE_FAILED" | "NOT_CONNECTED" | "NO_PROJECT" | message}.
"""
from orelo_resolve import ARGS, answer, current_project

try:
    project = current_project()
    timeline = project.GetMediaPool().CreateEmptyTimeline(ARGS["name"])
    if timeline:
        project.SetCurrentTimeline(timeline)
        answer(success="Timeline created")
    else:
        answer(error="TIMELINE_CREATE_FAILED")
except Exception as e:
    answer(error=str(e))
