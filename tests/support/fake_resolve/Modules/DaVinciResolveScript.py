"""A stand-in for DaVinci Resolve's scripting module, for tests.

Generated scripts import it exactly as they import Resolve's own module:

    import DaVinciResolveScript as dvr
    resolve = dvr.scriptapp("Resolve")

It offers the calls of Resolve's scripting README that the application's scripts use, with the
README's names, 1-based indices and return types. A method the README does not document raises
AttributeError (so a misspelt call fails here as it would against Resolve); a documented method the
fake does not offer yet raises AttributeError saying so. Index 0 or an index past the count gives
None; an occupied marker frame or a colour outside Resolve's marker list gives False.

Using it from a test
--------------------
1. Write the state (below) to a JSON file; tests/support/FakeResolve.h does this for C++ tests.
2. Run the script with PYTHONPATH=<this folder>, RESOLVE_SCRIPT_API=<its parent> and
   ORELO_FAKE_RESOLVE_STATE=<the state file>.
3. Read the state file back: the module rewrites it when the script's process exits (also after an
   uncaught exception; not after os._exit or a crash of the interpreter).
scriptapp() returns None when ORELO_FAKE_RESOLVE_STATE is unset or empty or the file does not
exist: Resolve is not running. An unreadable state file raises, because that is a broken test.

State file layout (every key optional unless marked; the module fills defaults and ids when it saves)
--------------------------------------------------------------------------------------------------
{
  "project": {                              # the open project; null or absent: no project open
    "name": "Interview",
    "settings": {"timelineFrameRate": "24", "timelineSampleRate": "48000"},   # texts
    "mediaPool": {                          # the root folder
      "name": "Master",
      "clips": [{
        "id": "clip-1",                     # how timeline items refer to the clip
        "name": "A001.mov",                 # GetName(); default: "Clip Name", else the file name
        "properties": {                     # GetClipProperty(); all texts
          "File Path": "/media/A001.mov", "FPS": "25", "Start TC": "10:00:00:12",
          "End TC": "10:00:10:12", "Frames": "250", "Duration": "00:00:10:00",
          "Type": "Video + Audio"},         # "Video", "Audio", "Video + Audio" or "Subtitle";
                                            # "Start TC" reads "00:00:00:00" when not given.
                                            # A clip's bin is the folder that holds it; copies
                                            # of one name may lie in several bins, their files
                                            # in flat import folders, and one file may be
                                            # imported twice (two clips of one "File Path")
        "captions": [{"start": 0, "end": 1500, "text": "Hi"}],   # subtitle clips: times in ms
        "refusesAppend": false,             # true: AppendToTimeline places nothing of it, as
                                            # Resolve does with media it cannot place
        "markers": [MARKER, ...]}],
      "folders": [{"name": "Day 1", "clips": [...], "folders": [...]}]
    },
    "timelines": [{
      "name": "Cut 1",                      # required
      "startFrame": 86400,                  # default: 3600 x the rounded frame rate
      "settings": {"timelineFrameRate": "25"},   # missing keys fall back to the project's
      "tracks": {
        "video": [{"name": "Video 1", "items": [ITEM, ...]}],
        "audio": [{"name": "Audio 1", "subType": "stereo", "items": [ITEM, ...]}],
        "subtitle": [{"name": "Subtitle 1", "items": [ITEM, ...]}]},
      "markers": [MARKER, ...]}],
    "currentTimeline": 1                    # 1-based index into "timelines", or null
  },
  "mediaFiles": {                           # what ImportMedia reads from a file, by path
    "/media/B002.wav": {"Type": "Audio", "Frames": "2400", "FPS": "24"}},
  "holdAppend": {"after": 2, "marker": "/tmp/held"},  # a build in progress, for a test to stop: the
                                            # script's 2nd AppendToTimeline call saves the state as
                                            # Resolve holds it then, writes the marker file (the
                                            # script's process id) and waits
  "appendDelay": 0.25,                      # seconds each AppendToTimeline call takes, as a busy
                                            # Resolve takes them
  "captionsPlaced": 3                       # how many captions of a subtitle clip AppendToTimeline
                                            # places at most, as Resolve does with an SRT it reads
                                            # only part of (absent: all)
}
ITEM   = {"name": "A001.mov", "clip": "clip-1" (null: no media-pool item), "start": 86400 (required),
          "end": 86424 (required, exclusive), "leftOffset": 0 (first source frame used, at the clip's rate),
          "sourceFrames": 24 (source frames it plays; default end - start), "markers": [...]}
MARKER = {"frame": 96, "color": "Blue", "name": "", "note": "", "duration": 1, "customData": ""}

Rules of this fake where the README says nothing
------------------------------------------------
- Record frames are whole numbers. Each clip counts its source frames at its own rate, the
  timeline its record frames at the timeline's rate, as Resolve does: a clip with video counts at
  its "FPS"; an audio-only clip (a WAV or BWF has no frame rate) takes the project's
  "timelineFrameRate", which GetClipProperty("FPS") then reports, and its "Frames" count at that
  rate. An appended range of n source frames lasts n x timeline rate / clip rate record frames, to
  the nearest frame, with the NTSC rates exact (29.97 is 30000/1001). A clip-info's "startFrame"
  and "endFrame" may be floats (the README's float/int): a clip at another rate than the
  timeline's is cut on the timeline's frames, so its source range may hold part of one of its
  frames; the item keeps them as given ("leftOffset" and "sourceFrames" then fractional).
- An item's GetSourceStartFrame and GetSourceEndFrame are its first source frame and the one after
  its last, at the clip's rate (the end exclusive, as GetEnd's is): a clip at another speed plays
  "sourceFrames" source frames over end - start record frames. Both are whole frames, the nearest.
- CreateEmptyTimeline makes a timeline with one video and one audio track and does not make it
  current; a taken or empty name gives None.
- AppendToTimeline appends to the current timeline (none: []). A media-pool item is cut by its "In"
  and "Out" clip properties when both are set (timecodes on the clip's own timecode, Out exclusive),
  else taken whole. A clip-info dict needs "mediaPoolItem", "startFrame" and "endFrame" (source frames,
  endFrame exclusive); an unknown key raises. Video goes to a video track, audio to an audio track
  ("trackIndex", default 1, for both), at "recordFrame" or at the timeline's end. An entry whose
  record frames overlap an item already on its track raises RecordFramesTaken, a BaseException that
  no `except Exception` in a script catches: the build fails in the test. A subtitle clip
  puts one item per caption on subtitle track 1 (added when missing), timed from the timeline's
  start. The result lists the new timeline items; entries that cannot be placed are left out.
- ImportMedia takes a list of paths to existing files; a file already in the current folder, a
  missing file or an unreadable SRT is left out of the result.
- AddMarker refuses (False) a frame that is not a whole number, lies outside the object's length
  (timeline: GetEndFrame() - GetStartFrame(); item: its duration), is taken, or a colour outside
  MARKER_COLORS.
"""

import atexit
import json
import math
import os
import re
import time
from fractions import Fraction

MARKER_COLORS = (
    "Blue", "Cyan", "Green", "Yellow", "Red", "Pink", "Purple", "Fuchsia",
    "Rose", "Lavender", "Sky", "Mint", "Lemon", "Sand", "Cocoa", "Cream",
)

TRACK_TYPES = ("video", "audio", "subtitle")
CLIP_INFO_KEYS = ("mediaPoolItem", "startFrame", "endFrame", "mediaType", "trackIndex", "recordFrame")
AUDIO_EXTENSIONS = (".wav", ".mp3", ".aiff", ".aif", ".flac", ".m4a", ".aac")
SUBTITLE_EXTENSIONS = (".srt",)

# Method names Resolve's scripting README lists for each object (deprecated ones included).
_DOCUMENTED = {
    "Resolve": frozenset("""
        DeleteBurnInPreset DeleteLayoutPreset DeleteUserPreferencesPreset
        DisableBackgroundTasksForCurrentResolveSession ExportBurnInPreset ExportLayoutPreset
        ExportRenderPreset ExportUserPreferencesPreset Fusion GetBurnInPresetList GetCurrentPage
        GetFairlightPresets GetKeyframeMode GetLayoutPresetList GetMediaStorage GetProductName
        GetProjectManager GetUserPreferencesPresetList GetVersion GetVersionString
        ImportBurnInPreset ImportLayoutPreset ImportRenderPreset ImportUserPreferencesPreset
        LoadLayoutPreset LoadUserPreferencesPreset OpenPage Quit SaveLayoutPreset
        SaveUserPreferencesPreset SetKeyframeMode UpdateLayoutPreset
    """.split()),
    "ProjectManager": frozenset("""
        ArchiveProject CloseProject CreateCloudProject CreateFolder CreateProject DeleteFolder
        DeleteProject ExportProject GetCurrentDatabase GetCurrentFolder GetCurrentProject
        GetDatabaseList GetFolderListInCurrentFolder GetFoldersInCurrentFolder
        GetProjectAttributesInCurrentFolder GetProjectListInCurrentFolder
        GetProjectsInCurrentFolder GotoParentFolder GotoRootFolder ImportCloudProject
        ImportProject LoadCloudProject LoadProject OpenFolder RestoreCloudProject RestoreProject
        SaveProject SetCurrentDatabase
    """.split()),
    "Project": frozenset("""
        AddColorGroup AddRenderJob ApplyFairlightPresetToCurrentTimeline DeleteAllRenderJobs
        DeleteColorGroup DeleteRenderJob DeleteRenderPreset ExportCurrentFrameAsStill
        GenerateSpeech GetColorGroupsList GetCurrentRenderFormatAndCodec GetCurrentRenderMode
        GetCurrentTimeline GetGallery GetMediaPool GetName GetPresetList GetPresets
        GetQuickExportRenderPresets GetRenderCodecs GetRenderFormats GetRenderJobList
        GetRenderJobStatus GetRenderJobs GetRenderPresetList GetRenderPresets
        GetRenderResolutions GetSetting GetTimelineByIndex GetTimelineCount GetUniqueId
        InsertAudioToCurrentTrackAtPlayhead IsRenderingInProgress LoadBurnInPreset
        LoadRenderPreset RefreshLUTList RenderWithQuickExport ResetIntellisearchAnalysis
        SaveAsNewRenderPreset SetCurrentRenderFormatAndCodec SetCurrentRenderMode
        SetCurrentTimeline SetName SetPreset SetRenderSettings SetSetting StartRendering
        StopRendering
    """.split()),
    "MediaStorage": frozenset("""
        AddClipMattesToMediaPool AddItemListToMediaPool AddItemsToMediaPool
        AddTimelineMattesToMediaPool GetFileList GetFiles GetMountedVolumeList GetMountedVolumes
        GetSubFolderList GetSubFolders RevealInStorage
    """.split()),
    "MediaPool": frozenset("""
        AddSubFolder AppendToTimeline AutoSyncAudio CreateEmptyTimeline CreateStereoClip
        CreateTimelineFromClips DeleteClipMattes DeleteClips DeleteFolders DeleteTimelines
        ExportMetadata GetClipMatteList GetCurrentFolder GetRootFolder GetSelectedClips
        GetTimelineMatteList GetUniqueId ImportFolderFromFile ImportMedia ImportTimelineFromFile
        MoveClips MoveFolders RefreshFolders RelinkClips SetCurrentFolder SetSelectedClip
        UnlinkClips
    """.split()),
    "Folder": frozenset("""
        AnalyzeForIntellisearch AnalyzeForSlate ClearAudioClassification ClearTranscription
        Export GetClipList GetClips GetIsFolderStale GetName GetSubFolderList GetSubFolders
        GetUniqueId PerformAudioClassification RemoveMotionBlur TranscribeAudio
    """.split()),
    "MediaPoolItem": frozenset("""
        AddFlag AddMarker AnalyzeForIntellisearch AnalyzeForSlate ClearAudioClassification
        ClearClipColor ClearFlags ClearMarkInOut ClearTranscription DeleteMarkerAtFrame
        DeleteMarkerByCustomData DeleteMarkersByColor GetAudioMapping GetClipColor
        GetClipProperty GetFlagList GetFlags GetMarkInOut GetMarkerByCustomData
        GetMarkerCustomData GetMarkers GetMediaId GetMetadata GetName GetThirdPartyMetadata
        GetTimeline GetUniqueId LinkFullResolutionMedia LinkProxyMedia MonitorGrowingFile
        PerformAudioClassification RemoveMotionBlur ReplaceClip ReplaceClipPreserveSubClip
        SetClipColor SetClipProperty SetMarkInOut SetMetadata SetName SetThirdPartyMetadata
        TranscribeAudio UnlinkProxyMedia UpdateMarkerCustomData
    """.split()),
    "Timeline": frozenset("""
        AddMarker AddTrack AnalyzeDolbyVision ClearMarkInOut ConvertTimelineToStereo
        CreateCompoundClip CreateFusionClip CreateSubtitlesFromAudio DeleteClips
        DeleteMarkerAtFrame DeleteMarkerByCustomData DeleteMarkersByColor DeleteTrack
        DetectSceneCuts DuplicateTimeline Export GetCurrentClipThumbnailImage GetCurrentTimecode
        GetCurrentVideoItem GetEndFrame GetIsTrackEnabled GetIsTrackLocked GetItemListInTrack
        GetItemsInTrack GetMarkInOut GetMarkerByCustomData GetMarkerCustomData GetMarkers
        GetMediaPoolItem GetName GetNodeGraph GetSelectedClips GetSetting GetStartFrame
        GetStartTimecode GetTrackCount GetTrackName GetTrackSubType GetUniqueId
        GetVoiceIsolationState GrabAllStills GrabStill ImportIntoTimeline
        InsertFusionCompositionIntoTimeline InsertFusionGeneratorIntoTimeline
        InsertFusionTitleIntoTimeline InsertGeneratorIntoTimeline InsertOFXGeneratorIntoTimeline
        InsertTitleIntoTimeline SetClipsLinked SetCurrentTimecode SetMarkInOut SetName
        SetSetting SetStartTimecode SetTrackEnable SetTrackLock SetTrackName
        SetVoiceIsolationState UpdateMarkerCustomData
    """.split()),
    "TimelineItem": frozenset("""
        AddFlag AddFusionComp AddMarker AddTake AddVersion AssignToColorGroup ClearClipColor
        ClearFlags CopyGrades CreateMagicMask DeleteFusionCompByName DeleteMarkerAtFrame
        DeleteMarkerByCustomData DeleteMarkersByColor DeleteTakeByIndex DeleteVersionByName
        ExportFusionComp ExportLUT FinalizeTake GetClipColor GetClipEnabled GetColorGroup
        GetCurrentVersion GetDuration GetEnd GetFlagList GetFlags GetFusionCompByIndex
        GetFusionCompByName GetFusionCompCount GetFusionCompNameList GetFusionCompNames
        GetIsColorOutputCacheEnabled GetIsFusionOutputCacheEnabled GetLUT GetLeftOffset
        GetLinkedItems GetMarkerByCustomData GetMarkerCustomData GetMarkers GetMediaPoolItem
        GetName GetNodeGraph GetNodeLabel GetNumNodes GetProperty GetRightOffset
        GetSelectedTakeIndex GetSourceAudioChannelMapping GetSourceEndFrame GetSourceEndTime
        GetSourceStartFrame GetSourceStartTime GetStart GetStereoConvergenceValues
        GetStereoLeftFloatingWindowParams GetStereoRightFloatingWindowParams GetTakeByIndex
        GetTakesCount GetTrackTypeAndIndex GetUniqueId GetVersionNameList GetVersionNames
        GetVoiceIsolationState ImportFusionComp LoadBurnInPreset LoadFusionCompByName
        LoadVersionByName RegenerateMagicMask RemoveFromColorGroup RenameFusionCompByName
        RenameVersionByName ResetAllNodeColors SelectTakeByIndex SetCDL SetClipColor
        SetClipEnabled SetColorOutputCache SetFusionOutputCache SetLUT SetName SetProperty
        SetVoiceIsolationState SmartReframe Stabilize UpdateMarkerCustomData UpdateSidecar
    """.split()),
}


# ---------------------------------------------------------------------------------------------
# Loading and saving the state

_state = None
_state_path = None
_resolve = None
_counter = [0]


_appends = [0]  # AppendToTimeline calls so far, for "holdAppend"


def _new_id(prefix):
    _counter[0] += 1
    return "%s-%d" % (prefix, _counter[0])


def _save():
    if _state is None or not _state_path:
        return
    # Resolve keeps its projects in its own database: a test's full disk (a file-size limit on
    # the script) is the user's, not Resolve's.
    try:
        import resource
        _, hard = resource.getrlimit(resource.RLIMIT_FSIZE)
        resource.setrlimit(resource.RLIMIT_FSIZE, (hard, hard))
    except (ImportError, ValueError, OSError):
        pass
    tmp = _state_path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        json.dump(_state, f, indent=2, ensure_ascii=False)
        f.write("\n")
    os.replace(tmp, _state_path)


def _walk_folders(folder):
    yield folder
    for sub in folder.setdefault("folders", []):
        yield from _walk_folders(sub)


def _normalise_folder(folder, default_name):
    folder.setdefault("name", default_name)
    folder.setdefault("clips", [])
    folder.setdefault("folders", [])
    for sub in folder["folders"]:
        _normalise_folder(sub, "Folder")


def _normalise(state):
    project = state.get("project")
    if not project:
        return
    project.setdefault("name", "Untitled Project")
    project.setdefault("settings", {})
    project["settings"].setdefault("timelineFrameRate", "24")
    pool = project.setdefault("mediaPool", {})
    _normalise_folder(pool, "Master")
    ids = set()
    for folder in _walk_folders(pool):
        for clip in folder["clips"]:
            clip.setdefault("properties", {})
            clip.setdefault("markers", [])
            if not clip.get("id") or clip["id"] in ids:
                clip["id"] = _new_id("clip")
            ids.add(clip["id"])
    for tl in project.setdefault("timelines", []):
        _normalise_timeline(tl, project)
    project.setdefault("currentTimeline", None)


def _normalise_timeline(tl, project):
    tl.setdefault("name", "Timeline")
    tl.setdefault("settings", {})
    if "startFrame" not in tl:
        tl["startFrame"] = 3600 * _nominal(_fps_text(_timeline_setting(tl, project, "timelineFrameRate")))
    tracks = tl.setdefault("tracks", {})
    for kind in TRACK_TYPES:
        for n, track in enumerate(tracks.setdefault(kind, []), start=1):
            track.setdefault("name", "%s %d" % (kind.capitalize(), n))
            if kind == "audio":
                track.setdefault("subType", "stereo")
            for item in track.setdefault("items", []):
                item.setdefault("markers", [])
                item.setdefault("leftOffset", 0)
                item.setdefault("clip", None)
                item.setdefault("name", "")
            track["items"].sort(key=lambda it: it["start"])
    tl.setdefault("markers", [])
    tl.setdefault("id", _new_id("timeline"))


def _highest_id(value):
    # Ids from earlier runs stay unique: new ones count on from the highest number in use.
    if isinstance(value, dict):
        found = 0
        m = re.search(r"-(\d+)$", str(value.get("id", "")))
        if m:
            found = int(m.group(1))
        return max([found] + [_highest_id(v) for v in value.values()])
    if isinstance(value, list):
        return max([0] + [_highest_id(v) for v in value])
    return 0


def _load(path):
    with open(path, encoding="utf-8") as f:
        state = json.load(f)
    if not isinstance(state, dict):
        raise ValueError("fake Resolve state must be a JSON object: %s" % path)
    _counter[0] = _highest_id(state)
    _normalise(state)
    return state


def scriptapp(app, *args, **kwargs):
    """The running application: a Resolve object for "Resolve", else None."""
    global _state, _state_path, _resolve
    if app != "Resolve":
        return None
    path = os.environ.get("ORELO_FAKE_RESOLVE_STATE", "")
    if not path or not os.path.isfile(path):
        return None
    if _resolve is None:
        _state = _load(path)
        _state_path = path
        atexit.register(_save)
        _resolve = Resolve()
    return _resolve


# ---------------------------------------------------------------------------------------------
# Helpers: numbers, timecodes, lookups

def _is_number(value):
    return isinstance(value, (int, float)) and not isinstance(value, bool)


def _whole(value):
    """The int of a whole number (int or integral float), else None."""
    if not _is_number(value):
        return None
    if isinstance(value, float):
        if value != value or value in (float("inf"), float("-inf")) or not value.is_integer():
            return None
    return int(value)


def _fps_text(text):
    try:
        return float(str(text).split()[0])
    except (ValueError, IndexError):
        return 24.0


def _exact_rate(fps):
    """A rate as Resolve counts it: 23.976 is 24000/1001, 29.97 is 30000/1001."""
    base = round(fps * 1.001)
    if base >= 1 and abs(fps - base / 1.001) < 0.01 and abs(fps - round(fps)) > 0.01:
        return Fraction(base * 1000, 1001)
    return Fraction(fps).limit_denominator(1000)


def _clip_rate_text(clip):
    """The "FPS" Resolve gives a clip: its own with video, the project's for audio only."""
    kind = _clip_type(clip)
    if isinstance(kind, str) and "Video" not in kind and kind != "Subtitle":
        return _project()["settings"].get("timelineFrameRate", "24")
    return clip["properties"].get("FPS") or _project()["settings"].get("timelineFrameRate", "24")


def _frame_value(value):
    """A frame position as given (an int, float or Fraction): an int when whole, else a float."""
    exact = Fraction(value)
    return exact.numerator if exact.denominator == 1 else float(exact)


def _record_frames(source_frames, clip, tl):
    """Record frames of the timeline that `source_frames` of the clip last."""
    ratio = _exact_rate(_timeline_fps(tl)) / _exact_rate(_fps_text(_clip_rate_text(clip)))
    return int(math.floor(Fraction(source_frames) * ratio + Fraction(1, 2)))


def _nominal(fps):
    return max(1, int(round(fps)))


def _tc_to_frames(text, fps):
    parts = re.split(r"[:;]", str(text or ""))
    if len(parts) != 4:
        return None
    try:
        h, m, s, f = (int(p) for p in parts)
    except ValueError:
        return None
    return ((h * 60 + m) * 60 + s) * _nominal(fps) + f


def _frames_to_tc(frames, fps):
    n = _nominal(fps)
    f = frames % n
    s = frames // n
    return "%02d:%02d:%02d:%02d" % (s // 3600, (s // 60) % 60, s % 60, f)


def _project():
    return _state.get("project")


def _timeline_setting(tl, project, name):
    if name in tl.get("settings", {}):
        return tl["settings"][name]
    return project.get("settings", {}).get(name, "")


def _timeline_fps(tl):
    return _fps_text(_timeline_setting(tl, _project(), "timelineFrameRate"))


def _find_clip(clip_id):
    if clip_id is None:
        return None
    for folder in _walk_folders(_project()["mediaPool"]):
        for clip in folder["clips"]:
            if clip["id"] == clip_id:
                return clip
    return None


def _clip_type(clip):
    kind = clip["properties"].get("Type", "")
    if kind:
        return kind
    path = clip["properties"].get("File Path", "").lower()
    if path.endswith(SUBTITLE_EXTENSIONS):
        return "Subtitle"
    if path.endswith(AUDIO_EXTENSIONS):
        return "Audio"
    return "Video + Audio"


def _clip_frames(clip):
    return _whole(_int_or_none(clip["properties"].get("Frames")))


def _int_or_none(text):
    try:
        return int(str(text))
    except (TypeError, ValueError):
        return None


def _timeline_end(tl):
    end = tl["startFrame"]
    for kind in TRACK_TYPES:
        for track in tl["tracks"][kind]:
            for item in track["items"]:
                end = max(end, item["end"])
    return end


def _parse_srt(path):
    """Captions of an SRT file as [{"start": ms, "end": ms, "text": ...}], or None if unreadable."""
    try:
        with open(path, encoding="utf-8-sig") as f:
            text = f.read()
    except (OSError, UnicodeDecodeError):
        return None
    stamp = re.compile(r"^(\d+):(\d\d):(\d\d)[,.](\d{3})\s*-->\s*(\d+):(\d\d):(\d\d)[,.](\d{3})")
    captions = []
    for block in re.split(r"\n\s*\n", text.replace("\r\n", "\n").strip()):
        lines = block.split("\n")
        if len(lines) < 2:
            return None
        m = stamp.match(lines[1].strip())
        if not lines[0].strip().isdigit() or not m:
            return None
        g = [int(x) for x in m.groups()]
        start = ((g[0] * 60 + g[1]) * 60 + g[2]) * 1000 + g[3]
        end = ((g[4] * 60 + g[5]) * 60 + g[6]) * 1000 + g[7]
        captions.append({"start": start, "end": end, "text": "\n".join(lines[2:])})
    return captions if captions else None


# ---------------------------------------------------------------------------------------------
# Objects

class _Api:
    """Base of every scripting object: undocumented names raise AttributeError."""

    _kind = ""

    def __init__(self, data):
        self._d = data

    def __getattr__(self, name):
        if name.startswith("_"):
            raise AttributeError(name)
        if name in _DOCUMENTED.get(self._kind, ()):
            raise AttributeError("%s.%s is in Resolve's scripting API but the fake Resolve does not offer it"
                                 % (self._kind, name))
        raise AttributeError("'%s' object has no attribute '%s' (not in Resolve's scripting API)"
                             % (self._kind, name))

    def __eq__(self, other):
        return type(self) is type(other) and self._d is other._d

    def __hash__(self):
        return id(self._d)

    def __repr__(self):
        return "<%s %r>" % (self._kind, self._d.get("name", "") if isinstance(self._d, dict) else "")


class _Markers:
    """AddMarker and friends, shared by Timeline, TimelineItem and MediaPoolItem."""

    def _marker_list(self):
        return self._d.setdefault("markers", [])

    def _marker_length(self):
        return None

    def AddMarker(self, frameId, color, name, note, duration, customData=""):
        frame = _whole(frameId)
        length = self._marker_length()
        if frame is None or frame < 0 or (length is not None and frame >= length):
            return False
        if color not in MARKER_COLORS:
            return False
        if not isinstance(name, str) or not isinstance(note, str) or not isinstance(customData, str):
            return False
        if not _is_number(duration) or duration < 1:
            return False
        if any(m["frame"] == frame for m in self._marker_list()):
            return False
        self._marker_list().append({"frame": frame, "color": color, "name": name, "note": note,
                                    "duration": duration, "customData": customData})
        self._marker_list().sort(key=lambda m: m["frame"])
        return True

    @staticmethod
    def _info(m):
        return {"color": m["color"], "duration": float(m["duration"]), "note": m["note"],
                "name": m["name"], "customData": m.get("customData", "")}

    def GetMarkers(self):
        return {float(m["frame"]): self._info(m) for m in self._marker_list()}

    def GetMarkerByCustomData(self, customData):
        for m in self._marker_list():
            if m.get("customData", "") == customData:
                return self._info(m)
        return {}

    def GetMarkerCustomData(self, frameId):
        for m in self._marker_list():
            if m["frame"] == frameId:
                return m.get("customData", "")
        return ""

    def UpdateMarkerCustomData(self, frameId, customData):
        for m in self._marker_list():
            if m["frame"] == frameId and isinstance(customData, str):
                m["customData"] = customData
                return True
        return False

    def DeleteMarkerAtFrame(self, frameNum):
        markers = self._marker_list()
        kept = [m for m in markers if m["frame"] != frameNum]
        if len(kept) == len(markers):
            return False
        markers[:] = kept
        return True

    def DeleteMarkersByColor(self, color):
        markers = self._marker_list()
        kept = [] if color == "All" else [m for m in markers if m["color"] != color]
        removed = len(kept) != len(markers)
        markers[:] = kept
        return removed

    def DeleteMarkerByCustomData(self, customData):
        markers = self._marker_list()
        for i, m in enumerate(markers):
            if m.get("customData", "") == customData:
                del markers[i]
                return True
        return False


class Resolve(_Api):
    _kind = "Resolve"

    def __init__(self):
        super().__init__({})

    def GetProjectManager(self):
        return ProjectManager({})

    def GetProductName(self):
        return "DaVinci Resolve Studio"

    def GetVersion(self):
        return [20, 0, 0, 0, ""]

    def GetVersionString(self):
        return "20.0.0.0"


class ProjectManager(_Api):
    _kind = "ProjectManager"

    def GetCurrentProject(self):
        project = _project()
        return Project(project) if project else None

    def SaveProject(self):
        return bool(_project())

    def GetProjectListInCurrentFolder(self):
        project = _project()
        return [project["name"]] if project else []


class Project(_Api):
    _kind = "Project"

    def GetName(self):
        return self._d["name"]

    def SetName(self, projectName):
        if not isinstance(projectName, str) or not projectName:
            return False
        self._d["name"] = projectName
        return True

    def GetUniqueId(self):
        return self._d.setdefault("id", _new_id("project"))

    def GetMediaPool(self):
        return MediaPool(self._d["mediaPool"])

    def GetTimelineCount(self):
        return len(self._d["timelines"])

    def GetTimelineByIndex(self, idx):
        i = _whole(idx)
        if i is None or i < 1 or i > len(self._d["timelines"]):
            return None
        return Timeline(self._d["timelines"][i - 1])

    def GetCurrentTimeline(self):
        i = self._d.get("currentTimeline")
        if not isinstance(i, int) or i < 1 or i > len(self._d["timelines"]):
            return None
        return Timeline(self._d["timelines"][i - 1])

    def SetCurrentTimeline(self, timeline):
        if not isinstance(timeline, Timeline):
            return False
        for n, tl in enumerate(self._d["timelines"], start=1):
            if tl is timeline._d:
                self._d["currentTimeline"] = n
                return True
        return False

    def GetSetting(self, settingName=None):
        settings = self._d["settings"]
        if not settingName:
            return dict(settings)
        return settings.get(settingName, "")

    def SetSetting(self, settingName, settingValue):
        if not isinstance(settingName, str) or not settingName or not isinstance(settingValue, str):
            return False
        self._d["settings"][settingName] = settingValue
        return True


class MediaPool(_Api):
    _kind = "MediaPool"
    _current_folder = None  # the folder ImportMedia fills; the root at start

    def _current(self):
        folder = MediaPool._current_folder
        if folder is None or all(folder is not f for f in _walk_folders(self._d)):
            folder = self._d
        return folder

    def GetUniqueId(self):
        return self._d.setdefault("id", _new_id("mediapool"))

    def GetRootFolder(self):
        return Folder(self._d)

    def GetCurrentFolder(self):
        return Folder(self._current())

    def SetCurrentFolder(self, folder):
        if not isinstance(folder, Folder) or all(folder._d is not f for f in _walk_folders(self._d)):
            return False
        MediaPool._current_folder = folder._d
        return True

    def AddSubFolder(self, folder, name):
        if not isinstance(folder, Folder) or not isinstance(name, str) or not name:
            return None
        sub = {"name": name, "clips": [], "folders": []}
        folder._d["folders"].append(sub)
        return Folder(sub)

    def CreateEmptyTimeline(self, name):
        project = _project()
        if not isinstance(name, str) or not name:
            return None
        if any(tl["name"] == name for tl in project["timelines"]):
            return None
        tl = {"name": name, "tracks": {"video": [{"items": []}], "audio": [{"items": []}], "subtitle": []}}
        _normalise_timeline(tl, project)
        project["timelines"].append(tl)
        return Timeline(tl)

    def CreateTimelineFromClips(self, name, *clips):
        timeline = self.CreateEmptyTimeline(name)
        if timeline is None:
            return None
        project = _project()
        previous = project.get("currentTimeline")
        Project(project).SetCurrentTimeline(timeline)
        try:
            appended = self.AppendToTimeline(*clips)
        finally:
            project["currentTimeline"] = previous
        if not appended:
            self.DeleteTimelines([timeline])
            return None
        return timeline

    def DeleteTimelines(self, timelines):
        project = _project()
        if not isinstance(timelines, (list, tuple)) or not timelines:
            return False
        current = project.get("currentTimeline")
        current_tl = project["timelines"][current - 1] if isinstance(current, int) and \
            1 <= current <= len(project["timelines"]) else None
        doomed = [t._d for t in timelines if isinstance(t, Timeline)]
        if len(doomed) != len(timelines) or any(all(d is not tl for tl in project["timelines"]) for d in doomed):
            return False
        project["timelines"] = [tl for tl in project["timelines"] if all(tl is not d for d in doomed)]
        project["currentTimeline"] = None
        for n, tl in enumerate(project["timelines"], start=1):
            if tl is current_tl:
                project["currentTimeline"] = n
        return True

    def ImportMedia(self, items):
        if not isinstance(items, (list, tuple)):
            raise TypeError("ImportMedia takes a list of file paths")
        folder = self._current()
        known = _state.setdefault("mediaFiles", {})
        created = []
        for path in items:
            if not isinstance(path, str):
                raise TypeError("the fake Resolve's ImportMedia takes file paths only")
            if not os.path.isfile(path):
                continue
            if any(c["properties"].get("File Path") == path for c in folder["clips"]):
                continue
            base = os.path.basename(path)
            clip = {"id": _new_id("clip"), "name": base, "markers": [],
                    "properties": {"File Path": path, "File Name": base, "Clip Name": base}}
            clip["properties"]["Type"] = _clip_type(clip)
            if clip["properties"]["Type"] == "Subtitle":
                captions = _parse_srt(path)
                if captions is None:
                    continue
                clip["captions"] = captions
            clip["properties"].update(known.get(path, {}))
            folder["clips"].append(clip)
            created.append(MediaPoolItem(clip))
        return created

    def AppendToTimeline(self, *args):
        entries = list(args[0]) if len(args) == 1 and isinstance(args[0], (list, tuple)) else list(args)
        for entry in entries:
            if isinstance(entry, dict):
                unknown = [k for k in entry if k not in CLIP_INFO_KEYS]
                if unknown:
                    raise TypeError("unknown clipInfo key(s) %s; Resolve takes %s"
                                    % (", ".join(map(repr, unknown)), ", ".join(CLIP_INFO_KEYS)))
                for key in ("mediaPoolItem", "startFrame", "endFrame"):
                    if key not in entry:
                        raise TypeError("clipInfo needs %r" % key)
            elif not isinstance(entry, MediaPoolItem):
                raise TypeError("AppendToTimeline takes MediaPoolItems or clipInfo dicts, not %r"
                                % type(entry).__name__)
        tl_obj = Project(_project()).GetCurrentTimeline()
        if tl_obj is None:
            return []
        if _is_number(_state.get("appendDelay")):
            time.sleep(max(0, _state["appendDelay"]))
        appended = []
        for entry in entries:
            appended.extend(_append(tl_obj._d, entry))
        hold = _state.get("holdAppend")
        if isinstance(hold, dict):
            _appends[0] += 1
            if _appends[0] == hold.get("after"):
                # Resolve keeps what a script did at once: a script ended now leaves it there.
                _save()
                with open(hold["marker"], "w", encoding="utf-8") as f:
                    f.write(str(os.getpid()) + "\n")
                time.sleep(600)
        return appended


def _append(tl, entry):
    """Timeline items made for one AppendToTimeline entry ([] when it cannot be placed)."""
    if isinstance(entry, MediaPoolItem):
        clip = entry._d
        info = {}
    else:
        if not isinstance(entry["mediaPoolItem"], MediaPoolItem):
            return []
        clip = entry["mediaPoolItem"]._d
        info = entry
    if _find_clip(clip["id"]) is not clip or clip.get("refusesAppend"):
        return []
    kind = _clip_type(clip)
    if kind == "Subtitle":
        return _append_captions(tl, clip)

    frames = _clip_frames(clip)
    if info:
        first = info["startFrame"]
        last = info["endFrame"]
        if not _is_number(first) or not _is_number(last) or not math.isfinite(first) or not math.isfinite(last):
            return []
        first, last = _frame_value(first), _frame_value(last)
    else:
        props = clip["properties"]
        clip_fps = _fps_text(_clip_rate_text(clip))
        origin = _tc_to_frames(props.get("Start TC", "00:00:00:00"), clip_fps) or 0
        mark_in = _tc_to_frames(props.get("In"), clip_fps)
        mark_out = _tc_to_frames(props.get("Out"), clip_fps)
        if mark_in is not None and mark_out is not None:
            first, last = mark_in - origin, mark_out - origin
        elif frames is not None:
            first, last = 0, frames
        else:
            return []
    if first < 0 or last <= first or (frames is not None and last > frames):
        return []

    media_type = info.get("mediaType")
    track_index = info.get("trackIndex", 1)
    if media_type not in (None, 1, 2) or _whole(track_index) is None:
        return []
    kinds = []
    if "Video" in kind and media_type in (None, 1):
        kinds.append("video")
    if "Audio" in kind and media_type in (None, 2):
        kinds.append("audio")
    if not kinds:
        return []
    tracks = tl["tracks"]
    if any(not 1 <= track_index <= len(tracks[k]) for k in kinds):
        return []
    record = info.get("recordFrame", _timeline_end(tl))
    if not _is_number(record):
        return []
    record = int(round(record))
    end = record + _record_frames(Fraction(last) - Fraction(first), clip, tl)
    for k in kinds:
        for taken in tracks[k][track_index - 1]["items"]:
            if taken["start"] < end and record < taken["end"]:
                raise RecordFramesTaken(
                    "%s would lie on %s track %d's record frames %d-%d, which %r already holds (%d-%d)"
                    % (MediaPoolItem(clip).GetName(), k, track_index, record, end, taken["name"],
                       taken["start"], taken["end"]))
    made = []
    for k in kinds:
        item = {"id": _new_id("item"), "name": MediaPoolItem(clip).GetName(),
                "clip": clip["id"], "start": record, "end": end,
                "leftOffset": first, "sourceFrames": _frame_value(Fraction(last) - Fraction(first)), "markers": []}
        items = tracks[k][track_index - 1]["items"]
        items.append(item)
        items.sort(key=lambda it: it["start"])
        made.append(TimelineItem(item))
    return made


class RecordFramesTaken(BaseException):
    """An append onto record frames another clip already holds. Whatever Resolve makes of it, two
    clips on one frame are a wrong cut, so the script's own `except Exception` cannot hide it: the
    build fails."""


def _append_captions(tl, clip):
    subtitle = tl["tracks"]["subtitle"]
    if not subtitle:
        subtitle.append({"name": "Subtitle 1", "items": []})
    fps = _timeline_fps(tl)
    made = []
    placed = _state.get("captionsPlaced")
    for cap in clip.get("captions", [])[:placed if isinstance(placed, int) else None]:
        start = tl["startFrame"] + int(round(cap["start"] * fps / 1000.0))
        end = tl["startFrame"] + int(round(cap["end"] * fps / 1000.0))
        item = {"id": _new_id("item"), "name": cap["text"], "clip": clip["id"], "start": start,
                "end": max(end, start + 1), "leftOffset": 0, "markers": []}
        subtitle[0]["items"].append(item)
        made.append(TimelineItem(item))
    subtitle[0]["items"].sort(key=lambda it: it["start"])
    return made


class Folder(_Api):
    _kind = "Folder"

    def GetName(self):
        return self._d["name"]

    def GetClipList(self):
        return [MediaPoolItem(c) for c in self._d["clips"]]

    def GetSubFolderList(self):
        return [Folder(f) for f in self._d["folders"]]

    def GetIsFolderStale(self):
        return False

    def GetUniqueId(self):
        return self._d.setdefault("id", _new_id("folder"))


class MediaPoolItem(_Markers, _Api):
    _kind = "MediaPoolItem"

    def _marker_length(self):
        return _clip_frames(self._d)

    def GetName(self):
        return self._d.get("name") or self._d["properties"].get("Clip Name") or \
            os.path.basename(self._d["properties"].get("File Path", ""))

    def SetName(self, name):
        if not isinstance(name, str) or not name:
            return False
        self._d["name"] = name
        return True

    def GetMediaId(self):
        return self._d["id"]

    def GetUniqueId(self):
        return self._d["id"]

    def GetClipProperty(self, propertyName=None):
        props = dict(self._d["properties"])
        props.setdefault("Clip Name", self.GetName())
        if _clip_type(self._d) != "Subtitle":
            props["FPS"] = _clip_rate_text(self._d)
            # Resolve gives every media clip a start, midnight for a file that keeps none.
            props["Start TC"] = props.get("Start TC") or "00:00:00:00"
        if not propertyName:
            return props
        return props.get(propertyName, "")

    def SetClipProperty(self, propertyName, propertyValue):
        if not isinstance(propertyName, str) or not isinstance(propertyValue, str):
            return False
        if propertyName not in ("In", "Out") and propertyName not in self._d["properties"]:
            return False
        self._d["properties"][propertyName] = propertyValue
        return True


class Timeline(_Markers, _Api):
    _kind = "Timeline"

    def _marker_length(self):
        return _timeline_end(self._d) - self._d["startFrame"]

    def GetName(self):
        return self._d["name"]

    def SetName(self, timelineName):
        if not isinstance(timelineName, str) or not timelineName:
            return False
        if any(tl["name"] == timelineName and tl is not self._d for tl in _project()["timelines"]):
            return False
        self._d["name"] = timelineName
        return True

    def GetUniqueId(self):
        return self._d["id"]

    def GetStartFrame(self):
        return self._d["startFrame"]

    def GetEndFrame(self):
        return _timeline_end(self._d)

    def GetStartTimecode(self):
        return _frames_to_tc(self._d["startFrame"], _timeline_fps(self._d))

    def GetSetting(self, settingName=None):
        project = _project()
        if not settingName:
            merged = dict(project["settings"])
            merged.update(self._d["settings"])
            return merged
        return _timeline_setting(self._d, project, settingName)

    def SetSetting(self, settingName, settingValue):
        if not isinstance(settingName, str) or not settingName or not isinstance(settingValue, str):
            return False
        self._d["settings"][settingName] = settingValue
        return True

    def _track(self, trackType, index):
        if trackType not in TRACK_TYPES:
            return None
        i = _whole(index)
        tracks = self._d["tracks"][trackType]
        if i is None or i < 1 or i > len(tracks):
            return None
        return tracks[i - 1]

    def GetTrackCount(self, trackType):
        if trackType not in TRACK_TYPES:
            return 0
        return len(self._d["tracks"][trackType])

    def AddTrack(self, trackType, subTrackType=None):
        if trackType not in TRACK_TYPES:
            return False
        tracks = self._d["tracks"][trackType]
        index = None
        audio_type = "mono"
        if isinstance(subTrackType, dict):
            audio_type = subTrackType.get("audioType", "mono")
            index = _whole(subTrackType.get("index"))
        elif isinstance(subTrackType, str):
            audio_type = subTrackType
        elif subTrackType is not None:
            return False
        track = {"name": "%s %d" % (trackType.capitalize(), len(tracks) + 1), "items": []}
        if trackType == "audio":
            track["subType"] = audio_type
        if index is not None and 1 <= index <= len(tracks):
            tracks.insert(index - 1, track)
        else:
            tracks.append(track)
        return True

    def DeleteTrack(self, trackType, trackIndex):
        track = self._track(trackType, trackIndex)
        if track is None:
            return False
        self._d["tracks"][trackType].remove(track)
        return True

    def GetTrackName(self, trackType, trackIndex):
        track = self._track(trackType, trackIndex)
        return track["name"] if track is not None else None

    def SetTrackName(self, trackType, trackIndex, name):
        track = self._track(trackType, trackIndex)
        if track is None or not isinstance(name, str):
            return False
        track["name"] = name
        return True

    def GetTrackSubType(self, trackType, trackIndex):
        track = self._track(trackType, trackIndex)
        if track is None:
            return None
        return track.get("subType", "") if trackType == "audio" else ""

    def GetItemListInTrack(self, trackType, index):
        track = self._track(trackType, index)
        if track is None:
            return None
        return [TimelineItem(it) for it in track["items"]]


class TimelineItem(_Markers, _Api):
    _kind = "TimelineItem"

    def _marker_length(self):
        return self._d["end"] - self._d["start"]

    @staticmethod
    def _frames(value, subframe_precision):
        return float(value) if subframe_precision else int(value)

    def GetName(self):
        return self._d["name"]

    def GetUniqueId(self):
        return self._d.setdefault("id", _new_id("item"))

    def GetStart(self, subframe_precision=False):
        return self._frames(self._d["start"], subframe_precision)

    def GetEnd(self, subframe_precision=False):
        return self._frames(self._d["end"], subframe_precision)

    def GetDuration(self, subframe_precision=False):
        return self._frames(self._d["end"] - self._d["start"], subframe_precision)

    def GetLeftOffset(self, subframe_precision=False):
        return self._frames(self._d["leftOffset"], subframe_precision)

    def _source_frames(self):
        return self._d.get("sourceFrames", self._d["end"] - self._d["start"])

    def GetSourceStartFrame(self):
        return int(round(self._d["leftOffset"]))

    def GetSourceEndFrame(self):
        return int(round(self._d["leftOffset"] + self._source_frames()))

    def GetRightOffset(self, subframe_precision=False):
        clip = _find_clip(self._d.get("clip"))
        frames = _clip_frames(clip) if clip else None
        if frames is None:
            return self._frames(0, subframe_precision)
        used = self._d["leftOffset"] + self._source_frames()
        return self._frames(max(0, frames - used), subframe_precision)

    def GetMediaPoolItem(self):
        clip = _find_clip(self._d.get("clip"))
        return MediaPoolItem(clip) if clip else None

    def GetTrackTypeAndIndex(self):
        project = _project()
        for tl in project["timelines"]:
            for kind in TRACK_TYPES:
                for n, track in enumerate(tl["tracks"][kind], start=1):
                    if any(it is self._d for it in track["items"]):
                        return [kind, n]
        return None


def _check_documented():
    # Every public method of the fake must be one the README lists, so tests never lean on an
    # invented call.
    for cls in (Resolve, ProjectManager, Project, MediaPool, Folder, MediaPoolItem, Timeline, TimelineItem):
        for name in dir(cls):
            if name[:1].isupper() and callable(getattr(cls, name)) and name not in _DOCUMENTED[cls._kind]:
                raise AssertionError("%s.%s is not in Resolve's scripting API" % (cls._kind, name))


_check_documented()
