import QtQml

// What a view's row of the dropped-files list sees of its file.
QtObject {
    required property string filename
    required property var probeResult
    required property bool isProbing
}
