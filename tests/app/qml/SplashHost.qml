import QtQuick
import Pellix.Shell

// The splash as the application window holds it, with a short delay for the test.
SplashScreen {
    id: host
    required property QtObject consentManager
    required property MainWindowViewModel mainWindow
    splash: SplashViewModel { consent: host.consentManager; splashMs: 30 }
    content: Component { ContentView { window: host.mainWindow } }
}
