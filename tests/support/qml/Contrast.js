.pragma library

// Colour `top` (possibly translucent) laid over the opaque `bottom`.
function over(top, bottom) {
    var a = top.a
    return { r: top.r * a + bottom.r * (1 - a), g: top.g * a + bottom.g * (1 - a), b: top.b * a + bottom.b * (1 - a) }
}

function luminance(c) {
    function channel(v) { return v <= 0.03928 ? v / 12.92 : Math.pow((v + 0.055) / 1.055, 2.4) }
    return 0.2126 * channel(c.r) + 0.7152 * channel(c.g) + 0.0722 * channel(c.b)
}

// The contrast ratio (1 to 21) of text in `text` on the layers `backgrounds`, bottom one first
// and opaque, as the eye sees them.
function ratio(text, backgrounds) {
    var ground = { r: backgrounds[0].r, g: backgrounds[0].g, b: backgrounds[0].b }
    for (var i = 1; i < backgrounds.length; ++i)
        ground = over(backgrounds[i], ground)
    var ink = over(text, ground)
    var l1 = luminance(ink)
    var l2 = luminance(ground)
    return (Math.max(l1, l2) + 0.05) / (Math.min(l1, l2) + 0.05)
}
