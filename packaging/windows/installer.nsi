; The Windows installer of Didedu Reda, built on Linux with makensis.
; cmake/install.cmake passes what comes from the build:
;   PRODUCT      the product's name
;   PUBLISHER    its publisher
;   IDENTIFIER   its identifier (the name of the webview's data folder)
;   VERSION      the project's version
;   EXE          the file name of the app
;   APP_EXE      the built didedu-reda.exe
;   APP_ICON     the icon group the exe carries (app.ico)
;   README       the configured readme.txt
;   OUTFILE      where the installer is written
;   LOADER       WebView2Loader.dll to ship beside the exe (optional)
;   GEODATA      folder with GeoSite.dat and Country.mmdb to ship into bin\ (optional)
;   CORE         the proxy core to ship as bin\mihomo.exe (optional)
;   LICENSES     folder with licenses.txt, mihomo-license.txt and mihomo-notices.txt to ship into licenses\ (optional)
; Per-machine install to "Program Files\Didedu Reda"; /S installs silently.

Unicode true
Target amd64-unicode
ManifestSupportedOS all
RequestExecutionLevel admin
SetCompressor /SOLID lzma

!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "FileFunc.nsh"
!include "x64.nsh"

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT}"
; The Evergreen WebView2 runtime's client key; its "pv" value is the installed version.
!define WEBVIEW2_CLIENT "Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
!define WEBVIEW2_URL "https://developer.microsoft.com/microsoft-edge/webview2/"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${PRODUCT}"
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PRODUCT} ${VERSION}"
ShowInstDetails show
ShowUninstDetails show

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=0 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "FileDescription" "${PRODUCT} setup"
VIAddVersionKey /LANG=0 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=0 "LegalCopyright" "${PUBLISHER}"

!define MUI_ICON "${APP_ICON}"
!define MUI_UNICON "${APP_ICON}"
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\${EXE}"
!define MUI_FINISHPAGE_SHOWREADME "$INSTDIR\readme.txt"
!define MUI_FINISHPAGE_SHOWREADME_NOTCHECKED

!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

; The installer speaks the user's language: Simplified Chinese on a Chinese
; system, English elsewhere.
!insertmacro MUI_LANGUAGE "English"
!insertmacro MUI_LANGUAGE "SimpChinese"

LangString RuntimeFound ${LANG_ENGLISH} "WebView2 runtime found: version $0."
LangString RuntimeFound ${LANG_SIMPCHINESE} "已找到 WebView2 运行时：版本 $0。"
LangString RuntimeMissing ${LANG_ENGLISH} "The Microsoft Edge WebView2 runtime is not installed. ${PRODUCT} needs it to show its window: get it from ${WEBVIEW2_URL} (the Evergreen runtime). ${PRODUCT} is installed anyway."
LangString RuntimeMissing ${LANG_SIMPCHINESE} "本机未安装 Microsoft Edge WebView2 运行时，${PRODUCT} 需要它才能显示窗口。请从 ${WEBVIEW2_URL} 获取（Evergreen 运行时）。${PRODUCT} 仍会照常安装。"
LangString CoreKept ${LANG_ENGLISH} "Kept: $INSTDIR\bin (it holds files that were not installed by this program, such as the proxy core)."
LangString CoreKept ${LANG_SIMPCHINESE} "已保留：$INSTDIR\bin（其中有并非本程序安装的文件，例如代理核心）。"

; Writes a line to the installer's details and, in silent mode, to its
; standard output when it has one (setup.exe /S > setup.log).
!macro Say text
  DetailPrint "${text}"
  ${If} ${Silent}
    Push $1
    System::Call 'kernel32::GetStdHandle(i -11) p .r1'
    ${If} $1 P<> 0
    ${AndIf} $1 P<> -1
      FileWrite $1 "${text}$\r$\n"
    ${EndIf}
    Pop $1
  ${EndIf}
!macroend

Function .onInit
  SetRegView 64
  SetShellVarContext all
  ${IfNot} ${RunningX64}
    MessageBox MB_ICONSTOP "${PRODUCT} runs on 64-bit Windows only." /SD IDOK
    Abort
  ${EndIf}
FunctionEnd

Function un.onInit
  SetRegView 64
  SetShellVarContext all
FunctionEnd

; The runtime's version, the documented way: "pv" under the client key, in the
; machine's 32-bit registry view (where a per-machine runtime records itself)
; or in the user's hive; missing, empty or 0.0.0.0 means not installed.
Function WebView2Version
  SetRegView 32
  ReadRegStr $0 HKLM "SOFTWARE\${WEBVIEW2_CLIENT}" "pv"
  SetRegView 64
  ${If} $0 == ""
  ${OrIf} $0 == "0.0.0.0"
    ReadRegStr $0 HKCU "Software\${WEBVIEW2_CLIENT}" "pv"
  ${EndIf}
  ${If} $0 == "0.0.0.0"
    StrCpy $0 ""
  ${EndIf}
FunctionEnd

Section "${PRODUCT}" SecMain
  SectionIn RO
  SetOutPath "$INSTDIR"
  File "/oname=${EXE}" "${APP_EXE}"
!ifdef LOADER
  File "/oname=WebView2Loader.dll" "${LOADER}"
!endif
  File "/oname=readme.txt" "${README}"
  ; The proxy core and its geodata (bin\mihomo.exe). An upgrade leaves
  ; anything else in bin\ alone.
  CreateDirectory "$INSTDIR\bin"
  SetOutPath "$INSTDIR\bin"
!ifdef CORE
  File "/oname=mihomo.exe" "${CORE}"
!endif
!ifdef GEODATA
  File "/oname=GeoSite.dat" "${GEODATA}/GeoSite.dat"
  File "/oname=Country.mmdb" "${GEODATA}/Country.mmdb"
!endif
!ifdef LICENSES
  SetOutPath "$INSTDIR\licenses"
  File "/oname=licenses.txt" "${LICENSES}/licenses.txt"
  File "/oname=mihomo-license.txt" "${LICENSES}/mihomo-license.txt"
  File "/oname=mihomo-notices.txt" "${LICENSES}/mihomo-notices.txt"
!endif
  SetOutPath "$INSTDIR"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\${EXE}" "" "$INSTDIR\${EXE}" 0
  CreateShortcut "$DESKTOP\${PRODUCT}.lnk" "$INSTDIR\${EXE}" "" "$INSTDIR\${EXE}" 0

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${EXE},0"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  IntFmt $0 "0x%08X" $0
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" "$0"

  Call WebView2Version
  ${If} $0 == ""
    !insertmacro Say "$(RuntimeMissing)"
    MessageBox MB_ICONINFORMATION "$(RuntimeMissing)" /SD IDOK
  ${Else}
    !insertmacro Say "$(RuntimeFound)"
  ${EndIf}
SectionEnd

; Removes what the installer put in place. The webview's data folder
; (%LOCALAPPDATA%\${IDENTIFIER}: the user's saved state and login) stays,
; and so does anything else the user placed in bin\.
Section "Uninstall"
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  Delete "$DESKTOP\${PRODUCT}.lnk"
  Delete "$INSTDIR\${EXE}"
  Delete "$INSTDIR\WebView2Loader.dll"
  Delete "$INSTDIR\readme.txt"
  Delete "$INSTDIR\uninstall.exe"
!ifdef CORE
  Delete "$INSTDIR\bin\mihomo.exe"
!endif
!ifdef GEODATA
  Delete "$INSTDIR\bin\GeoSite.dat"
  Delete "$INSTDIR\bin\Country.mmdb"
!endif
!ifdef LICENSES
  Delete "$INSTDIR\licenses\licenses.txt"
  Delete "$INSTDIR\licenses\mihomo-license.txt"
  Delete "$INSTDIR\licenses\mihomo-notices.txt"
  RMDir "$INSTDIR\licenses"
!endif
  RMDir "$INSTDIR\bin"
  ${If} ${FileExists} "$INSTDIR\bin\*.*"
    DetailPrint "$(CoreKept)"
  ${EndIf}
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
