import QtQuick
import Pel

PelGlassSurface {
    radius: Math.min(width, height) / 2
}
