; Per-user installer of the Kelmora launcher. No administrator prompt: it
; installs into the user's own programs folder and registers its uninstaller
; in the user's list of installed programs.
;
; makensis defines, given by the build:
;   VERSION         the launcher's version, "0.1.5"
;   VERSION_QUAD    the same as four numbers, "0.1.5.0"
;   LAUNCHER_EXE    the built kelmora-launcher.exe
;   ICON            the launcher's icon
;   OUTFILE         the installer to write
;   RELEASE_KEY     optional: release-key.pub, installed beside the launcher
;   WEBVIEW2_LOADER optional: WebView2Loader.dll, installed beside the launcher
;   SIGN_SCRIPT     optional: a script that signs the file it is given (the uninstaller)
;
; /S over an installed launcher (the self-update's hand-off) upgrades in place
; and then starts the new launcher, so the player gets the window back; a
; first silent install starts nothing. An interactive install offers to start
; the launcher at its end.

; The launcher is a 64-bit program; so is its installer.
Target amd64-unicode
RequestExecutionLevel user
ManifestSupportedOS {8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}
ManifestDPIAware true
SetCompressor /SOLID lzma

!include "MUI2.nsh"
!include "FileFunc.nsh"
!include "LogicLib.nsh"

!define PRODUCT "Kelmora Launcher"
!define EXE "kelmora-launcher.exe"
!define UNINSTALLER "uninstall.exe"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\KelmoraLauncher"
!define SHORTCUT "${PRODUCT}.lnk"

!ifdef SIGN_SCRIPT
  !uninstfinalize '"${SIGN_SCRIPT}" "%1"'
!endif

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\KelmoraLauncher"
; An upgrade goes where the installed launcher is.
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
Icon "${ICON}"
UninstallIcon "${ICON}"
BrandingText "${PRODUCT} ${VERSION}"
ShowInstDetails nevershow
ShowUninstDetails nevershow

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\${EXE}"
!define MUI_FINISHPAGE_RUN_TEXT "Abrir o ${PRODUCT}"
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "PortugueseBR"

VIProductVersion "${VERSION_QUAD}"
VIFileVersion "${VERSION_QUAD}"
VIAddVersionKey "ProductName" "KelmoraLauncher"
VIAddVersionKey "CompanyName" "kelmora"
VIAddVersionKey "FileDescription" "Instalador do ${PRODUCT}"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "LegalCopyright" "Kelmora"

Var Upgrade
; The index of the file being swapped (-1 before the first), and the files a
; failed upgrade could not put back.
Var Reached
Var Unrestored

; The upgrade is all or nothing. Every file is first written as NAME.new;
; only when all of them are there does each replace the installed one, the
; old one moved aside as NAME.old. When one cannot be replaced (held open by
; another program, a scanner), every file already swapped goes back to its
; old bytes and the ones new to this version are removed, so the installed
; launcher stays one whole version. The .old files go only at the end.
!macro StageFile SOURCE NAME
  Delete "$INSTDIR\${NAME}.new"
  ClearErrors
  File "/oname=${NAME}.new" "${SOURCE}"
  ${If} ${Errors}
    StrCpy $R9 "${NAME}"
    Goto stage_failed
  ${EndIf}
!macroend

; A NAME.old left by an earlier upgrade (its launcher was still running) would
; be taken for this run's backup: it must go before anything is swapped.
!macro ClearOld NAME INDEX
  Delete "$INSTDIR\${NAME}.old"
  ${If} ${FileExists} "$INSTDIR\${NAME}.old"
    StrCpy $R9 "${NAME}.old"
    Goto stage_failed
  ${EndIf}
!macroend

; A running launcher can be renamed but not overwritten: the old file moves
; aside and the new one takes its name.
!macro SwapFile NAME INDEX
  StrCpy $Reached ${INDEX}
  ${If} ${FileExists} "$INSTDIR\${NAME}"
    ClearErrors
    Rename "$INSTDIR\${NAME}" "$INSTDIR\${NAME}.old"
    ${If} ${Errors}
      StrCpy $R9 "${NAME}"
      Goto swap_failed
    ${EndIf}
  ${EndIf}
  ClearErrors
  Rename "$INSTDIR\${NAME}.new" "$INSTDIR\${NAME}"
  ${If} ${Errors}
    StrCpy $R9 "${NAME}"
    Goto swap_failed
  ${EndIf}
!macroend

; Undoes the swap of a file reached by this run: its backup takes its name
; back; a file that had no backup was new to this version and goes.
!macro RestoreFile NAME INDEX
  ${If} ${INDEX} <= $Reached
    ${If} ${FileExists} "$INSTDIR\${NAME}.old"
      Delete "$INSTDIR\${NAME}"
      ClearErrors
      Rename "$INSTDIR\${NAME}.old" "$INSTDIR\${NAME}"
      ${If} ${Errors}
        StrCpy $Unrestored "$Unrestored ${NAME}"
      ${EndIf}
    ${ElseIf} ${INDEX} < $Reached
      ClearErrors
      Delete "$INSTDIR\${NAME}"
      ${If} ${Errors}
        StrCpy $Unrestored "$Unrestored ${NAME}"
      ${EndIf}
    ${EndIf}
  ${EndIf}
!macroend

!macro DropStaged NAME INDEX
  Delete "$INSTDIR\${NAME}.new"
!macroend

!macro DropOld NAME INDEX
  ; Still in use (a launcher that is running): the next install removes it.
  Delete "$INSTDIR\${NAME}.old"
!macroend

; The installed files, each with a fixed index (their swap order).
!macro ForEachFile MACRO
  !insertmacro ${MACRO} "${EXE}" 0
  !ifdef RELEASE_KEY
    !insertmacro ${MACRO} "release-key.pub" 1
  !endif
  !ifdef WEBVIEW2_LOADER
    !insertmacro ${MACRO} "WebView2Loader.dll" 2
  !endif
  !insertmacro ${MACRO} "${UNINSTALLER}" 3
!macroend

Function .onInit
  StrCpy $Upgrade 0
  ReadRegStr $0 HKCU "${UNINSTALL_KEY}" "DisplayVersion"
  ${If} $0 != ""
    StrCpy $Upgrade 1
  ${EndIf}
FunctionEnd

; The installer runs as the player (no elevation), so the launcher it starts
; does too, in its own folder.
Function .onInstSuccess
  ${If} ${Silent}
  ${AndIf} $Upgrade == 1
    SetOutPath "$INSTDIR"
    Exec '"$INSTDIR\${EXE}"'
  ${EndIf}
FunctionEnd

Section "${PRODUCT}" main
  SetShellVarContext current
  SetOverwrite on
  ClearErrors
  CreateDirectory "$INSTDIR"
  ${If} ${Errors}
    SetErrorLevel 2
    MessageBox MB_ICONSTOP "Nao foi possivel criar a pasta $INSTDIR." /SD IDOK
    Abort
  ${EndIf}
  SetOutPath "$INSTDIR"

  !insertmacro StageFile "${LAUNCHER_EXE}" "${EXE}"
  !ifdef RELEASE_KEY
    !insertmacro StageFile "${RELEASE_KEY}" "release-key.pub"
  !endif
  !ifdef WEBVIEW2_LOADER
    !insertmacro StageFile "${WEBVIEW2_LOADER}" "WebView2Loader.dll"
  !endif
  Delete "$INSTDIR\${UNINSTALLER}.new"
  ClearErrors
  WriteUninstaller "$INSTDIR\${UNINSTALLER}.new"
  ${If} ${Errors}
    StrCpy $R9 "${UNINSTALLER}"
    Goto stage_failed
  ${EndIf}

  !insertmacro ForEachFile ClearOld
  StrCpy $Reached -1
  !insertmacro ForEachFile SwapFile
  !insertmacro ForEachFile DropOld

  ; An upgrade brings back no desktop shortcut that the player removed.
  CreateShortCut "$SMPROGRAMS\${SHORTCUT}" "$INSTDIR\${EXE}" "" "$INSTDIR\${EXE}" 0
  ${If} $Upgrade == 0
  ${OrIf} ${FileExists} "$DESKTOP\${SHORTCUT}"
    CreateShortCut "$DESKTOP\${SHORTCUT}" "$INSTDIR\${EXE}" "" "$INSTDIR\${EXE}" 0
  ${EndIf}

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "Kelmora"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$\"$INSTDIR\${EXE}$\",0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" "$\"$INSTDIR\${UNINSTALLER}$\""
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" "$\"$INSTDIR\${UNINSTALLER}$\" /S"
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
  Return

stage_failed:
  !insertmacro ForEachFile DropStaged
  SetErrorLevel 2
  MessageBox MB_ICONSTOP "Nao foi possivel gravar $R9 em $INSTDIR. O launcher instalado nao foi alterado." /SD IDOK
  Abort

swap_failed:
  StrCpy $Unrestored ""
  !insertmacro ForEachFile RestoreFile
  !insertmacro ForEachFile DropStaged
  ${If} $Unrestored != ""
    ; Cannot happen short of another program taking the folder mid-way: the
    ; files named *.old are the old version; reinstalling repairs it.
    SetErrorLevel 3
    MessageBox MB_ICONSTOP "Nao foi possivel substituir $R9 em $INSTDIR nem restaurar:$Unrestored. Instale o launcher novamente." /SD IDOK
    Abort
  ${EndIf}
  !insertmacro ForEachFile DropOld
  SetErrorLevel 2
  MessageBox MB_ICONSTOP "Nao foi possivel substituir $R9 em $INSTDIR (em uso por outro programa?). O launcher instalado nao foi alterado." /SD IDOK
  Abort
SectionEnd

; Removes what the installer added; the player's data folder
; (%LOCALAPPDATA%\KelmoraLauncher: client and log) is not the installer's.
Section "Uninstall"
  SetShellVarContext current
  Delete "$SMPROGRAMS\${SHORTCUT}"
  Delete "$DESKTOP\${SHORTCUT}"
  !insertmacro ForEachFile DropStaged
  !insertmacro ForEachFile DropOld
  Delete "$INSTDIR\${EXE}"
  Delete "$INSTDIR\release-key.pub"
  Delete "$INSTDIR\WebView2Loader.dll"
  Delete "$INSTDIR\${UNINSTALLER}"
  ; Only when empty: nothing the player put there is removed.
  RMDir "$INSTDIR"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
