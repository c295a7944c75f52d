import QtQuick
import OreloManager

// The secondary action button, stretched to the width it is given.
ThemedButton {
    variant: "secondary"
}
