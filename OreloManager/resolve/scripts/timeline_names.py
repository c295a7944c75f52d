"""Answers the names of the open project's timelines, in Resolve's order.

Usage: python3 timeline_names.py '<json>'   (with orelo_resolve.py on PYTHONPATH)
  modulesDir  Resolve's scripting "Modules" folder

Answers one JSON object: {"names": [...]}, or {"error": "NOT_CONNECTED" | "NO_PROJECT" | message}.
"""
from orelo_resolve import answer, current_project

try:
    project = current_project()
    names = []
    for index in range(1, project.GetTimelineCount() + 1):
        names.append(project.GetTimelineByIndex(index).GetName())
    answer(names=names)
except Exception as e:
    answer(error=str(e))
