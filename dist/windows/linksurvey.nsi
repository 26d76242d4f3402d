; The per-user installer of linksurvey.exe, built by the windows-packages target
; (dist/windows/CMakeLists.txt), which defines:
;   PACKAGE_NSH     the generated linksurvey_package.nsh (name, version, publisher)
;   PROGRAM         the stripped linksurvey.exe
;   OUTFILE         where the installer goes
;   INSTALLER_ICON  optional: the installer's and uninstaller's icon
;
; It installs for the current user only (no elevation): the program and the uninstaller in
; %LOCALAPPDATA%\Programs\LinkSurvey unless another folder is chosen, a Start menu shortcut,
; and the uninstaller's entry under HKCU. Installing again upgrades in place, in the folder
; of the earlier installation.
;
; The program reads the video client's PlixCfg.ini from its own folder and writes nothing.
; The installer neither ships nor touches that file: it belongs to the client, and a user may
; install into the client's folder, or put a copy beside the program, to have the checks carry
; the client's peer id. So the uninstaller deletes only the files it installed, by name, and
; removes the folder only when nothing else is left in it.

Unicode true
Target amd64-unicode
!include "${PACKAGE_NSH}"
!include MUI2.nsh
!include LogicLib.nsh

!define PROGRAM_FILE "linksurvey.exe"
!define UNINSTALLER_FILE "uninstall.exe"
!define SHORTCUT "$SMPROGRAMS\${PRODUCT_NAME}.lnk"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\LinkSurvey"
; The program's single-instance mutex (app/program.cpp): while it exists the program runs and
; its file cannot be replaced or deleted.
!define INSTANCE_MUTEX "PlixEnvironmentCheckTool"

Name "${PRODUCT_NAME}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\LinkSurvey"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
RequestExecutionLevel user
ManifestSupportedOS all
ManifestDPIAware true
SetCompressor /SOLID lzma
ShowInstDetails show
ShowUninstDetails show

!ifdef INSTALLER_ICON
    !define MUI_ICON "${INSTALLER_ICON}"
    !define MUI_UNICON "${INSTALLER_ICON}"
!endif
!define MUI_ABORTWARNING

!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "SimpChinese"

LangString PROGRAM_RUNNING ${LANG_SIMPCHINESE} \
    "${PRODUCT_NAME}正在运行。请先关闭它，然后点击“重试”。"

; The installer's own version resource.
VIProductVersion "${PRODUCT_VERSION}"
VIFileVersion "${PRODUCT_VERSION}"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "ProductName" "${PRODUCT_NAME}"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "FileDescription" "${PRODUCT_NAME} 安装程序"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "LegalCopyright" "${PUBLISHER}"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "FileVersion" "${PRODUCT_VERSION}"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "ProductVersion" "${PRODUCT_VERSION}"

; Waits until the program is closed, or gives up: in a silent run at once.
!macro WAIT_FOR_PROGRAM_TO_CLOSE
    ${Do}
        System::Call 'kernel32::OpenMutexW(i 0x00100000, i 0, w "${INSTANCE_MUTEX}") p .r0'
        ${If} $0 P= 0
            ${Break}
        ${EndIf}
        System::Call 'kernel32::CloseHandle(p r0)'
        MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "$(PROGRAM_RUNNING)" /SD IDCANCEL IDRETRY retry
        Abort
        retry:
    ${Loop}
!macroend

Function .onInit
    !insertmacro WAIT_FOR_PROGRAM_TO_CLOSE
FunctionEnd

Function un.onInit
    !insertmacro WAIT_FOR_PROGRAM_TO_CLOSE
FunctionEnd

Section "Install"
    SetOutPath "$INSTDIR"
    File "/oname=${PROGRAM_FILE}" "${PROGRAM}"
    WriteUninstaller "$INSTDIR\${UNINSTALLER_FILE}"
    CreateShortcut "${SHORTCUT}" "$INSTDIR\${PROGRAM_FILE}"

    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT_NAME}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${PRODUCT_VERSION}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${PROGRAM_FILE}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER_FILE}"'
    WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER_FILE}" /S'
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
    SectionGetSize 0 $0
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

Section "Uninstall"
    Delete "$INSTDIR\${PROGRAM_FILE}"
    Delete "${SHORTCUT}"
    DeleteRegKey HKCU "${UNINSTALL_KEY}"
    Delete "$INSTDIR\${UNINSTALLER_FILE}"
    ; Only when empty: a PlixCfg.ini, or the client's own files, stay with their folder.
    RMDir "$INSTDIR"
SectionEnd
