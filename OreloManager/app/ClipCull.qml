import QtQuick

// Whether `target` lies wholly outside an item above it that clips. Qt Quick's software renderer
// draws a Shape whose clips leave nothing of it with no clip at all, and never paints over those
// pixels again; such a Shape drops its path while this holds. The clips of every clipping
// ancestor count, not only the nearest's: a page moved out of its page area's clip takes its
// lists with it, whose own clips still hold their Shapes. Followed only while `enabled`: the
// ancestors are watched for moves, so scrolling costs one check.
QtObject {
    id: cull

    property Item target: null
    property bool enabled: false
    readonly property bool outside: _outside

    property bool _outside: false
    property var _clippers: []
    property var _watched: []

    // The ancestors' signals are passed on through these: a handler of this object's own signal
    // is not run once the object is on its way out, where a function connected to theirs would be.
    signal moved()
    signal reparented(Item parent)
    onMoved: _update()
    onReparented: _watch()

    function _connect(item, on) {
        const moves = [item.xChanged, item.yChanged, item.widthChanged, item.heightChanged, item.scaleChanged,
                       item.rotationChanged]
        // Panned or zoomed through `transform`: each kind of transform says so by its own signals.
        for (let i = 0; i < item.transform.length; ++i) {
            const t = item.transform[i]
            for (const name of ["xChanged", "yChanged", "xScaleChanged", "yScaleChanged", "originChanged",
                                "angleChanged", "matrixChanged"]) {
                if (t[name])
                    moves.push(t[name])
            }
        }
        for (const s of moves) {
            if (on)
                s.connect(cull.moved)
            else
                s.disconnect(cull.moved)
        }
        // Moved under another parent, the clipping ancestor may be another one.
        if (on)
            item.parentChanged.connect(cull.reparented)
        else
            item.parentChanged.disconnect(cull.reparented)
    }
    function _unwatch() {
        for (const item of _watched) {
            if (item)
                _connect(item, false)
        }
        _watched = []
    }
    function _watch() {
        _unwatch()
        const watched = []
        const clippers = []
        if (enabled && target) {
            for (let item = target; item; item = item.parent) {
                watched.push(item)
                _connect(item, true)
                if (item !== target && item.clip)
                    clippers.push(item)
            }
        }
        _watched = watched
        _clippers = clippers
        _update()
    }
    function _update() {
        let outside = false
        if (enabled && target) {
            for (const clipper of _clippers) {
                if (!clipper)
                    continue
                const r = target.mapToItem(clipper, 0, 0, target.width, target.height)
                if (r.x >= clipper.width || r.y >= clipper.height || r.x + r.width <= 0 || r.y + r.height <= 0) {
                    outside = true
                    break
                }
            }
        }
        _outside = outside
    }
    onTargetChanged: _watch()
    onEnabledChanged: _watch()
}
