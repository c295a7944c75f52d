import QtQuick
import OreloManager

// The destructive action button, stretched to the width it is given.
ThemedButton {
    variant: "destructive"
}
