#pragma once

#include "resolve/ResolveBridge.h"

#include <QtQml/qqml.h>

// The Resolve bridge as a type of this module, so the wizard can declare `ResolveBridge { }`.
struct ResolveBridgeForeign {
    Q_GADGET
    QML_FOREIGN(ResolveBridge)
    QML_NAMED_ELEMENT(ResolveBridge)
};
