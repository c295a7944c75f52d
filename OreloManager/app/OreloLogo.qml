import QtQuick
import OreloManager

// The product's mark: the pickaxe glyph at the given size.
PixelPickaxe {
}
