; Tarmelo's Windows installer. Made by scripts/windows, which runs makensis with -NOCD in a
; folder of its own holding what goes in, under fixed names:
;   stage\           the program: Tarmelo.exe, its DLLs and Qt plugins
;   files.nsh        the macros that install and remove exactly the files of stage\
;   tarmelo.ico      the icon (optional: -DICON)
;   member\          a member's login: connection.ini, client.pgpass, ca.crt (with -DMEMBER)
; and these defines, each checked by the script: VERSION (digits and dots), VIVERSION (four
; numbers), SIZE_KB (digits), MEMBER (a login name), OUTFILE (a file name it made of those).
; Nothing of a login's files is pasted into this script: they go in by their fixed paths.

Unicode true
; A 64-bit installer for a 64-bit program: it also runs where Windows' 32-bit layer is absent
; (Wine without its 32-bit part), and 32-bit Windows refuses it as it would the program.
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel admin
SetCompressor /SOLID lzma

!include LogicLib.nsh
!include MUI2.nsh
!include files.nsh

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Tarmelo"
!define PUBLISHER "the Tarmelo developers"

Name "Tarmelo"
OutFile "${OUTFILE}"
; The folder: /D=FOLDER on the command line, else the last version's, else Program Files
; (.onInit; no InstallDir, so that $INSTDIR is empty there unless /D gave one).
BrandingText "Tarmelo ${VERSION}"

VIProductVersion "${VIVERSION}"
VIFileVersion "${VIVERSION}"
VIAddVersionKey /LANG=0 "ProductName" "Tarmelo"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=0 "LegalCopyright" "${PUBLISHER}"
VIAddVersionKey /LANG=0 "FileDescription" "Tarmelo ${VERSION} setup"

!ifdef ICON
  !define MUI_ICON "tarmelo.ico"
  !define MUI_UNICON "tarmelo.ico"
!endif
!define MUI_ABORTWARNING

!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

; The first is used where the system's language is neither.
!insertmacro MUI_LANGUAGE "Slovenian"
!insertmacro MUI_LANGUAGE "English"

Function .onInit
  ; The 64-bit view, whatever the stub: never WOW6432Node.
  SetRegView 64
  SetShellVarContext all
  ${If} $INSTDIR == ""
    ReadRegStr $INSTDIR HKLM "${UNINSTALL_KEY}" "InstallLocation"
  ${EndIf}
  ${If} $INSTDIR == ""
    StrCpy $INSTDIR "$PROGRAMFILES64\Tarmelo"
  ${EndIf}
FunctionEnd

Section "Tarmelo"
  SetShellVarContext all
  !insertmacro TARMELO_INSTALL_FILES
  SetOutPath "$INSTDIR"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortcut "$SMPROGRAMS\Tarmelo.lnk" "$INSTDIR\Tarmelo.exe" "" "$INSTDIR\Tarmelo.exe" 0

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "Tarmelo"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$\"$INSTDIR\Tarmelo.exe$\",0"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" "$\"$INSTDIR\uninstall.exe$\""
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" "$\"$INSTDIR\uninstall.exe$\" /S"
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" ${SIZE_KB}
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1

!ifdef MEMBER
  ; The member's login goes to the installing user's own application-data folder, which the
  ; program searches after its own folder: Program Files is readable by every user of the PC,
  ; the user's profile only by that user (and the system and administrators).
  SetShellVarContext current
  CreateDirectory "$APPDATA\tarmelo"
  SetOutPath "$APPDATA\tarmelo"
  File "member\connection.ini"
  File "member\client.pgpass"
  File "member\ca.crt"
  SetOutPath "$INSTDIR"
  SetShellVarContext all
!endif
SectionEnd

Function un.onInit
  SetRegView 64
  SetShellVarContext all
FunctionEnd

Section "Uninstall"
  SetShellVarContext all
  !insertmacro TARMELO_REMOVE_FILES
  Delete "$INSTDIR\uninstall.exe"
  ; Not /r: a folder the user chose may hold files that are not ours.
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\Tarmelo.lnk"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"

  ; A member's login (the password file above all) must not outlive the program. Only the
  ; uninstalling user's own: other users' profiles are theirs. The preferences
  ; (%LOCALAPPDATA%\ORVEK\Tarmelo.ini) and the per-user server setting in the registry stay,
  ; as they would for a reinstall; they hold no secret.
  SetShellVarContext current
  Delete "$APPDATA\tarmelo\client.pgpass"
  Delete "$APPDATA\tarmelo\connection.ini"
  Delete "$APPDATA\tarmelo\ca.crt"
  RMDir "$APPDATA\tarmelo"
  Delete "$LOCALAPPDATA\Tarmelo.lock"
SectionEnd
