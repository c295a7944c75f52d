"""Answers the name of the project open in Resolve.

Usage: python3 project_name.py '<json>'   (with orelo_resolve.py on PYTHONPATH)
  modulesDir  Resolve's scripting "Modules" folder

Answers one JSON object: {"name": …}, or {"error": "NOT_CONNECTED" | "NO_PROJECT" | message}.
"""
from orelo_resolve import answer, current_project

try:
    answer(name=current_project().GetName())
except Exception as e:
    answer(error=str(e))
