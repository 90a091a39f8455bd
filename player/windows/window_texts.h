#pragma once

// The fixed German texts of the windows' titles, boxes and file dialogs that no layout function
// holds: named here so that the table of every window's texts reads them as the windows show
// them. Pure data: any thread.
namespace sonnarius::windows {

// The main window's setter button and close.
inline constexpr const char* kSetterNotLoadedText = "Zuerst die Orgel mit logicjson laden. Der Setzer wird initialisiert.";
// The same button while the organ is being loaded with its logic file, of which the setter is made.
inline constexpr const char* kSetterLoadingText =
    "Die Orgel wird gerade mit logicjson geladen. Der Setzer steht bereit, sobald sie geladen ist.";
inline constexpr const char* kSetterBusyAtCloseText =
    "Setzeraktionen werden noch verarbeitet. Bitte Schließen erneut ausführen.";
inline constexpr const char* kSetterUnsavedAtCloseCaption = "Sonnarius Kombinationen";
inline constexpr const char* kSetterUnsavedAtCloseText =
    "Setzerbelegungen wurden geändert. Soll das Setzerprofil gespeichert werden?";

// The setter window's session.
inline constexpr const char* kSetterRefusedText = "Setzer noch nicht geladen oder Befehlswarteschlange voll.";
inline constexpr const char* kSetterSaveTitle = "Setzerprofil speichern";
inline constexpr const char* kSetterLoadTitle = "Setzerprofil laden";
inline constexpr const char* kSetterFilterName = "Sonnarius Setzerprofile (*.json)";
inline constexpr const char* kSetterBusyText = "Setzeraktion wird noch verarbeitet. Bitte Speichern erneut wählen.";
inline constexpr const char* kSetterSaveFailedText = "Das Setzerprofil konnte nicht gespeichert werden.";
inline constexpr const char* kSetterFolderFailedText = ": der Ordner kann nicht angelegt werden: ";
inline constexpr const char* kSetterPointerFailedText =
    "Das Setzerprofil wurde gespeichert, die Datei mit dem zuletzt benutzten Profil aber nicht.";
inline constexpr const char* kSetterUnsavedBeforeLoadText = "Ungespeicherte Setzerbelegungen vor dem Profilwechsel speichern?";

// The crescendo and combinations windows, opened for an organ without the aid.
inline constexpr const char* kNoCrescendoText =
    "Diese Orgel hat kein aktives Crescendo oder die Logikdatei enthält noch keine Crescendo-Eigenschaften.";
inline constexpr const char* kNoCombinationsText =
    "Für diese Orgel sind keine historischen Kombinationen konfiguriert oder logic.json wurde nicht neu exportiert.";
inline constexpr const char* kCrescendoRowsHeading = "Register / Koppeln";

// The voicing window.
inline constexpr const char* kVoicingTitle = "Sonnarius – Voicing";
inline constexpr const char* kVoicingCaption = "Voicing";
inline constexpr const char* kVoicingUnsavedText = "Voicing-Korrekturen wurden geändert. Als Benutzerprofil speichern?";
inline constexpr const char* kVoicingClearAllText = "Alle persönlichen Voicingwerte löschen?";
inline constexpr const char* kVoicingNoPipeText = "Bitte zuerst eine Pfeife auswählen.";
inline constexpr const char* kVoicingNoOrganText = "Keine Orgeldefinition zum Voicing verfügbar.";
inline constexpr const char* kVoicingSaveTitle = "Voicing-Profil speichern";
inline constexpr const char* kVoicingLoadTitle = "Voicing-Profil laden";
inline constexpr const char* kVoicingFilterName = "Voicing-Profile (*.json)";

// The tuning and custom temperament windows.
inline constexpr const char* kTuningTitle = "Sonnarius – Stimmung & Stimmtonhöhe";
inline constexpr const char* kCustomTemperamentTitle = "Stimmung definieren";

// Every file dialog's second filter.
inline constexpr const char* kAllFilesFilterName = "Alle Dateien (*.*)";

}  // namespace sonnarius::windows
