.pragma library

// SVG path data of a rounded rectangle, clockwise from the top edge; the radius is kept within
// half the shorter side. Empty for a rectangle without area.
function roundedRect(x, y, w, h, r) {
    if (w <= 0 || h <= 0)
        return ""
    r = Math.max(0, Math.min(r, w / 2, h / 2))
    return "M " + (x + r) + " " + y
        + " L " + (x + w - r) + " " + y
        + " A " + r + " " + r + " 0 0 1 " + (x + w) + " " + (y + r)
        + " L " + (x + w) + " " + (y + h - r)
        + " A " + r + " " + r + " 0 0 1 " + (x + w - r) + " " + (y + h)
        + " L " + (x + r) + " " + (y + h)
        + " A " + r + " " + r + " 0 0 1 " + x + " " + (y + h - r)
        + " L " + x + " " + (y + r)
        + " A " + r + " " + r + " 0 0 1 " + (x + r) + " " + y + " Z "
}
