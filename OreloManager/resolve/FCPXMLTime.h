#pragma once

#include <QString>

// Seconds as FCPXML rational time text ("6000/2400s", "3s", "0s").
struct FCPXMLTime {
    [[nodiscard]] static QString frameDuration(double fps);
    [[nodiscard]] static QString rational(double seconds, double fps);
    [[nodiscard]] static QString offset(double seconds, double fps) { return rational(seconds, fps); }

private:
    [[nodiscard]] static double standardDenominator(double fps);
};
