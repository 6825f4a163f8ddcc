#pragma once

// The application's static QML modules, imported once into each program that loads Main.qml
// (the application and its tests): a module that is not imported here does not load.
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(PelPlugin)
Q_IMPORT_QML_PLUGIN(Pellix_ShellPlugin)
Q_IMPORT_QML_PLUGIN(Pellix_SettingsPlugin)
Q_IMPORT_QML_PLUGIN(Pellix_MemoryPlugin)
Q_IMPORT_QML_PLUGIN(Pellix_LocalModelsPlugin)
Q_IMPORT_QML_PLUGIN(Pellix_MeetingsPlugin)
Q_IMPORT_QML_PLUGIN(Pellix_AgentsPlugin)
Q_IMPORT_QML_PLUGIN(Pellix_StudioPlugin)
Q_IMPORT_QML_PLUGIN(Pellix_DiscussionPlugin)
Q_IMPORT_QML_PLUGIN(Pellix_BudgetPlugin)
Q_IMPORT_QML_PLUGIN(Pellix_ChatViewsPlugin)
Q_IMPORT_QML_PLUGIN(Pellix_ChatWindowPlugin)
Q_IMPORT_QML_PLUGIN(Pellix_ChatLibraryPlugin)
Q_IMPORT_QML_PLUGIN(Pellix_VoicePlugin)
Q_IMPORT_QML_PLUGIN(Pellix_MathViewsPlugin)
Q_IMPORT_QML_PLUGIN(Pellix_WidgetsPlugin)
Q_IMPORT_QML_PLUGIN(Pellix_ToolApprovalPlugin)
Q_IMPORT_QML_PLUGIN(Pellix_SharedViewsPlugin)
Q_IMPORT_QML_PLUGIN(Pellix_WorkPlugin)
Q_IMPORT_QML_PLUGIN(Pellix_ResearchPlugin)
Q_IMPORT_QML_PLUGIN(Pellix_DesktopPlugin)
Q_IMPORT_QML_PLUGIN(Pellix_HelpPlugin)
Q_IMPORT_QML_PLUGIN(Pellix_ImageStudioPlugin)
Q_IMPORT_QML_PLUGIN(PellixAppPlugin)
