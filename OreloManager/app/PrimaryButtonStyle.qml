import QtQuick
import OreloManager

// The primary action button, stretched to the width it is given.
ThemedButton {
    variant: "primary"
}
