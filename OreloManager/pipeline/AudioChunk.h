#pragma once

#include <QString>

// One piece of the extracted audio for the transcriber. A chunk whose cut failed keeps its
// place with an empty path, so every later chunk keeps its true offset on the axis.
struct AudioChunk {
    QString path;        // the file to send; empty when the cut failed
    double offset = 0;   // seconds on the running axis where the chunk starts
    double duration = 0; // its length in seconds (0 when the length is unknown)
    QString failure;     // why the cut failed, when it did and the cause is known

    // Every WAV cut for the transcriber is cut into chunks of this length.
    static constexpr double seconds = 300.0;
};
