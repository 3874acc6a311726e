; The Windows installer: per user and without administrator rights, into
; %LOCALAPPDATA%\Programs\Tollamo, with a Start-menu shortcut and an uninstall entry of the
; current user. The uninstaller removes the program and the window's browser profile (its
; cache), and leaves the server list (%USERPROFILE%\.httpserver-manager) where it is.
;
; Built by scripts/build-windows-installer.sh:
;   makensis -INPUTCHARSET UTF8 -DVERSION=1.2.0 -DEXE=path\to\tollamo.exe \
;            -DLAUNCHER=path\to\tollamo.com -DLICENSES=path\to\LICENSES.txt \
;            -DOUTFILE=Tollamo-Setup-1.2.0.exe \
;            [-DICON=tollamo.ico -DWELCOME=installer-welcome.bmp -DHEADER=installer-header.bmp] \
;            tollamo.nsi

!ifndef VERSION | EXE | LAUNCHER | LICENSES | OUTFILE
  !error "VERSION, EXE, LAUNCHER, LICENSES and OUTFILE must be defined (-DVERSION=... -DEXE=... -DLAUNCHER=... -DLICENSES=... -DOUTFILE=...)"
!endif

; 64-bit like the program it installs (which runs nowhere else).
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel user
SetCompressor /SOLID lzma

!define PRODUCT "Tollamo"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT}"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
; An update goes where the installed copy is.
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PRODUCT} ${VERSION}"

!include MUI2.nsh
!include FileFunc.nsh
!include LogicLib.nsh

; Tollamo's own pictures instead of the installer maker's: the icon, the welcome and finish
; pages' panel, and the header of the other pages.
!ifdef ICON
  !define MUI_ICON "${ICON}"
  !define MUI_UNICON "${ICON}"
!endif
!ifdef WELCOME
  !define MUI_WELCOMEFINISHPAGE_BITMAP "${WELCOME}"
  !define MUI_UNWELCOMEFINISHPAGE_BITMAP "${WELCOME}"
!endif
!ifdef HEADER
  !define MUI_HEADERIMAGE
  !define MUI_HEADERIMAGE_RIGHT
  !define MUI_HEADERIMAGE_BITMAP "${HEADER}"
  ; The icon stays round however tall the header is drawn.
  !define MUI_HEADERIMAGE_BITMAP_STRETCH AspectFitHeight
!endif
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\tollamo.exe"

!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "SimpChinese"

VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "FileDescription" "${PRODUCT} 安装程序"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "CompanyName" "${PRODUCT}"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "LegalCopyright" "${PRODUCT}"

LangString RunningText ${LANG_SIMPCHINESE} "${PRODUCT} 正在运行。请先在托盘菜单中点「退出 Tollamo」，再点「重试」。"

; A running program keeps its executable locked: replacing or deleting it would fail half way.
; Asks the user to quit it first; a silent run gives up (exit status 2) and changes nothing.
!macro DEFINE_ENSURE_CLOSED PREFIX
Function ${PREFIX}EnsureClosed
  ${IfNot} ${FileExists} "$INSTDIR\tollamo.exe"
    Return
  ${EndIf}
  retry:
  ClearErrors
  FileOpen $0 "$INSTDIR\tollamo.exe" a
  ${IfNot} ${Errors}
    FileClose $0
    Return
  ${EndIf}
  MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "$(RunningText)" /SD IDCANCEL IDRETRY retry
  SetErrorLevel 2
  Quit
FunctionEnd
!macroend
!insertmacro DEFINE_ENSURE_CLOSED ""
!insertmacro DEFINE_ENSURE_CLOSED "un."

Section "Tollamo" SecMain
  SectionIn RO
  Call EnsureClosed
  SetOutPath "$INSTDIR"
  File "/oname=tollamo.exe" "${EXE}"
  File "/oname=tollamo.com" "${LAUNCHER}"
  File "/oname=LICENSES.txt" "${LICENSES}"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  CreateShortCut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\tollamo.exe" "" "$INSTDIR\tollamo.exe" 0 \
      SW_SHOWNORMAL "" "${PRODUCT} — 本地 HTTP Server 管理"

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\tollamo.exe,0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  IntFmt $0 "0x%08X" $0
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" "$0"
SectionEnd

; Only the files this installer wrote, and the folder only when nothing else is left in it: the
; folder may have been chosen by the user and hold other things. The window's browser profile
; is the program's cache (it holds the page's addresses with past runs' tokens) and goes; the
; server list under the profile folder is the user's and stays.
Section "Uninstall"
  Call un.EnsureClosed
  Delete "$INSTDIR\tollamo.exe"
  Delete "$INSTDIR\tollamo.com"
  Delete "$INSTDIR\LICENSES.txt"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  RMDir /r "$LOCALAPPDATA\${PRODUCT}\browser"
  RMDir "$LOCALAPPDATA\${PRODUCT}"
SectionEnd
