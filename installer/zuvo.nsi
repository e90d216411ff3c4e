; Zuvo-Setup.exe: installs the launcher for the signed-in person only (no administrator
; rights) into %LOCALAPPDATA%\Programs\Zuvo, where the launcher can replace itself when it
; updates. Built by installer/build.sh:
;   makensis -DZUVO_EXE=... -DZUVO_VERSION=... -DZUVO_ICON=... -DOUT_FILE=... [-DSIGN=...]
; SIGN, when given, is a command that signs the file named by its last argument; the
; uninstaller is signed with it before it is packed into the installer.

; A 64-bit installer: Zuvo.exe runs only on 64-bit Windows, and the installer reads the
; registry's 64-bit view as the launcher does.
Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user
ManifestDPIAware true

!ifndef ZUVO_EXE | ZUVO_VERSION | ZUVO_ICON | OUT_FILE
  !error "ZUVO_EXE, ZUVO_VERSION, ZUVO_ICON and OUT_FILE are required"
!endif
!ifdef SIGN
  !uninstfinalize '"${SIGN}" "%1"' = 0
!endif

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Zuvo"
!define SCHEME_KEY "Software\Classes\zuvo"
; The launcher's single-instance mutex: its id and the user's security id.
!define INSTANCE_ID "zuvo-launcher-6f1d2c"
; Microsoft's Evergreen bootstrapper for the WebView2 runtime.
!define WEBVIEW2_URL "https://go.microsoft.com/fwlink/p/?LinkId=2124703"
!define WEBVIEW2_CLIENT "{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"

Name "Zuvo"
OutFile "${OUT_FILE}"
InstallDir "$LOCALAPPDATA\Programs\Zuvo"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "Zuvo ${ZUVO_VERSION}"

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh

!define MUI_ICON "${ZUVO_ICON}"
!define MUI_UNICON "${ZUVO_ICON}"
!define MUI_ABORTWARNING
!define MUI_COMPONENTSPAGE_NODESC

!define MUI_WELCOMEPAGE_TEXT "$(WelcomeText)"
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_RUN "$INSTDIR\Zuvo.exe"
!define MUI_FINISHPAGE_RUN_TEXT "$(RunZuvo)"
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "Thai"
!include "${__FILEDIR__}\thai.nsh"

; Waits while a Zuvo of this user runs: asks to close it, or, when silent, waits up to a minute.
; The launcher holds the mutex Local\<id>-<user's SID> for as long as it runs.
!macro WAIT_FOR_ZUVO un
Function ${un}waitForZuvo
  System::Call 'kernel32::GetCurrentProcess() p .r1'
  System::Call 'advapi32::OpenProcessToken(p r1, i 8, *p .r2) i .r0'
  StrCpy $7 ""
  ${If} $0 <> 0
    System::Call 'advapi32::GetTokenInformation(p r2, i 1, p 0, i 0, *i .r3)'
    System::Alloc $3
    Pop $4
    System::Call 'advapi32::GetTokenInformation(p r2, i 1, p r4, i r3, *i .r3) i .r0'
    ${If} $0 <> 0
      System::Call '*$4(p .r5)'
      System::Call 'advapi32::ConvertSidToStringSidW(p r5, *p .r6) i .r0'
      ${If} $0 <> 0
        System::Call '*$6(&w${NSIS_MAX_STRLEN} .r7)'
        System::Call 'kernel32::LocalFree(p r6)'
      ${EndIf}
    ${EndIf}
    System::Free $4
    System::Call 'kernel32::CloseHandle(p r2)'
  ${EndIf}
  ${If} $7 == ""
    Return  ; no SID, no name to look for: the file copy itself will fail if Zuvo runs
  ${EndIf}
  StrCpy $8 0
  ${Do}
    ; SYNCHRONIZE access is all an existence check needs.
    System::Call 'kernel32::OpenMutexW(i 0x00100000, i 0, w "Local\${INSTANCE_ID}-$7") p .r0'
    ${If} $0 P= 0
      Return
    ${EndIf}
    System::Call 'kernel32::CloseHandle(p r0)'
    ${If} ${Silent}
      IntOp $8 $8 + 1
      ${If} $8 > 60
        SetErrorLevel 5
        Quit
      ${EndIf}
      Sleep 1000
    ${Else}
      MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "$(ZuvoRunning)" IDRETRY +2
      Quit
    ${EndIf}
  ${Loop}
FunctionEnd
!macroend
!insertmacro WAIT_FOR_ZUVO ""
!insertmacro WAIT_FOR_ZUVO "un."

Function .onInit
  SetShellVarContext current
FunctionEnd

Section "$(ProgramName)" SectionProgram
  SectionIn RO
  Call waitForZuvo
  SetOutPath "$INSTDIR"
  SetOverwrite on
  File "/oname=Zuvo.exe" "${ZUVO_EXE}"
  ; Left by an earlier self-update; the new program starts clean.
  Delete "$INSTDIR\Zuvo.exe.old"
  Delete "$INSTDIR\Zuvo.exe.failed"
  WriteUninstaller "$INSTDIR\Uninstall.exe"
  CreateShortcut "$SMPROGRAMS\Zuvo.lnk" "$INSTDIR\Zuvo.exe" "" "$INSTDIR\Zuvo.exe" 0

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "Zuvo"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "Zuvo"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${ZUVO_VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\Zuvo.exe,0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0

  ; The runtime's client key, as Microsoft documents the check: a version other than empty or
  ; 0.0.0.0 under HKLM (per machine) or HKCU (per user).
  ReadRegStr $0 HKLM "SOFTWARE\WOW6432Node\Microsoft\EdgeUpdate\Clients\${WEBVIEW2_CLIENT}" "pv"
  ${If} $0 == ""
  ${OrIf} $0 == "0.0.0.0"
    ReadRegStr $0 HKCU "Software\Microsoft\EdgeUpdate\Clients\${WEBVIEW2_CLIENT}" "pv"
  ${EndIf}
  ${If} $0 == ""
  ${OrIf} $0 == "0.0.0.0"
    DetailPrint "$(NoWebView2Detail)"
    MessageBox MB_OK|MB_ICONINFORMATION "$(NoWebView2)" /SD IDOK
  ${EndIf}
SectionEnd

Section "$(DesktopShortcutName)" SectionDesktop
  CreateShortcut "$DESKTOP\Zuvo.lnk" "$INSTDIR\Zuvo.exe" "" "$INSTDIR\Zuvo.exe" 0
SectionEnd

Function un.onInit
  SetShellVarContext current
FunctionEnd

Section "Uninstall"
  Call un.waitForZuvo
  Delete "$INSTDIR\Zuvo.exe"
  Delete "$INSTDIR\Zuvo.exe.old"
  Delete "$INSTDIR\Zuvo.exe.failed"
  Delete "$INSTDIR\Uninstall.exe"
  ; Only when empty: the folder may have been one the person chose and keeps other files in.
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\Zuvo.lnk"
  Delete "$DESKTOP\Zuvo.lnk"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  DeleteRegKey HKCU "${SCHEME_KEY}"
  ; The games and the player's data stay unless the person asks; a silent uninstall keeps them.
  MessageBox MB_YESNO|MB_DEFBUTTON2|MB_ICONQUESTION "$(RemoveDataQuestion)" /SD IDNO IDNO keep
    RMDir /r "$LOCALAPPDATA\Zuvo"
    RMDir /r "$APPDATA\Zuvo"
  keep:
SectionEnd
