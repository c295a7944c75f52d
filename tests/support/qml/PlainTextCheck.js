.pragma library

// Outside names that look like markup or carry a mnemonic '&': shown as written only when every
// item drawing them treats them as plain text.
var hostileNames = ["Q&A day 1", "<b>Day</b> 1", "a &amp; b"]

// Text.PlainText and TextEdit.PlainText.
var plainText = 0

function holdsAny(text, needles) {
    for (var i = 0; i < needles.length; ++i) {
        if (text.indexOf(needles[i]) >= 0)
            return true
    }
    return false
}

function describe(item) {
    return String(item) + (item.objectName ? " \"" + item.objectName + "\"" : "") + " text \"" + item.text + "\""
}

// Walks the items under each root (a control's popup is not among its children: pass its
// content as a root of its own) and returns { shown, faults }: how many items draw one of the
// needles, and a description of each that would read it as markup. A Text or TextEdit must be in
// plain-text format; a text input is always plain; a control only hands its text to its content
// item, which is walked; anything else that draws such a text (the styles' icon labels, which
// parse markup and turn '&' into a mnemonic) is a fault.
function check(roots, needles) {
    var result = { shown: 0, faults: [] }
    var seen = []
    function visit(item) {
        if (!item || seen.indexOf(item) >= 0)
            return
        seen.push(item)
        if (item.visible !== false && typeof item.text === "string" && holdsAny(item.text, needles)) {
            if (item.textFormat !== undefined) {
                result.shown++
                if (item.textFormat !== plainText)
                    result.faults.push(describe(item) + " has format " + item.textFormat)
            } else if (item.cursorPosition !== undefined) {
                result.shown++ // a text input
            } else if (item.contentItem === undefined) {
                result.shown++
                result.faults.push(describe(item) + " is not plain text")
            }
        }
        var children = item.children
        if (children) {
            for (var i = 0; i < children.length; ++i)
                visit(children[i])
        }
        if (item.contentItem !== undefined && item.contentItem !== null)
            visit(item.contentItem)
    }
    for (var r = 0; r < roots.length; ++r)
        visit(roots[r])
    return result
}
