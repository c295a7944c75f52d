#pragma once

#include <QString>

// The fonts the application carries in its resources, so every machine draws the same: Inter for
// text, a serif face, JetBrains Mono, Quicksand (the rounded design), Material Icons and Noto Color
// Emoji.
namespace AppFonts {

// Registers the bundled fonts once and makes Inter the application's default font.
// Needs a QGuiApplication and its thread; later calls do nothing.
void load();
// Only the registration (the longest part of load()): callable from any thread once a
// QGuiApplication exists, once in all; a second caller waits for the first to finish.
void registerFonts();

// The family names as registered (a generic fallback when a file is missing from the build).
[[nodiscard]] QString sans();
[[nodiscard]] QString serif();
[[nodiscard]] QString mono();
[[nodiscard]] QString rounded();
[[nodiscard]] QString icons();
[[nodiscard]] QString emoji();

} // namespace AppFonts
