.pragma library

// Scrolls every list or scroller that holds `item` until the item is in view, with a little room
// around it: a control reached by Tab below the fold would otherwise take the focus unseen.
function reveal(item) {
    const room = 16
    let inner = item
    for (let p = item ? item.parent : null; p; p = p.parent) {
        const flick = p.parent
        if (!flick || flick.contentItem !== p || flick.contentY === undefined || flick.contentHeight === undefined)
            continue
        const top = inner.mapToItem(p, 0, 0).y
        const bottom = top + inner.height
        const least = flick.originY - flick.topMargin
        const most = Math.max(least, flick.originY + flick.contentHeight + flick.bottomMargin - flick.height)
        if (top - room < flick.contentY)
            flick.contentY = Math.max(least, top - room)
        else if (bottom + room > flick.contentY + flick.height)
            flick.contentY = Math.min(most, Math.max(least, bottom + room - flick.height))
        inner = flick
        p = flick
    }
}

// Whether `inner` is `outer` or lies inside it.
function isInside(inner, outer) {
    for (let i = inner; i; i = i.parent) {
        if (i === outer)
            return true
    }
    return false
}
